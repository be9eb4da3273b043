#include "jsapi/kpivrajsapi.h"

#include "core/kpivra.h"
#include "core/logstream.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kpivraskarnapihandler.h"
#include "handlers/kpivrautilapihandler.h"
#include "host/hostapplication.h"
#include "host/hostcloudservice.h"
#include "host/hostdirs.h"
#include "host/hostjsonhelper.h"
#include "host/hoststyle.h"
#include "host/hostswitchsettings.h"
#include "host/hosttelemetry.h"
#include "host/jscallcontext.h"
#include "host/jseventbroadcaster.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginwidget.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"
#include "host/webviewcontainer.h"
#include "jsapi/kpivralocalvalues.h"
#include "platform/registry.h"
#include "platform/zorder.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int minHeartbeatInterval = 1000;
constexpr int maxHeartbeatInterval = 6000;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Posts one of the bridge's data-collection events, when this device is sampled.
void postCollectEvent(const QString &name, QHash<QString, QString> fields = {})
{
    KPivra *controller = KPivra::instance();
    if (!controller || !controller->isNeedCollect())
        return;
    fields.insert(QStringLiteral("pb"), QString::number(KPivra::pivrapb()));
    HostTelemetry::postGeneralEvent(name, fields, 0, 0, 1, true);
}

void postDialogCloseEvent(const QString &caller)
{
    postCollectEvent(QStringLiteral("ktovi_pivra_dialogclose"), {{QStringLiteral("caller"), caller}});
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
    const QVariantMap args = parseContextArgs(context, false);
    KPivraWebDialog *dialog = getWebDialogByParamsMap(args);
    if (!dialog) {
        LogStream("KPivraJsApi::setSize") << "fail";
        return;
    }
    const QSize size = HostStyle::dpiScaledSize(args.value(QStringLiteral("width")).toInt(),
                                                args.value(QStringLiteral("height")).toInt());
    LogStream("KPivraJsApi::setSize") << "w:" << size.width() << "h:" << size.height();
    dialog->setFixedSize(size);
}

void KPivraJsApi::closeDialog(JsCallContext &context)
{
    LogStream("KPivraJsApi::closeDialog");
    postDialogCloseEvent(QStringLiteral("js"));
    KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false));
    if (!dialog) {
        LogStream("KPivraJsApi::closeDialog") << "fail";
        return;
    }
    LogStream("KPivraJsApi::closeDialog") << "success";
    dialog->close();
    // A registered dialog is deleted right here, and with it perhaps this bridge: nothing of
    // this object is touched after the removal.
    if (KPivra *controller = KPivra::instance()) {
        controller->removeWebDialog(dialog);
        LogStream("KPivraJsApi::closeDialog") << "removeWebDialog success";
    } else {
        LogStream("KPivraJsApi::closeDialog") << "removeWebDialog fail";
    }
}

void KPivraJsApi::setDialogVisible(JsCallContext &context)
{
    LogStream("KPivraJsApi::setDialogVisible");
    QString status = QStringLiteral("fail");
    const QVariantMap args = parseContextArgs(context, false);
    if (KPivraWebDialog *dialog = getWebDialogByParamsMap(args)) {
        status = QStringLiteral("ok");
        const bool visible = args.value(QStringLiteral("visible")).toBool();
        LogStream("KPivraJsApi::setDialogVisible") << visible;
        // The dialog may refuse to show while its page is being verified; the page asks again.
        dialog->setVisible(visible);
        postCollectEvent(QStringLiteral("ktovi_pivra_setdialogvisible"),
                         {{QStringLiteral("visible"), visible ? QStringLiteral("true") : QStringLiteral("false")}});
    }
    LogStream("KPivraJsApi::setDialogVisible") << "result" << status;
    context.result()["callstatus"] = utf8(status);
}

void KPivraJsApi::getOriginalTabType(JsCallContext &context)
{
    if (m_dialog) {
        context.result()["tabType"] = utf8(m_dialog->originalTabType());
        context.result()["callstatus"] = "ok";
    } else {
        context.result()["callstatus"] = "fail";
    }
}

void KPivraJsApi::getCurrentTabType(JsCallContext &context)
{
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
    const QVariantMap args = parseContextArgs(context, true);
    const QByteArray key = args.value(QStringLiteral("key")).toByteArray();
    if (!KPivraLocalValues::setValue(key, args.value(QStringLiteral("value")).toByteArray())) {
        context.result()["callstatus"] = "error";
        return;
    }
    LogStream("KPivraJsApi::setLocalValue") << QString::fromUtf8(key);
    context.result()["callstatus"] = "ok";
}

void KPivraJsApi::getLocalValue(JsCallContext &context)
{
    const QByteArray key = parseContextArgs(context, true).value(QStringLiteral("key")).toByteArray();
    QByteArray plain;
    if (!KPivraLocalValues::value(key, &plain)) {
        context.result()["callstatus"] = "error";
        return;
    }
    // The text up to a zero byte, if the value holds one.
    context.result()["result"] = utf8(QString::fromUtf8(plain.constData()));
    context.result()["callstatus"] = "ok";
    LogStream("KPivraJsApi::getLocalValue") << QString::fromUtf8(key);
}

void KPivraJsApi::aboutToReady(JsCallContext &)
{
    LogStream("KPivraJsApi::aboutToReady");
    if (m_dialog)
        m_dialog->onJsReady();
}

void KPivraJsApi::getAvatarGeometry(JsCallContext &context)
{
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
    dialog->setFixedSize(HostStyle::dpiScaledSize(width, height));
    dialog->adjustGeometry(HostStyle::dpiScaledRect(QRect(x, y, width, height)));
    context.result()["callstatus"] = "ok";
}

void KPivraJsApi::regHeartbeatMonitor(JsCallContext &context)
{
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

void KPivraJsApi::heartbeat(JsCallContext &)
{
    LogStream("KPivraJsApi::heartbeat");
    m_heartbeatMisses = 0;
    if (m_heartbeatTimer)
        m_heartbeatTimer->start();
}

void KPivraJsApi::getCurrentWindowState(JsCallContext &context)
{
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
    LogStream("KPivraJsApi::writeLog") << parseContextArgs(context, true).value(QStringLiteral("info")).toString();
}

void KPivraJsApi::getMainWindowGeometry(JsCallContext &context)
{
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
    if (hasScreens())
        context.result()["index"] = int(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
}

void KPivraJsApi::querySwitch(JsCallContext &context)
{
    const QVariantMap args = parseContextArgs(context, true);
    const QString name = args.value(QStringLiteral("switchName")).toString();
    bool result = args.value(QStringLiteral("default")).toBool();
    if (const HostSwitchSettings *switches = switchSettings())
        result = switches->querySwitch(name, result);
    context.result()["result"] = result;
}

void KPivraJsApi::querySwitchWithType(JsCallContext &context)
{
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
    const QString path = parseContextArgs(context, true).value(QStringLiteral("path")).toString();
    context.result()["result"] = utf8(QDir(joinPathBase()).filePath(path));
}

void KPivraJsApi::createDialog(JsCallContext &context)
{
    LogStream("KPivraJsApi::createDialog") << "createDialog";
    const QVariantMap args = parseContextArgs(context, false);
    KPivra *controller = KPivra::instance();
    if (!controller) {
        LogStream("KPivraJsApi::createDialog") << "createDialog fail";
        return;
    }
    LogStream("KPivraJsApi::createDialog") << "createDialog success";
    context.result()["id"] = utf8(controller->createWebDialog(args));
}

void KPivraJsApi::showDialog(JsCallContext &context)
{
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
    if (KPivraWebDialog *dialog = getWebDialogByParamsMap(parseContextArgs(context, false))) {
        LogStream("KPivraJsApi::hideDialog") << "hideDialog success";
        dialog->hide();
    } else {
        LogStream("KPivraJsApi::hideDialog") << "hideDialog fail";
    }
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
    if (KPivra *controller = KPivra::instance()) {
        LogStream("KPivraJsApi::getWebDialogByParamsMap") << "getWebDialog";
        return controller->getWebDialog(id);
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
    postCollectEvent(QStringLiteral("ktovi_pivra_msgtojs"),
                     {{QStringLiteral("count"), QString::number(msgList.size())}});
}

void KPivraJsApi::sendEvent(const QString &name, const QJsonObject &payload)
{
    eventHandler()->broadcastEventToCurrentWebview(name, HostJsonHelper::convertQJsonToString(payload));
}
