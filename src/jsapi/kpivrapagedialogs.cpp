/*
 * Carries out a page's requests on dialogs. Resizing, closing, showing and hiding first turn the
 * id into a dialog through find, and a null result is logged and ends the request. Creation goes
 * straight to the registry, while the ready mark, info list and tab type concern the page's own
 * dialog and take no id. No dialog is owned here, and the registry is looked up anew for each use
 * because there may be none.
 */
#include "jsapi/kpivrapagedialogs.h"

#include "base/kpivrasession.h"
#include "base/logstream.h"
#include "dialog/kpivradialogregistry.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hoststyle.h"

KPivraPageDialogs::KPivraPageDialogs(KPivraWebDialog *own)
    : m_own(own)
{
}

KPivraWebDialog *KPivraPageDialogs::find(const QString &id) const
{
    LogStream("KPivraJsApi::getWebDialogByParamsMap") << "id" << id;
    // An empty id whose own dialog is gone is not rejected here: it falls through to the registry
    // like any other id.
    if (id.isEmpty() && m_own) {
        LogStream("KPivraJsApi::getWebDialogByParamsMap") << "self";
        return m_own;
    }
    if (KPivraDialogRegistry *registry = KPivraDialogRegistry::current()) {
        LogStream("KPivraJsApi::getWebDialogByParamsMap") << "getWebDialog";
        return registry->getWebDialog(id);
    }
    LogStream("KPivraJsApi::getWebDialogByParamsMap") << "fail";
    return nullptr;
}

void KPivraPageDialogs::resize(const QString &id, const QSize &size) const
{
    KPivraWebDialog *dialog = find(id);
    if (!dialog) {
        LogStream("KPivraJsApi::setSize") << "fail";
        return;
    }
    // Pages count in page pixels, the dialog in device pixels: at a scale factor of 1.5, 400 x 300
    // becomes 600 x 450.
    const QSize scaled = HostStyle::dpiScaledSize(size.width(), size.height());
    LogStream("KPivraJsApi::setSize") << "w:" << scaled.width() << "h:" << scaled.height();
    dialog->resizeForPage(scaled);
}

void KPivraPageDialogs::close(const QString &id) const
{
    LogStream("KPivraJsApi::closeDialog");
    // Posted before the lookup, since the return below would otherwise skip the count.
    postCloseEvent(QStringLiteral("js"));
    KPivraWebDialog *dialog = find(id);
    if (!dialog) {
        LogStream("KPivraJsApi::closeDialog") << "fail";
        return;
    }
    LogStream("KPivraJsApi::closeDialog") << "success";
    // Closed now, deleted a moment later: the call, and the bridge making it, finish first.
    dialog->close();
    // The own dialog is found without a registry, so there may be none to tell; the dialog is then
    // just closed. The pointer is used after close(), which therefore must not delete the dialog
    // on the spot.
    if (KPivraDialogRegistry *registry = KPivraDialogRegistry::current()) {
        registry->removeWebDialog(dialog);
        LogStream("KPivraJsApi::closeDialog") << "removeWebDialog success";
    } else {
        LogStream("KPivraJsApi::closeDialog") << "removeWebDialog fail";
    }
}

bool KPivraPageDialogs::setVisible(const QString &id, bool visible) const
{
    LogStream("KPivraJsApi::setDialogVisible");
    KPivraWebDialog *dialog = find(id);
    if (dialog) {
        LogStream("KPivraJsApi::setDialogVisible") << visible;
        // The dialog may refuse to show while its page is being verified; the page asks again.
        dialog->setVisible(visible);
        // Reports the visibility the page asked for, not what the dialog made of it, and only when
        // a dialog was found.
        KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_setdialogvisible"),
                         {{QStringLiteral("visible"), visible ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    LogStream("KPivraJsApi::setDialogVisible") << "result" << (dialog ? "ok" : "fail");
    // The pointer turns into a bool: true means that the dialog was found, not that its visibility
    // changed.
    return dialog;
}

void KPivraPageDialogs::show(const QString &id) const
{
    LogStream("KPivraJsApi::showDialog") << "showDialog";
    if (KPivraWebDialog *dialog = find(id)) {
        LogStream("KPivraJsApi::showDialog") << "showDialog success";
        dialog->show();
    } else {
        LogStream("KPivraJsApi::showDialog") << "showDialog fail";
    }
}

void KPivraPageDialogs::hide(const QString &id) const
{
    if (KPivraWebDialog *dialog = find(id)) {
        LogStream("KPivraJsApi::hideDialog") << "hideDialog success";
        dialog->hide();
    } else {
        LogStream("KPivraJsApi::hideDialog") << "hideDialog fail";
    }
}

std::optional<QString> KPivraPageDialogs::create(const QVariantMap &options) const
{
    LogStream("KPivraJsApi::createDialog") << "createDialog";
    KPivraDialogRegistry *registry = KPivraDialogRegistry::current();
    if (!registry) {
        LogStream("KPivraJsApi::createDialog") << "createDialog fail";
        return std::nullopt;
    }
    LogStream("KPivraJsApi::createDialog") << "createDialog success";
    // The registry's answer is passed on unchecked, so an empty optional from this function means
    // just one thing: there was no registry.
    return registry->createWebDialog(options);
}

void KPivraPageDialogs::postCloseEvent(const QString &caller)
{
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_dialogclose"), {{QStringLiteral("caller"), caller}});
}

void KPivraPageDialogs::markReady() const
{
    LogStream("KPivraJsApi::aboutToReady");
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
