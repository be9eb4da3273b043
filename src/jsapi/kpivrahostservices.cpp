#include "jsapi/kpivrahostservices.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivradialogregistry.h"
#include "handlers/kcfxcombdatasolve.h"
#include "host/hostaccount.h"
#include "host/hostaccountservice.h"
#include "host/hostapplication.h"
#include "host/hostcfxcenter.h"
#include "host/hostcloudservice.h"
#include "host/hostinfo.h"
#include "host/hostjsonhelper.h"
#include "host/hostpluginsettings.h"
#include "host/shellapplication.h"
#include "host/shellcentralarea.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginsettings.h"
#include "host/shellpluginwidget.h"
#include "host/shellprocesshost.h"
#include "host/shellserviceclient.h"
#include "platform/copydata.h"

#include <QDataStream>

namespace {

// What the app-centre window takes a copy-data message with this tag for.
constexpr quint32 bubbleCopyDataTag = 3;

// The guide-login bar is for a user who is not signed in, and the host may switch it off.
bool guideLoginAllowed()
{
    // A missing application, account service or account refuses the bar just as a signed-in
    // account does, since without an account nothing shows that the user is signed out.
    const HostApplication *app = HostApplication::instance();
    const HostAccountService *accounts = app ? app->accountService() : nullptr;
    const HostAccount *account = accounts ? accounts->getAccount(QString()) : nullptr;
    if (!account || account->isSignedIn())
        return false;
    HostPluginSettings settings(QSettings::UserScope);
    settings.beginGroup(QStringLiteral("kpivra"));
    // A setting that was never written counts as true, so the bar is off only where the host has
    // stored a false value.
    return settings.value(QStringLiteral("enableShowGuideLoginPromptBar"), true).toBool();
}

// The client of the service behind the current page, or the failure word of the first piece
// missing on the way to it.
QSharedPointer<ShellServiceClient> guideLoginClient(const char **failure)
{
    // Each step runs only if the one before it gave something, so the chain can run to its end
    // with nulls and the failure is named afterwards.
    ShellApplication *app = ShellApplication::instance();
    ShellMainWindow *mainWindow = app ? ShellApplication::currentMainWindow() : nullptr;
    ShellCentralArea *centralArea = mainWindow ? mainWindow->centralArea() : nullptr;
    QWidget *page = centralArea ? centralArea->currentPage() : nullptr;
    ShellProcessHost *processHost = page ? ShellApplication::processHost() : nullptr;
    QSharedPointer<ShellServiceClient> client
        = processHost ? processHost->cobClient(ShellPluginWidget::convertWidgetType(page)) : nullptr;
    // The tests follow the order of the chain, because one missing link leaves everything after it
    // null: testing the client first would answer "cob is empty" even for a missing main window. A
    // missing process host has no word of its own and also comes out as "cob is empty". When a
    // client is found, the caller's pointer stays untouched.
    if (!app)
        *failure = "orvelApp is empty";
    else if (!mainWindow)
        *failure = "pmw is empty";
    else if (!centralArea)
        *failure = "pca is empty";
    else if (!page)
        *failure = "pg is empty";
    else if (!client)
        *failure = "cob is empty";
    return client;
}

// Whether the plug-in takes part in the growth service's optimisation, by what it registered
// with the shell.
bool isPluginCompatible(const QString &pluginName)
{
    const char *tag = logtags::kpivraJsApi::checkPluginCompatible;
    LogStream(tag) << pluginName;
    ShellPluginSettings settings;
    settings.beginGroup(pluginName);
    if (!settings.value(QStringLiteral("SupportKtoviOptimize"), false).toBool()) {
        LogStream(tag) << "not SupportKtoviOptimize";
        return false;
    }
    const QString pluginVersion = settings.value(QStringLiteral("PluginVersion")).toString();
    LogStream(tag) << "regPluginVersion is " << pluginVersion;
    if (!pluginVersion.isEmpty()) {
        LogStream(tag) << "regPluginVersion not empty, SupportKtoviOptimize";
        return true;
    }
    const QString packetVersion = settings.value(QStringLiteral("PacketVersion")).toString();
    LogStream(tag) << "regPacketVersion is " << packetVersion;
    if (packetVersion == HostInfo::version()) {
        LogStream(tag) << "SupportKtoviOptimize";
        return true;
    }
    LogStream(tag) << "regPacketVersion not match, not SupportKtoviOptimize";
    return false;
}

// Adds, or removes, each filter in ascending name order, logging under `tag`.
const char *changeCfxFilters(const QVariantMap &filters, bool add, const char *tag)
{
    // The braces matter: LogStream(tag); would be read as the declaration of a variable named tag,
    // not as a log entry.
    LogStream{tag};
    HostCfxCenter *center = HostCfxCenter::getInstance();
    // The centre is checked before the filters, so an empty map without a centre gives "instance
    // error", not "filters empty".
    if (!center) {
        LogStream(tag) << "instance fail";
        return "instance error";
    }
    if (filters.isEmpty()) {
        LogStream(tag) << "filters empty";
        return "filters empty";
    }
    LogStream(tag) << "success";
    for (auto it = filters.constBegin(); it != filters.constEnd(); ++it) {
        // Removal goes by name alone, and the values in the map are ignored.
        if (add)
            center->addFilter(it.key(), it.value());
        else
            center->removeFilter(it.key());
    }
    return "ok";
}

} // namespace

bool KPivraHostServices::watchCfxModule(qint64 moduleId)
{
    LogStream{logtags::kpivraJsApi::addWatchCfxModule};
    KPivraDialogRegistry *registry = KPivraDialogRegistry::current();
    if (!registry) {
        LogStream(logtags::kpivraJsApi::addWatchCfxModule) << "fail";
        return false;
    }
    registry->addWatchCfxModule(moduleId);
    return true;
}

KPivraHostServices::CfxData KPivraHostServices::cfxConfiguration(qint64 projectId, qint64 moduleId)
{
    LogStream{logtags::kpivraJsApi::getCfxConfigurationData};
    const HostCfxCenter *center = HostCfxCenter::getInstance();
    if (!center) {
        LogStream(logtags::kpivraJsApi::getCfxConfigurationData) << "instance fail";
        return {"instance error", std::nullopt};
    }
    const QSharedPointer<CfxNode> node = center->getData(projectId, moduleId);
    if (!node) {
        LogStream(logtags::kpivraJsApi::getCfxConfigurationData) << "data fail";
        return {"data error", std::nullopt};
    }
    LogStream(logtags::kpivraJsApi::getCfxConfigurationData) << "success";
    return {"ok", HostJsonHelper::convertQJsonToString(KCfxCombDataSolve::sovleCfxConfigurationData(node))};
}

const char *KPivraHostServices::addCfxFilters(const QVariantMap &filters)
{
    return changeCfxFilters(filters, true, logtags::kpivraJsApi::addCfxFilter);
}

const char *KPivraHostServices::removeCfxFilters(const QVariantMap &filters)
{
    return changeCfxFilters(filters, false, logtags::kpivraJsApi::removeCfxFilter);
}

const char *KPivraHostServices::showGuideLoginPromptBar(const QString &context)
{
    const char *tag = logtags::kpivraJsApi::showGuideLoginPromptBar;
    if (!guideLoginAllowed()) {
        LogStream(tag) << "the enableShowGuideLoginPromptBar in Registry is false";
        return "guide login is false";
    }
    LogStream(tag) << "jsonParams:" << context;
    if (context.isEmpty()) {
        LogStream(tag) << "jsonParams is empty";
        return "params empty";
    }
    const char *failure = nullptr;
    const QSharedPointer<ShellServiceClient> client = guideLoginClient(&failure);
    if (!client) {
        LogStream(tag) << failure;
        return failure;
    }
    // The reply is not awaited: the host tells how the bar ended through its process host.
    const QByteArray text = context.toUtf8();
    const auto ignoreReply = [](const RpcResponse &) {};
    if (client->isConnected()) {
        client->requestGuideLoginPromptBar(text, ignoreReply);
    } else {
        // The client keeps the waiting request and drops it if it goes first.
        ShellServiceClient *pending = client.data();
        client->whenConnected([pending, text, ignoreReply] { pending->requestGuideLoginPromptBar(text, ignoreReply); });
    }
    return "ok";
}

void KPivraHostServices::showBubble(const QVariantMap &bubble)
{
    QVariantHash fields;
    for (auto it = bubble.constBegin(); it != bubble.constEnd(); ++it)
        fields.insert(it.key(), it.value());
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // Streaming a QVariant writes its type ahead of the data. The receiver has to read a QVariant
    // back, so streaming the bare hash, or another container, would change the message format.
    stream << QVariant(fields);
    platform::sendCopyData(QStringLiteral("{317997EE-152D-4B70-8116-5B6CE6C02A0C}"),
                           QStringLiteral("__KAPPCENTER_WINDOW__"), bubbleCopyDataTag, payload);
}

bool KPivraHostServices::isAppCentreCompatible()
{
    LogStream{logtags::kpivraJsApi::checkPluginCompatible};
    return isPluginCompatible(QStringLiteral("kappcenter"));
}

KPivraHostServices::LoginConfig KPivraHostServices::loginConfig()
{
    const ShellApplication *app = ShellApplication::instance();
    const HostCloudService *cloud = app ? app->cloudSvrProxy() : nullptr;
    LoginConfig config;
    // Without an application or a cloud service, sign-in counts as not forced.
    config.forceLogin = cloud && cloud->isEnableForceLogin();

    HostPluginSettings settings(QSettings::UserScope);
    // The groups nest, so the keys below are read under officespace/loginwin/new.
    for (const char *group : {"officespace", "loginwin", "new"})
        settings.beginGroup(QLatin1String(group));
    config.loginInfoExists = true;
    for (const char *key : {"last_login_userid", "last_login_user_name", "last_login_type", "last_login_user_avatar"}) {
        // One empty or absent entry is enough to make the record incomplete: a user id, name and
        // type without an avatar still give false.
        if (settings.value(QLatin1String(key)).toString().isEmpty())
            config.loginInfoExists = false;
    }
    return config;
}
