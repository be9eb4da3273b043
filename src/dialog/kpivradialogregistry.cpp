#include "dialog/kpivradialogregistry.h"

#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/dialogids.h"
#include "dialog/kpivrawebdialog.h"
#include "host/cfxnode.h"
#include "host/cfxvalue.h"
#include "host/hostcfxcenter.h"
#include "host/hosttelemetry.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"

#include <QCoreApplication>

#include <iterator>
#include <utility>

namespace {

KPivraDialogRegistry *g_registry = nullptr;

// Ids of page-created dialogs count on across controllers.
quint64 g_dialogIdCounter = 0;

// The configuration-centre project that holds the parent pop-up's page.
constexpr qint64 parentPageProject = 1988;

KPivraSettings &settings()
{
    return KPivraSettings::current();
}

// Closes a pop-up, which deletes itself a moment later: its own page may be inside a call right
// now (closing itself), and its view and bridge must outlive that call.
void releaseDialog(KPivraWebDialog *dialog)
{
    dialog->close();
}

} // namespace

KPivraDialogRegistry *KPivraDialogRegistry::current()
{
    return g_registry;
}

// Stores the pointer only and deletes nothing: the caller must replace it before the registry
// goes, or current() would return a dangling pointer.
void KPivraDialogRegistry::setCurrent(KPivraDialogRegistry *registry)
{
    g_registry = registry;
}

// Each pop-up gets a copy when it is created, so a factory set later does not reach those already
// open.
void KPivraDialogRegistry::setBridgeFactory(KPivraWebDialog::BridgeFactory factory)
{
    bridgeFactory = std::move(factory);
}

KPivraWebDialog *KPivraDialogRegistry::parentWebDialog(ShellMainWindow *window) const
{
    return parentDialogs.value(window);
}

KPivraDialogRegistry::~KPivraDialogRegistry()
{
    for (const QPointer<KPivraWebDialog> &dialog : qAsConst(parentDialogs)) {
        if (dialog)
            dialog->setHoldsMessagesForPage(false);
    }
}

KPivraWebDialog *KPivraDialogRegistry::ensureParentDialog(ShellMainWindow *window)
{
    LogStream{logtags::kpivra::getParentWebDialog};
    if (!window) {
        LogStream(logtags::kpivra::getParentWebDialog) << "MainWindow is null, not create parent webDialog";
        return nullptr;
    }
    for (auto it = parentDialogs.begin(); it != parentDialogs.end();)
        it = it.value() ? std::next(it) : parentDialogs.erase(it);
    if (KPivraWebDialog *dialog = parentDialogs.value(window)) {
        LogStream(logtags::kpivra::getParentWebDialog) << "not create parent webDialog";
        return dialog;
    }

    LogStream(logtags::kpivra::getParentWebDialog) << "create parent webDialog";
    auto *dialog = new KPivraWebDialog(window);
    dialog->setHoldsMessagesForPage(true);
    const QString url = parentPageUrl();
    dialog->setUrl(url.isEmpty() ? settings().regTipsUrl : url);
    dialog->setBridgeFactory(bridgeFactory);
    dialog->initWebview();
    if (settings().needShowDialog)
        dialog->show();
    parentDialogs.insert(window, dialog);
    return dialog;
}

KPivraWebDialog *KPivraDialogRegistry::parentDialogToNotify()
{
    ShellMainWindow *window = ShellApplication::currentMainWindow();
    KPivraWebDialog *existing = parentWebDialog(window);
    ensureParentDialog(window);
    return existing;
}

void KPivraDialogRegistry::addWatchCfxModule(qint64 moduleId)
{
    LogStream{logtags::kpivra::addWatchCfxModule};
    KPivraWebDialog *parent = parentDialogToNotify();
    HostCfxCenter *center = HostCfxCenter::getInstance();
    if (!parent || !center) {
        LogStream(logtags::kpivra::addWatchCfxModule) << "addWatch cfxcomb on create";
        return;
    }
    LogStream(logtags::kpivra::addWatchCfxModule) << "addWatch  cfxcomb module";
    center->addWatch(moduleId, parent, "1onCfxConfigurationChange(qint64, qint64)");
}

// A gap on the way (no centre, no project, no child, no string under "url") gives an empty string,
// which makes getParentWebDialog() open settings().regTipsUrl instead. Only the first child is
// read.
QString KPivraDialogRegistry::parentPageUrl() const
{
    const HostCfxCenter *center = HostCfxCenter::getInstance();
    const QSharedPointer<CfxNode> project = center ? center->getData(parentPageProject) : nullptr;
    if (!project || project->getChild().isEmpty())
        return {};
    const QSharedPointer<CfxValue> url = project->getChild().first()->getData().value(QStringLiteral("url"));
    return url && url->isStringType() ? url->stringValue() : QString();
}

QString KPivraDialogRegistry::createWebDialog(const QVariantMap &args)
{
    const QString url = args.value(QStringLiteral("url")).toString();
    const bool show = args.value(QStringLiteral("isShow"), true).toBool();
    const bool modal = args.value(QStringLiteral("isModal"), true).toBool();
    const bool offScreen = args.value(QStringLiteral("useOffScreenRendering"), true).toBool();
    KPIVRA_LOG(logtags::kpivra::createWebDialog)
        << QStringLiteral("createWebDialog strUrl: %1, bShow: %2, bModal: %3, useOffScreenRendering: %4")
               .arg(url)
               .arg(int(show))
               .arg(int(modal))
               .arg(int(offScreen));

    ShellMainWindow *window = ShellApplication::currentMainWindow();
    if (!QCoreApplication::instance() || !window) {
        LogStream(logtags::kpivra::createWebDialog) << "createWebDialog fail";
        return {};
    }
    const QString id = dialogids::next(g_dialogIdCounter);

    KPivraWebDialog *dialog = getWebDialog(id);
    if (dialog) {
        LogStream(logtags::kpivra::createWebDialog) << "createWebDialog id already exist";
    } else {
        LogStream(logtags::kpivra::createWebDialog) << "createWebDialog id not exist, create";
        dialog = new KPivraWebDialog(window);
        webDialogs.insert(id, dialog);
        dialog->setUrl(url);
        dialog->setUseOffScreenRendering(offScreen);
        dialog->setBridgeFactory(bridgeFactory);
        dialog->initWebview();
    }
    if (modal)
        dialog->setWindowModality(Qt::WindowModal);
    if (show)
        dialog->show();
    LogStream(logtags::kpivra::createWebDialog) << "createWebDialog success, id:" << id;
    return id;
}

KPivraWebDialog *KPivraDialogRegistry::getWebDialog(const QString &id)
{
    LogStream(logtags::kpivra::getWebDialog) << "getWebDialog, id:" << id;
    QString failReason;
    const auto entry = webDialogs.constFind(id);
    if (entry == webDialogs.constEnd()) {
        LogStream(logtags::kpivra::getWebDialog) << "getWebDialog fail, id not exist";
        failReason = QStringLiteral("id not exist");
    } else if (KPivraWebDialog *dialog = entry.value()) {
        LogStream(logtags::kpivra::getWebDialog) << "getWebDialog success";
        return dialog;
    } else {
        webDialogs.remove(id);
        LogStream(logtags::kpivra::getWebDialog) << "getWebDialog fail, iter is Null";
        failReason = QStringLiteral("iter is Null");
    }
    HostTelemetry::postGeneralEvent(QStringLiteral("ktovi_pivra_getwebdialog"),
                                    {{QStringLiteral("failreason"), failReason}}, 0, 0, 1, true);
    return nullptr;
}

void KPivraDialogRegistry::removeWebDialog(KPivraWebDialog *dialog)
{
    LogStream{logtags::kpivra::removeWebDialog};
    if (!dialog) {
        LogStream(logtags::kpivra::removeWebDialog) << "not need to reovme";
        return;
    }
    LogStream(logtags::kpivra::removeWebDialog) << "need to reovme";
    for (auto it = webDialogs.begin(); it != webDialogs.end();) {
        if (it.value() == dialog) {
            LogStream(logtags::kpivra::removeWebDialog) << "find dlg, remove";
            releaseDialog(it.value());
            it = webDialogs.erase(it);
        } else {
            ++it;
        }
    }
}

void KPivraDialogRegistry::clearWebDialogs()
{
    LogStream(logtags::kpivra::clearWebDialogs) << "clearWebDialogs";
    for (const QPointer<KPivraWebDialog> &dialog : qAsConst(webDialogs)) {
        if (dialog)
            releaseDialog(dialog);
    }
    webDialogs.clear();
}
