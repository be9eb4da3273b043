#include "jsapi/kpivrajsapi.h"

#include "base/kpivrasession.h"
#include "base/logstream.h"
#include "dialog/kpivradialogregistry.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kcfxcombdatasolve.h"
#include "handlers/kpivrabridgegate.h"
#include "handlers/kpivraskarnapihandler.h"
#include "handlers/kpivrautilapihandler.h"
#include "host/hostaccount.h"
#include "host/hostaccountservice.h"
#include "host/hostapplication.h"
#include "host/hostcfxcenter.h"
#include "host/hostcloudservice.h"
#include "host/hostdirs.h"
#include "host/hostinfo.h"
#include "host/hostjsonhelper.h"
#include "host/hostpluginsettings.h"
#include "host/hoststyle.h"
#include "host/hostswitchsettings.h"
#include "host/jsapihandler.h"
#include "host/jscallcontext.h"
#include "host/jseventbroadcaster.h"
#include "host/shellapplication.h"
#include "host/shellcentralarea.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginsettings.h"
#include "host/shellpluginwidget.h"
#include "host/shellprocesshost.h"
#include "host/shellserviceclient.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"
#include "host/webviewcontainer.h"
#include "jsapi/kpivralocalvalues.h"
#include "platform/copydata.h"
#include "platform/registry.h"
#include "platform/zorder.h"

#include <QDataStream>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int minHeartbeatInterval = 1000;
constexpr int maxHeartbeatInterval = 6000;
// What the app-centre window takes a copy-data message with this tag for.
constexpr quint32 bubbleCopyDataTag = 3;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

void postDialogCloseEvent(const QString &caller)
{
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_dialogclose"), {{QStringLiteral("caller"), caller}});
}

// Whether `object` has a method of that call name: any method of its meta-object, inherited
// ones included, named "ns.name" (or the bare name in the empty namespace), letter case
// counting.
bool checkMethodInNamespace(const QString &method, const QString &ns, const QObject *object)
{
    if (method.isEmpty())
        return false;
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QString name = QString::fromLatin1(meta->method(i).name());
        const QString candidate = ns.isEmpty() ? name : QStringLiteral("%1.%2").arg(ns, name);
        if (candidate == method)
            return true;
    }
    return false;
}

// Device pixels to page pixels: each component divided by the scale factor, truncated.
QRect toLogicalRect(const QRect &rect)
{
    const qreal scale = HostStyle::dpiScaled(qreal(1.0));
    return QRect(int(rect.x() / scale), int(rect.y() / scale), int(rect.width() / scale), int(rect.height() / scale));
}

void writeRect(Json::Value &result, const QRect &rect)
{
    result["x"] = rect.x();
    result["y"] = rect.y();
    result["width"] = rect.width();
    result["height"] = rect.height();
}

// Screens exist only for a GUI application.
bool hasScreens()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

HostSwitchSettings *switchSettings()
{
    const HostApplication *app = HostApplication::instance();
    return app ? app->switchSettings() : nullptr;
}

const QString &joinPathBase()
{
    static const QString base = HostDirs::appData(false) + QLatin1String("/corvanta/qxo/addons/data/win-i386/kpivra");
    return base;
}

// The guide-login bar is for a user who is not signed in, and the host may switch it off.
bool guideLoginAllowed()
{
    const HostApplication *app = HostApplication::instance();
    const HostAccountService *accounts = app ? app->accountService() : nullptr;
    const HostAccount *account = accounts ? accounts->getAccount(QString()) : nullptr;
    if (!account || account->isSignedIn())
        return false;
    HostPluginSettings settings(QSettings::UserScope);
    settings.beginGroup(QStringLiteral("kpivra"));
    return settings.value(QStringLiteral("enableShowGuideLoginPromptBar"), true).toBool();
}

// The client of the service behind the current page, or the failure word of the first piece
// missing on the way to it.
QSharedPointer<ShellServiceClient> guideLoginClient(QString *failure)
{
    ShellApplication *app = ShellApplication::instance();
    ShellMainWindow *mainWindow = app ? ShellApplication::currentMainWindow() : nullptr;
    ShellCentralArea *centralArea = mainWindow ? mainWindow->centralArea() : nullptr;
    QWidget *page = centralArea ? centralArea->currentPage() : nullptr;
    ShellProcessHost *processHost = page ? ShellApplication::processHost() : nullptr;
    QSharedPointer<ShellServiceClient> client
        = processHost ? processHost->cobClient(ShellPluginWidget::convertWidgetType(page)) : nullptr;
    if (!app)
        *failure = QStringLiteral("orvelApp is empty");
    else if (!mainWindow)
        *failure = QStringLiteral("pmw is empty");
    else if (!centralArea)
        *failure = QStringLiteral("pca is empty");
    else if (!page)
        *failure = QStringLiteral("pg is empty");
    else if (!client)
        *failure = QStringLiteral("cob is empty");
    return client;
}

// Whether the app-centre plug-in takes part in the growth service's optimisation, by what it
// registered with the shell.
bool isPluginCompatible(const QString &pluginName)
{
    const char *tag = "KPivraJsApi::checkPluginCompatible";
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

// Adds, or removes, each filter of the call's "filters" object in ascending name order.
void changeCfxFilters(JsCallContext &context, const char *tag, bool add)
{
    LogStream{tag};
    HostCfxCenter *center = HostCfxCenter::getInstance();
    if (!center) {
        LogStream(tag) << "instance fail";
        context.result()["result"] = "instance error";
        return;
    }
    const QVariantMap filters = JsApiHandler::parseContextArgs(context, false).value(QStringLiteral("filters")).toMap();
    if (filters.isEmpty()) {
        LogStream(tag) << "filters empty";
        context.result()["result"] = "filters empty";
        return;
    }
    LogStream(tag) << "success";
    for (auto it = filters.constBegin(); it != filters.constEnd(); ++it) {
        if (add)
            center->addFilter(it.key(), it.value());
        else
            center->removeFilter(it.key());
    }
    context.result()["result"] = "ok";
}

platform::ZOrder zOrderOf(int staysState, bool *known)
{
    *known = true;
    switch (staysState) {
    case 1:
        return platform::ZOrder::Normal;
    case 2:
        return platform::ZOrder::TopMost;
    case 3:
        return platform::ZOrder::Bottom;
    default:
        *known = false;
        return platform::ZOrder::Normal;
    }
}

} // namespace

KPivraJsApi::KPivraJsApi(WebViewContainer *container, KPivraWebDialog *dialog)
    : JsBridgeObject(container, container)
    , m_dialog(dialog)
{
    if (HostSwitchSettings *switches = switchSettings())
        connect(switches, &HostSwitchSettings::switchChange, this, &KPivraJsApi::onSwitchStateChanged);
    // What happens around the dialog reaches the page as events.
    if (!dialog)
        return;
    connect(dialog, &KPivraWebDialog::tabChanged, this, &KPivraJsApi::onTabChanged);
    connect(dialog, &KPivraWebDialog::mainWindowHidden, this, &KPivraJsApi::onMainwindowHide);
    connect(dialog, &KPivraWebDialog::mainWindowGeometryChanged, this, &KPivraJsApi::geometryChanged);
    connect(dialog, &KPivraWebDialog::mainWindowStateChanged, this, &KPivraJsApi::windowStateChanged);
    connect(dialog, &KPivraWebDialog::messagesForPage, this, &KPivraJsApi::onMsgArrive);
    connect(dialog, &KPivraWebDialog::cfxConfigurationChanged, this, &KPivraJsApi::onCfxConfigurationChange);
    connect(dialog, &KPivraWebDialog::generalRecommendActionMsgArrived, this,
            &KPivraJsApi::onNotifyGeneralRecommendActionMsg);
    connect(dialog, &KPivraWebDialog::guideLoginFinished, this, &KPivraJsApi::onNotifyGuideLoginFinished);
    connect(dialog, &KPivraWebDialog::mouseLeft, this, &KPivraJsApi::onNotifyMouseLeave);
}

KPivraJsApi::~KPivraJsApi() = default;

void KPivraJsApi::initHandlers()
{
    auto *skarn = new KPivraSkarnApiHandler(this, this);
    setHandler(QStringLiteral("skarnjsapi"), skarn);
    registerNamespace(QStringLiteral("skarnjsapi"), skarn);
    // Routed but not listed: isMethodExists does not know this namespace.
    setHandler(QStringLiteral("kpivra.util"), new KPivraUtilApiHandler(this));
    JsBridgeObject::initHandlers();
    registerNamespace(QString(), this);
}

void KPivraJsApi::registerNamespace(const QString &ns, QObject *object)
{
    m_namespaces.insert(ns, object);
}

void KPivraJsApi::onMainwindowHide()
{
    LogStream("KPivraJsApi::onMainwindowHide");
    sendEvent(QStringLiteral("event.kpivra.mainwindowhide"), {{QStringLiteral("callstatus"), QStringLiteral("ok")}});
}

void KPivraJsApi::onTabChanged(const QString &newTabName, const QString &oldTabName)
{
    LogStream("KPivraJsApi::onTabChanged") << newTabName << oldTabName;
    sendEvent(QStringLiteral("event.kpivra.tabchange"), {{QStringLiteral("callstatus"), QStringLiteral("ok")},
                                                         {QStringLiteral("newTabName"), newTabName},
                                                         {QStringLiteral("oldTabName"), oldTabName}});
}

void KPivraJsApi::setSize(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "setSize"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    KPivraWebDialog *dialog = getWebDialogByParamsMap(args);
    if (!dialog) {
        LogStream("KPivraJsApi::setSize") << "fail";
        return;
    }
    const QSize size = HostStyle::dpiScaledSize(args.value(QStringLiteral("width")).toInt(),
                                                args.value(QStringLiteral("height")).toInt());
    LogStream("KPivraJsApi::setSize") << "w:" << size.width() << "h:" << size.height();
    dialog->resizeForPage(size);
}

void KPivraJsApi::closeDialog(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "closeDialog"))
        return;
    LogStream("KPivraJsApi::closeDialog");
    postDialogCloseEvent(QStringLiteral("js"));
    KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false));
    if (!dialog) {
        LogStream("KPivraJsApi::closeDialog") << "fail";
        return;
    }
    LogStream("KPivraJsApi::closeDialog") << "success";
    // Closed now, deleted from the event loop: this call, and the bridge making it, finish first.
    dialog->close();
    if (KPivraDialogRegistry *registry = KPivraDialogRegistry::current()) {
        registry->removeWebDialog(dialog);
        LogStream("KPivraJsApi::closeDialog") << "removeWebDialog success";
    } else {
        LogStream("KPivraJsApi::closeDialog") << "removeWebDialog fail";
    }
}

void KPivraJsApi::setDialogVisible(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "setDialogVisible"))
        return;
    LogStream("KPivraJsApi::setDialogVisible");
    QString status = QStringLiteral("fail");
    const QVariantMap args = parseContextArgs(context, false);
    if (KPivraWebDialog *dialog = getWebDialogByParamsMap(args)) {
        status = QStringLiteral("ok");
        const bool visible = args.value(QStringLiteral("visible")).toBool();
        LogStream("KPivraJsApi::setDialogVisible") << visible;
        // The dialog may refuse to show while its page is being verified; the page asks again.
        dialog->setVisible(visible);
        KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_setdialogvisible"),
                         {{QStringLiteral("visible"), visible ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    LogStream("KPivraJsApi::setDialogVisible") << "result" << status;
    context.result()["callstatus"] = utf8(status);
}

void KPivraJsApi::fetchInfoList(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "fetchInfoList"))
        return;
    if (!m_dialog) {
        context.result()["callstatus"] = "fail";
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const QString &info : m_dialog->infoList()) {
        Json::Value item(Json::objectValue);
        item["type"] = "user";
        item["extra"] = "";
        item["data"] = utf8(info);
        list.append(item);
    }
    context.result()["callstatus"] = "ok";
    context.result()["reponseList"] = list;
}

void KPivraJsApi::getOriginalTabType(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getOriginalTabType"))
        return;
    if (m_dialog) {
        context.result()["tabType"] = utf8(m_dialog->originalTabType());
        context.result()["callstatus"] = "ok";
    } else {
        context.result()["callstatus"] = "fail";
    }
}

void KPivraJsApi::getCurrentTabType(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getCurrentTabType"))
        return;
    const ShellMainWindow *mainWindow = ShellApplication::currentMainWindow();
    const ShellTabBar *tabBar = mainWindow ? mainWindow->tabBar() : nullptr;
    const ShellTab *tab = tabBar ? tabBar->currentTab() : nullptr;
    QWidget *subPage = tab ? tab->subPage() : nullptr;
    if (!subPage)
        return;
    const QString name = ShellPluginWidget::convertWidgetType(subPage);
    LogStream("KPivraJsApi::getCurrentTabType") << name;
    context.result()["tabType"] = utf8(name);
}

void KPivraJsApi::setLocalValue(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "setLocalValue"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    const QByteArray key = args.value(QStringLiteral("key")).toByteArray();
    if (!KPivraLocalValues::setValue(key, args.value(QStringLiteral("value")).toByteArray())) {
        context.result()["callstatus"] = "error";
        return;
    }
    KPIVRA_LOG("KPivraJsApi::setLocalValue") << QString::fromUtf8(key);
    context.result()["callstatus"] = "ok";
}

void KPivraJsApi::getLocalValue(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getLocalValue"))
        return;
    const QByteArray key = parseContextArgs(context, true).value(QStringLiteral("key")).toByteArray();
    QByteArray plain;
    if (!KPivraLocalValues::value(key, &plain)) {
        context.result()["callstatus"] = "error";
        return;
    }
    // The text up to a zero byte, if the value holds one.
    context.result()["result"] = utf8(QString::fromUtf8(plain.constData()));
    context.result()["callstatus"] = "ok";
    KPIVRA_LOG("KPivraJsApi::getLocalValue") << QString::fromUtf8(key);
}

void KPivraJsApi::aboutToReady(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "aboutToReady"))
        return;
    LogStream("KPivraJsApi::aboutToReady");
    if (m_dialog)
        m_dialog->onJsReady();
}

void KPivraJsApi::getAvatarGeometry(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getAvatarGeometry"))
        return;
    LogStream("KPivraJsApi::getAvatarGeometry");
    const KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false));
    if (!dialog) {
        LogStream("KPivraJsApi::getAvatarGeometry") << "dlg is null";
        context.result()["callstatus"] = "error";
        return;
    }
    const QRect avatar = dialog->avatarGeometry();
    if (avatar.isNull()) {
        LogStream("KPivraJsApi::getAvatarGeometry") << "rect is null";
        context.result()["callstatus"] = "error";
        return;
    }
    const QRect rect = toLogicalRect(avatar);
    writeRect(context.result(), rect);
    context.result()["callstatus"] = "ok";
    LogStream("KPivraJsApi::getAvatarGeometry") << rect.x() << rect.y() << rect.width() << rect.height();
}

void KPivraJsApi::adjustPos(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "adjustPos"))
        return;
    LogStream("KPivraJsApi::adjustPos");
    const QVariantMap args = parseContextArgs(context, false);
    KPivraWebDialog *dialog = getWebDialogByParamsMap(args);
    if (!dialog) {
        LogStream("KPivraJsApi::adjustPos") << "fail";
        context.result()["callstatus"] = "error";
        return;
    }
    const int x = args.value(QStringLiteral("x")).toInt();
    const int y = args.value(QStringLiteral("y")).toInt();
    const int width = args.value(QStringLiteral("width")).toInt();
    const int height = args.value(QStringLiteral("height")).toInt();
    LogStream("KPivraJsApi::adjustPos") << x << y << width << height;
    dialog->resizeForPage(HostStyle::dpiScaledSize(width, height));
    dialog->adjustGeometry(HostStyle::dpiScaledRect(QRect(x, y, width, height)));
    context.result()["callstatus"] = "ok";
}

void KPivraJsApi::regHeartbeatMonitor(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "regHeartbeatMonitor"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    bool converted = false;
    int interval = args.value(QStringLiteral("interval"), QStringLiteral("0")).toInt(&converted);
    if (!converted)
        interval = minHeartbeatInterval;
    interval = qBound(minHeartbeatInterval, interval, maxHeartbeatInterval);
    LogStream("KPivraJsApi::regHeartbeatMonitor") << interval;

    // A new registration restarts the monitor with its own period; the misses stay counted.
    m_heartbeatTimer = std::make_unique<QTimer>();
    connect(m_heartbeatTimer.get(), &QTimer::timeout, this, &KPivraJsApi::onHeartBeatTimeout);
    m_heartbeatTimer->start(interval);
}

void KPivraJsApi::heartbeat(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "heartbeat"))
        return;
    LogStream("KPivraJsApi::heartbeat");
    m_heartbeatMisses = 0;
    if (m_heartbeatTimer)
        m_heartbeatTimer->start();
}

void KPivraJsApi::getCurrentWindowState(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getCurrentWindowState"))
        return;
    LogStream("KPivraJsApi::getCurrentWindowState");
    if (!getWebDialogByParamsMap(parseContextArgs(context, false))) {
        LogStream("KPivraJsApi::getCurrentWindowState") << "fail";
        context.result()["callstatus"] = "error";
        return;
    }
    LogStream("KPivraJsApi::getCurrentWindowState") << "success";
    // The state is the own dialog's main window's; the selected dialog only has to exist.
    context.result()["state"] = m_dialog ? m_dialog->mainWindowState() : 0;
}

void KPivraJsApi::writeLog(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "writeLog"))
        return;
    KPIVRA_LOG("KPivraJsApi::writeLog") << parseContextArgs(context, true).value(QStringLiteral("info")).toString();
}

void KPivraJsApi::getMainWindowGeometry(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getMainWindowGeometry"))
        return;
    const ShellMainWindow *mainWindow = m_dialog ? ShellApplication::findRelatedMainWindow(m_dialog) : nullptr;
    if (!mainWindow)
        return;
    const qreal scale = HostStyle::dpiScaled(qreal(1.0));
    Json::Value &result = context.result();
    writeRect(result, toLogicalRect(mainWindow->geometry()));
    result["max_width"] = int(mainWindow->maximumWidth() / scale);
    result["max_height"] = int(mainWindow->maximumHeight() / scale);
    result["min_width"] = int(mainWindow->minimumWidth() / scale);
    result["min_height"] = int(mainWindow->minimumHeight() / scale);
    result["dpi"] = double(scale);
    result["callstatus"] = "ok";
}

void KPivraJsApi::isMethodExists(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "isMethodExists"))
        return;
    const QString method = parseContextArgs(context, true).value(QStringLiteral("method")).toString();
    bool exists = false;
    for (auto it = m_namespaces.begin(); it != m_namespaces.end() && !exists;) {
        if (!it.value()) {
            it = m_namespaces.erase(it);
            continue;
        }
        exists = checkMethodInNamespace(method, it.key(), it.value());
        ++it;
    }
    context.result()["isExists"] = exists;
}

void KPivraJsApi::getRegistryValue(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getRegistryValue"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    const QString filename = args.value(QStringLiteral("filename")).toString();
    const QString key = args.value(QStringLiteral("key")).toString();
    if (filename.isEmpty() || key.isEmpty()) {
        context.result()["errormsg"] = "params error";
        return;
    }
    const QString defaultValue = args.value(QStringLiteral("defaltval")).toString();
    // A path that would leave the registry reads like a key that does not exist.
    const std::unique_ptr<QSettings> settings = platform::openRegistryKey(filename);
    const QString value = settings ? settings->value(key, defaultValue).toString() : defaultValue;
    context.result()["value"] = utf8(value);
}

void KPivraJsApi::getScreenList(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getScreenList"))
        return;
    if (!hasScreens())
        return;
    Json::Value list(Json::objectValue);
    const QList<QScreen *> all = QGuiApplication::screens();
    for (int i = 0; i < all.size(); ++i) {
        const QRect geometry = all.at(i)->geometry();
        list[utf8(QString::number(i))] = utf8(QStringLiteral("(%1,%2)").arg(geometry.width()).arg(geometry.height()));
    }
    context.result()["screenlist"] = list;
}

void KPivraJsApi::getPrimaryScreenIndex(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getPrimaryScreenIndex"))
        return;
    if (hasScreens())
        context.result()["index"] = int(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
}

void KPivraJsApi::querySwitch(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "querySwitch"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    const QString name = args.value(QStringLiteral("switchName")).toString();
    bool result = args.value(QStringLiteral("default")).toBool();
    if (const HostSwitchSettings *switches = switchSettings())
        result = switches->querySwitch(name, result);
    context.result()["result"] = result;
}

void KPivraJsApi::querySwitchWithType(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "querySwitchWithType"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    const QString name = args.value(QStringLiteral("switchName")).toString();
    const QString type = args.value(QStringLiteral("switchType")).toString();
    bool result = args.value(QStringLiteral("default")).toBool();
    if (const HostSwitchSettings *switches = switchSettings())
        result = switches->querySwitchWithType(name, type, result);
    context.result()["result"] = result;
}

void KPivraJsApi::getBackupCenterWndProperty(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getBackupCenterWndProperty"))
        return;
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The host publishes the window as a plain pointer.
    const QVariant property = app->property("pBackupCenterWindow");
    void *pointer = property.canConvert<void *>() ? property.value<void *>() : nullptr;
    if (!pointer) {
        context.result()["callstatus"] = "error";
        context.result()["errormsg"] = "backupCenterWndProperty not found";
        return;
    }
    auto *window = static_cast<QWidget *>(pointer);
    QRect geometry;
    QMetaObject::invokeMethod(window, "getGeometry", Qt::DirectConnection, Q_RETURN_ARG(QRect, geometry));
    Json::Value result(Json::objectValue);
    writeRect(result, geometry);
    result["visible"] = window->isVisible();
    context.result()["result"] = result;
}

void KPivraJsApi::getUserVipType(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getUserVipType"))
        return;
    const ShellApplication *app = ShellApplication::instance();
    const HostCloudService *cloud = app ? app->cloudSvrProxy() : nullptr;
    const QStringList types = cloud ? cloud->getRawUserTypeList() : QStringList();
    if (types.isEmpty()) {
        context.result()["result"] = "error";
        return;
    }
    Json::Value result(Json::objectValue);
    result["member_ids"] = utf8(types.join(QLatin1Char(',')));
    context.result()["callstatus"] = "ok";
    context.result()["result"] = result;
}

void KPivraJsApi::getCurrentScreenIndex(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getCurrentScreenIndex"))
        return;
    LogStream("KPivraJsApi::getCurrentScreenIndex");
    const KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false));
    int index = 0;
    if (dialog) {
        LogStream("KPivraJsApi::getContainerScreenIndex");
        if (hasScreens()) {
            index = int(QGuiApplication::screens().indexOf(dialog->screen()));
            LogStream("KPivraJsApi::getContainerScreenIndex") << index;
        }
    }
    context.result()["index"] = index;
}

void KPivraJsApi::setWindowStaysState(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "setWindowStaysState"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    const int staysState = args.value(QStringLiteral("staysState"), 1).toInt();
    LogStream("KPivraJsApi::setWindowStaysState") << staysState;
    KPivraWebDialog *dialog = getWebDialogByParamsMap(args);
    if (!dialog)
        return;
    LogStream("KPivraJsApi::setWindowType") << staysState;
    bool known = false;
    const platform::ZOrder order = zOrderOf(staysState, &known);
    if (known) {
        dialog->winId(); // the native window, created now if the dialog was never shown
        platform::setWindowZOrder(dialog->windowHandle(), order);
    }
    LogStream("KPivraJsApi::setWindowType") << "success";
}

void KPivraJsApi::activateWindow(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "activateWindow"))
        return;
    LogStream("KPivraJsApi::activateWindow");
    KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false));
    if (!dialog)
        return;
    LogStream("KPivraJsApi::activateWindow");
    if (dialog->isMinimized())
        dialog->showNormal();
    dialog->raise();
    dialog->show();
    dialog->activateWindow();
    LogStream("KPivraJsApi::activateWindow") << "success";
}

void KPivraJsApi::getJoinPath(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getJoinPath"))
        return;
    const QString path = parseContextArgs(context, true).value(QStringLiteral("path")).toString();
    context.result()["result"] = utf8(QDir(joinPathBase()).filePath(path));
}

void KPivraJsApi::createDialog(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "createDialog"))
        return;
    LogStream("KPivraJsApi::createDialog") << "createDialog";
    const QVariantMap args = parseContextArgs(context, false);
    KPivraDialogRegistry *registry = KPivraDialogRegistry::current();
    if (!registry) {
        LogStream("KPivraJsApi::createDialog") << "createDialog fail";
        return;
    }
    LogStream("KPivraJsApi::createDialog") << "createDialog success";
    context.result()["id"] = utf8(registry->createWebDialog(args));
}

void KPivraJsApi::showDialog(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "showDialog"))
        return;
    LogStream("KPivraJsApi::showDialog") << "showDialog";
    if (KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false))) {
        LogStream("KPivraJsApi::showDialog") << "showDialog success";
        dialog->show();
    } else {
        LogStream("KPivraJsApi::showDialog") << "showDialog fail";
    }
}

void KPivraJsApi::hideDialog(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "hideDialog"))
        return;
    if (KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false))) {
        LogStream("KPivraJsApi::hideDialog") << "hideDialog success";
        dialog->hide();
    } else {
        LogStream("KPivraJsApi::hideDialog") << "hideDialog fail";
    }
}

void KPivraJsApi::addWatchCfxModule(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "addWatchCfxModule"))
        return;
    LogStream("KPivraJsApi::addWatchCfxModule");
    KPivraDialogRegistry *registry = KPivraDialogRegistry::current();
    if (!registry) {
        LogStream("KPivraJsApi::addWatchCfxModule") << "fail";
        context.result()["result"] = "instance fail";
        return;
    }
    const qint64 moduleId = parseContextArgs(context, false).value(QStringLiteral("moduleId"), 0).toInt();
    registry->addWatchCfxModule(moduleId);
    context.result()["result"] = "ok";
}

void KPivraJsApi::getCfxConfigurationData(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getCfxConfigurationData"))
        return;
    LogStream("KPivraJsApi::getCfxConfigurationData");
    const HostCfxCenter *center = HostCfxCenter::getInstance();
    if (!center) {
        LogStream("KPivraJsApi::getCfxConfigurationData") << "instance fail";
        context.result()["result"] = "instance error";
        return;
    }
    const QVariantMap args = parseContextArgs(context, false);
    const qint64 projectId = args.value(QStringLiteral("projectId"), 0).toInt();
    const qint64 moduleId = args.value(QStringLiteral("moduleId"), 0).toInt();
    const QSharedPointer<CfxNode> node = center->getData(projectId, moduleId);
    if (!node) {
        LogStream("KPivraJsApi::getCfxConfigurationData") << "data fail";
        context.result()["result"] = "data error";
        return;
    }
    LogStream("KPivraJsApi::getCfxConfigurationData") << "success";
    context.result()["result"] = "ok";
    context.result()["configuration"]
        = utf8(HostJsonHelper::convertQJsonToString(KCfxCombDataSolve::sovleCfxConfigurationData(node)));
}

void KPivraJsApi::addCfxFilter(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "addCfxFilter"))
        return;
    changeCfxFilters(context, "KPivraJsApi::addCfxFilter", true);
}

void KPivraJsApi::removeCfxFilter(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "removeCfxFilter"))
        return;
    changeCfxFilters(context, "KPivraJsApi::removeCfxFilter", false);
}

void KPivraJsApi::showGuideLoginPromptBar(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "showGuideLoginPromptBar"))
        return;
    const char *tag = "KPivraJsApi::showGuideLoginPromptBar";
    if (!guideLoginAllowed()) {
        LogStream(tag) << "the enableShowGuideLoginPromptBar in Registry is false";
        context.result()["result"] = "guide login is false";
        return;
    }
    const QString params = parseContextArgs(context, false).value(QStringLiteral("context")).toString();
    LogStream(tag) << "jsonParams:" << params;
    if (params.isEmpty()) {
        LogStream(tag) << "jsonParams is empty";
        context.result()["result"] = "params empty";
        return;
    }
    QString failure;
    const QSharedPointer<ShellServiceClient> client = guideLoginClient(&failure);
    if (!client) {
        LogStream(tag) << failure;
        context.result()["result"] = utf8(failure);
        return;
    }
    // The reply is not awaited: the host tells how the bar ended through its process host.
    const QByteArray text = params.toUtf8();
    const auto ignoreReply = [](const RpcResponse &) {};
    if (client->isConnected()) {
        client->requestGuideLoginPromptBar(text, ignoreReply);
    } else {
        // The client keeps the waiting request and drops it if it goes first.
        ShellServiceClient *pending = client.data();
        client->whenConnected([pending, text, ignoreReply] { pending->requestGuideLoginPromptBar(text, ignoreReply); });
    }
    context.result()["result"] = "ok";
}

void KPivraJsApi::showBubble(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "showBubble"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    QVariantHash bubble;
    for (auto it = args.constBegin(); it != args.constEnd(); ++it)
        bubble.insert(it.key(), it.value());
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream << QVariant(bubble);
    // No result: the page cannot tell whether an app-centre window took the bubble.
    platform::sendCopyData(QStringLiteral("{317997EE-152D-4B70-8116-5B6CE6C02A0C}"),
                           QStringLiteral("__KAPPCENTER_WINDOW__"), bubbleCopyDataTag, payload);
}

void KPivraJsApi::checkPluginCompatible(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "checkPluginCompatible"))
        return;
    LogStream("KPivraJsApi::checkPluginCompatible");
    const bool compatible = isPluginCompatible(QStringLiteral("kappcenter"));
    context.result()["result"] = compatible ? "ok" : "fail";
    context.result()["SupportKtoviOptimize"] = compatible;
}

void KPivraJsApi::getLoginConfigInfo(JsCallContext &context)
{
    if (!KPivraBridgeGate::admitted(this, context, "getLoginConfigInfo"))
        return;
    const ShellApplication *app = ShellApplication::instance();
    const HostCloudService *cloud = app ? app->cloudSvrProxy() : nullptr;
    const bool forceLogin = cloud && cloud->isEnableForceLogin();

    HostPluginSettings settings(QSettings::UserScope);
    for (const char *group : {"officespace", "loginwin", "new"})
        settings.beginGroup(QLatin1String(group));
    bool exists = true;
    for (const char *key : {"last_login_userid", "last_login_user_name", "last_login_type", "last_login_user_avatar"}) {
        if (settings.value(QLatin1String(key)).toString().isEmpty())
            exists = false;
    }

    context.result()["isLoginInfoExists"] = exists;
    context.result()["isForceLogin"] = forceLogin;
    context.result()["result"] = "ok";
}

void KPivraJsApi::onMsgArrive(const QStringList &msgList)
{
    notifyMsgToJs(msgList);
}

void KPivraJsApi::onHeartBeatTimeout()
{
    ++m_heartbeatMisses;
    LogStream("KPivraJsApi::onHeartBeatTimeout") << m_heartbeatMisses;
    if (m_heartbeatMisses <= 1)
        return;
    if (m_heartbeatTimer)
        m_heartbeatTimer->stop();
    LogStream("KPivraJsApi::onHeartBeatTimeout") << "about to close";
    if (m_dialog)
        m_dialog->close();
    postDialogCloseEvent(QStringLiteral("client"));
}

void KPivraJsApi::windowStateChanged(int oldState, int newState)
{
    LogStream("KPivraJsApi::windowStateChanged") << "new:" << newState << "old:" << oldState;
    sendEvent(QStringLiteral("event.kpivra.windowstatechange"), {{QStringLiteral("callstatus"), QStringLiteral("ok")},
                                                                 {QStringLiteral("oldState"), oldState},
                                                                 {QStringLiteral("newState"), newState}});
}

void KPivraJsApi::geometryChanged(int eventType)
{
    LogStream("KPivraJsApi::geometryChanged") << "event type:" << eventType;
    sendEvent(QStringLiteral("event.kpivra.geometrychange"),
              {{QStringLiteral("callstatus"), QStringLiteral("ok")}, {QStringLiteral("event"), eventType}});
}

void KPivraJsApi::onSwitchStateChanged()
{
    LogStream("KPivraJsApi::onSwitchStateChanged") << "onSwitchStateChanged";
    sendEvent(QStringLiteral("event.kpivra.switchstatechange"), {{QStringLiteral("callstatus"), QStringLiteral("ok")}});
}

void KPivraJsApi::onCfxConfigurationChange(qlonglong projectId, qlonglong childId)
{
    LogStream("KPivraJsApi::onCfxConfigurationChange");
    sendEvent(QStringLiteral("event.kpivra.cfxconfigurationchange"),
              {{QStringLiteral("callstatus"), QStringLiteral("ok")},
               {QStringLiteral("projectId"), QJsonValue(static_cast<qint64>(projectId))},
               {QStringLiteral("moduleId"), QJsonValue(static_cast<qint64>(childId))}});
}

void KPivraJsApi::onNotifyGeneralRecommendActionMsg(const QString &actionMsg)
{
    const QString name = QStringLiteral("event.kpivra.notifygeneralrecommendactionmsg");
    LogStream("KPivraJsApi::onNotifyGeneralRecommendActionMsg")
        << "broadcastEventToCurrentWebview " << name << ":" << actionMsg;
    sendEvent(name, {{QStringLiteral("callstatus"), QStringLiteral("ok")}, {QStringLiteral("acitonMsg"), actionMsg}});
}

void KPivraJsApi::onNotifyMouseLeave()
{
    LogStream("KPivraJsApi::onNotifyMouseLeave");
    sendEvent(QStringLiteral("event.kpivra.notifymouseleave"),
              {{QStringLiteral("callstatus"), QStringLiteral("ok")}, {QStringLiteral("mouseleave"), true}});
}

void KPivraJsApi::onNotifyGuideLoginFinished(const QString &action, const QString &reason)
{
    LogStream("KPivraJsApi::onNotifyGuideLoginFinished") << "action :" << action << "reason :" << reason;
    sendEvent(QStringLiteral("event.kpivra.loginbarclosereason"),
              {{QStringLiteral("action"), action}, {QStringLiteral("reason"), reason}});
}

KPivraWebDialog *KPivraJsApi::getWebDialogByParamsMap(const QVariantMap &params) const
{
    const QString id = params.value(QStringLiteral("id")).toString();
    LogStream("KPivraJsApi::getWebDialogByParamsMap") << "id" << id;
    if (id.isEmpty() && m_dialog) {
        LogStream("KPivraJsApi::getWebDialogByParamsMap") << "self";
        return m_dialog;
    }
    if (KPivraDialogRegistry *registry = KPivraDialogRegistry::current()) {
        LogStream("KPivraJsApi::getWebDialogByParamsMap") << "getWebDialog";
        return registry->getWebDialog(id);
    }
    LogStream("KPivraJsApi::getWebDialogByParamsMap") << "fail";
    return nullptr;
}

void KPivraJsApi::notifyMsgToJs(const QStringList &msgList)
{
    for (const QString &message : msgList) {
        LogStream("KPivraJsApi::notifyMsgToJs") << message;
        // The message is passed on as the object it holds; any other text as an empty object.
        sendEvent(QStringLiteral("event.kpivra.msgarrive"),
                  {{QStringLiteral("callstatus"), QStringLiteral("ok")},
                   {QStringLiteral("result"), QJsonDocument::fromJson(message.toUtf8()).object()}});
    }
    KPivraSession::postSampledEventIfRunning(QStringLiteral("ktovi_pivra_msgtojs"),
                     {{QStringLiteral("count"), QString::number(msgList.size())}});
}

void KPivraJsApi::sendEvent(const QString &name, const QJsonObject &payload)
{
    if (KPivraBridgeGate::mayHear(this, name))
        eventHandler()->broadcastEventToCurrentWebview(name, HostJsonHelper::convertQJsonToString(payload));
}
