#include "jsapi/kpivrapagedialogs.h"

#include "base/kpivrasession.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivradialogregistry.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hoststyle.h"

KPivraPageDialogs::KPivraPageDialogs(KPivraWebDialog *own)
    : m_own(own)
{
}

KPivraWebDialog *KPivraPageDialogs::find(const QString &id) const
{
    LogStream(logtags::kpivraJsApi::getWebDialogByParamsMap) << "id" << id;
    if (id.isEmpty() && m_own) {
        LogStream(logtags::kpivraJsApi::getWebDialogByParamsMap) << "self";
        return m_own;
    }
    if (KPivraDialogRegistry *registry = KPivraDialogRegistry::current()) {
        LogStream(logtags::kpivraJsApi::getWebDialogByParamsMap) << "getWebDialog";
        return registry->getWebDialog(id);
    }
    LogStream(logtags::kpivraJsApi::getWebDialogByParamsMap) << "fail";
    return nullptr;
}

void KPivraPageDialogs::resize(const QString &id, const QSize &size) const
{
    KPivraWebDialog *dialog = find(id);
    if (!dialog) {
        LogStream(logtags::kpivraJsApi::setSize) << "fail";
        return;
    }
    const QSize scaled = HostStyle::dpiScaledSize(size.width(), size.height());
    LogStream(logtags::kpivraJsApi::setSize) << "w:" << scaled.width() << "h:" << scaled.height();
    dialog->resizeForPage(scaled);
}

void KPivraPageDialogs::close(const QString &id) const
{
    LogStream{logtags::kpivraJsApi::closeDialog};
    postCloseEvent(QStringLiteral("js"));
    KPivraWebDialog *dialog = find(id);
    if (!dialog) {
        LogStream(logtags::kpivraJsApi::closeDialog) << "fail";
        return;
    }
    LogStream(logtags::kpivraJsApi::closeDialog) << "success";
    // Closed now, deleted a moment later: the call, and the bridge making it, finish first.
    dialog->close();
    if (KPivraDialogRegistry *registry = KPivraDialogRegistry::current()) {
        registry->removeWebDialog(dialog);
        LogStream(logtags::kpivraJsApi::closeDialog) << "removeWebDialog success";
    } else {
        LogStream(logtags::kpivraJsApi::closeDialog) << "removeWebDialog fail";
    }
}

bool KPivraPageDialogs::setVisible(const QString &id, bool visible) const
{
    LogStream{logtags::kpivraJsApi::setDialogVisible};
    KPivraWebDialog *dialog = find(id);
    if (dialog) {
        LogStream(logtags::kpivraJsApi::setDialogVisible) << visible;
        // The dialog may refuse to show while its page is being verified; the page asks again.
        dialog->setVisible(visible);
        KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_setdialogvisible"),
                         {{QStringLiteral("visible"), visible ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    LogStream(logtags::kpivraJsApi::setDialogVisible) << "result" << (dialog ? "ok" : "fail");
    return dialog;
}

void KPivraPageDialogs::show(const QString &id) const
{
    LogStream(logtags::kpivraJsApi::showDialog) << "showDialog";
    if (KPivraWebDialog *dialog = find(id)) {
        LogStream(logtags::kpivraJsApi::showDialog) << "showDialog success";
        dialog->show();
    } else {
        LogStream(logtags::kpivraJsApi::showDialog) << "showDialog fail";
    }
}

void KPivraPageDialogs::hide(const QString &id) const
{
    if (KPivraWebDialog *dialog = find(id)) {
        LogStream(logtags::kpivraJsApi::hideDialog) << "hideDialog success";
        dialog->hide();
    } else {
        LogStream(logtags::kpivraJsApi::hideDialog) << "hideDialog fail";
    }
}

std::optional<QString> KPivraPageDialogs::create(const QVariantMap &options) const
{
    LogStream(logtags::kpivraJsApi::createDialog) << "createDialog";
    KPivraDialogRegistry *registry = KPivraDialogRegistry::current();
    if (!registry) {
        LogStream(logtags::kpivraJsApi::createDialog) << "createDialog fail";
        return std::nullopt;
    }
    LogStream(logtags::kpivraJsApi::createDialog) << "createDialog success";
    return registry->createWebDialog(options);
}

void KPivraPageDialogs::postCloseEvent(const QString &caller)
{
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_dialogclose"), {{QStringLiteral("caller"), caller}});
}

void KPivraPageDialogs::markReady() const
{
    LogStream{logtags::kpivraJsApi::aboutToReady};
    if (m_own)
        m_own->onJsReady();
}

std::optional<QStringList> KPivraPageDialogs::infoList() const
{
    // No value means that the dialog is gone; an empty list is an answer of the dialog itself.
    // Callers have to keep the two apart.
    if (!m_own)
        return std::nullopt;
    return m_own->infoList();
}

std::optional<QString> KPivraPageDialogs::originalTabType() const
{
    if (!m_own)
        return std::nullopt;
    return m_own->originalTabType();
}
