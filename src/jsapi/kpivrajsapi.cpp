#include "jsapi/kpivrajsapi.h"

#include "base/kpivraswitches.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "dialog/kpivrawebdialog.h"
#include "handlers/kpivraskarnapihandler.h"
#include "handlers/kpivrautilapihandler.h"
#include "host/hostswitchsettings.h"
#include "host/jscallcontext.h"
#include "host/webviewcontainer.h"
#include "jsapi/kpivrahostfacts.h"
#include "jsapi/kpivrahostservices.h"
#include "jsapi/kpivrapagedialogs.h"
#include "jsapi/kpivrapageevents.h"
#include "jsapi/kpivrapagewindow.h"

#include <QMetaMethod>
#include <QScreen>

namespace {

// Json::Value takes std::string, and toStdString encodes as UTF-8, so text outside Latin-1
// survives the way to the page.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing "id" gives an empty string, which is passed on as it is; the helper that receives it
// decides which dialog that stands for.
QString dialogId(const QVariantMap &args)
{
    return args.value(QStringLiteral("id")).toString();
}

// Whether `object` has a method of that call name: any method of its meta-object, inherited
// ones included, named "ns.name" (or the bare name in the empty namespace), letter case
// counting.
bool checkMethodInNamespace(const QString &method, const QString &ns, const QObject *object)
{
    // An empty name is refused at once, without walking the meta-object.
    if (method.isEmpty())
        return false;
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QString name = QString::fromLatin1(meta->method(i).name());
        // The two-string arg() fills both places in one pass, so a percent sign inside the
        // namespace is not taken for another placeholder. Namespace "skarnjsapi" and method "foo"
        // give "skarnjsapi.foo".
        const QString candidate = ns.isEmpty() ? name : QStringLiteral("%1.%2").arg(ns, name);
        if (candidate == method)
            return true;
    }
    return false;
}

// Sets just these four members and leaves the others in `result` alone, so a caller can add its
// status or further fields before or after.
void writeRect(Json::Value &result, const QRect &rect)
{
    result["x"] = rect.x();
    result["y"] = rect.y();
    result["width"] = rect.width();
    result["height"] = rect.height();
}

} // namespace

KPivraJsApi::KPivraJsApi(WebViewContainer *container, KPivraWebDialog *dialog)
    : JsBridgeObject(container, &m_gate)
    , m_gate(container)
    , m_dialog(dialog)
{
    // Only a pop-up's page whose loads pass the plug-in's network access is watched and
    // served; any other is refused everything.
    m_gate.watch(dialog ? dialog->webPage() : nullptr, dialog ? dialog->requestHandler() : nullptr);
    // The switches whose changes the page hears.
    if (HostSwitchSettings *switches = KPivraSwitches::settings())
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
    auto *skarn = new KPivraSkarnApiHandler(this, m_gate);
    setHandler(QStringLiteral("skarnjsapi"), skarn);
    registerNamespace(QStringLiteral("skarnjsapi"), skarn);
    // Routed but not listed: isMethodExists does not know this namespace.
    setHandler(QStringLiteral("kpivra.util"), new KPivraUtilApiHandler(this, m_gate));
    JsBridgeObject::initHandlers();
    registerNamespace(QString(), this);
}

const KPivraBridgeGate &KPivraJsApi::gate() const
{
    return m_gate;
}

void KPivraJsApi::registerNamespace(const QString &ns, QObject *object)
{
    // A second registration under the same namespace replaces the first.
    m_namespaces.insert(ns, object);
}

void KPivraJsApi::onMainwindowHide()
{
    LogStream{logtags::kpivraJsApi::onMainwindowHide};
    sendEvent(QStringLiteral("event.kpivra.mainwindowhide"), {{QStringLiteral("callstatus"), QStringLiteral("ok")}});
}

void KPivraJsApi::onTabChanged(const QString &newTabName, const QString &oldTabName)
{
    LogStream(logtags::kpivraJsApi::onTabChanged) << newTabName << oldTabName;
    sendEvent(QStringLiteral("event.kpivra.tabchange"), {{QStringLiteral("callstatus"), QStringLiteral("ok")},
                                                         {QStringLiteral("newTabName"), newTabName},
                                                         {QStringLiteral("oldTabName"), oldTabName}});
}

void KPivraJsApi::setSize(JsCallContext &context)
{
    if (!m_gate.admit(context, "setSize"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    KPivraPageDialogs(m_dialog).resize(dialogId(args), QSize(args.value(QStringLiteral("width")).toInt(),
                                                             args.value(QStringLiteral("height")).toInt()));
}

void KPivraJsApi::closeDialog(JsCallContext &context)
{
    if (!m_gate.admit(context, "closeDialog"))
        return;
    KPivraPageDialogs(m_dialog).close(dialogId(parseContextArgs(context, false)));
}

void KPivraJsApi::setDialogVisible(JsCallContext &context)
{
    if (!m_gate.admit(context, "setDialogVisible"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    const bool found = KPivraPageDialogs(m_dialog).setVisible(dialogId(args), args.value(QStringLiteral("visible")).toBool());
    context.result()["callstatus"] = found ? "ok" : "fail";
}

void KPivraJsApi::fetchInfoList(JsCallContext &context)
{
    if (!m_gate.admit(context, "fetchInfoList"))
        return;
    const std::optional<QStringList> infos = KPivraPageDialogs(m_dialog).infoList();
    if (!infos) {
        context.result()["callstatus"] = "fail";
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const QString &info : *infos) {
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
    if (!m_gate.admit(context, "getOriginalTabType"))
        return;
    if (const std::optional<QString> type = KPivraPageDialogs(m_dialog).originalTabType()) {
        context.result()["tabType"] = utf8(*type);
        context.result()["callstatus"] = "ok";
    } else {
        context.result()["callstatus"] = "fail";
    }
}

void KPivraJsApi::getCurrentTabType(JsCallContext &context)
{
    if (!m_gate.admit(context, "getCurrentTabType"))
        return;
    if (const std::optional<QString> type = KPivraPageWindow::currentTabType())
        context.result()["tabType"] = utf8(*type);
}

void KPivraJsApi::setLocalValue(JsCallContext &context)
{
    if (!m_gate.admit(context, "setLocalValue"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    const KPivraLocalValues::SetResult result = KPivraHostFacts::setLocalValue(
        args.value(QStringLiteral("key")).toByteArray(), args.value(QStringLiteral("value")).toByteArray());
    context.result()["callstatus"] = result == KPivraLocalValues::SetResult::Stored ? "ok" : "error";
    // A page can tell a store that failed from a value it may not store.
    if (result == KPivraLocalValues::SetResult::NotStored)
        context.result()["errormsg"] = "not stored";
}

void KPivraJsApi::getLocalValue(JsCallContext &context)
{
    if (!m_gate.admit(context, "getLocalValue"))
        return;
    const QByteArray key = parseContextArgs(context, true).value(QStringLiteral("key")).toByteArray();
    const std::optional<QString> value = KPivraHostFacts::localValue(key);
    if (!value) {
        context.result()["callstatus"] = "error";
        return;
    }
    context.result()["result"] = utf8(*value);
    context.result()["callstatus"] = "ok";
}

void KPivraJsApi::aboutToReady(JsCallContext &context)
{
    if (!m_gate.admit(context, "aboutToReady"))
        return;
    KPivraPageDialogs(m_dialog).markReady();
}

void KPivraJsApi::getAvatarGeometry(JsCallContext &context)
{
    if (!m_gate.admit(context, "getAvatarGeometry"))
        return;
    const std::optional<QRect> rect = KPivraPageWindow(m_dialog).avatarGeometry(dialogId(parseContextArgs(context, false)));
    if (rect)
        writeRect(context.result(), *rect);
    context.result()["callstatus"] = rect ? "ok" : "error";
}

void KPivraJsApi::adjustPos(JsCallContext &context)
{
    if (!m_gate.admit(context, "adjustPos"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    const QRect rect(args.value(QStringLiteral("x")).toInt(), args.value(QStringLiteral("y")).toInt(),
                     args.value(QStringLiteral("width")).toInt(), args.value(QStringLiteral("height")).toInt());
    context.result()["callstatus"] = KPivraPageWindow(m_dialog).adjust(dialogId(args), rect) ? "ok" : "error";
}

void KPivraJsApi::regHeartbeatMonitor(JsCallContext &context)
{
    if (!m_gate.admit(context, "regHeartbeatMonitor"))
        return;
    const QString requested = parseContextArgs(context, true).value(QStringLiteral("interval"), QStringLiteral("0")).toString();
    m_heartbeat.watch(KPivraHeartbeat::boundedInterval(requested));
}

void KPivraJsApi::heartbeat(JsCallContext &context)
{
    if (!m_gate.admit(context, "heartbeat"))
        return;
    m_heartbeat.beat();
}

void KPivraJsApi::getCurrentWindowState(JsCallContext &context)
{
    if (!m_gate.admit(context, "getCurrentWindowState"))
        return;
    if (const std::optional<int> state = KPivraPageWindow(m_dialog).windowState(dialogId(parseContextArgs(context, false))))
        context.result()["state"] = *state;
    else
        context.result()["callstatus"] = "error";
}

void KPivraJsApi::writeLog(JsCallContext &context)
{
    if (!m_gate.admit(context, "writeLog"))
        return;
    KPIVRA_LOG(logtags::kpivraJsApi::writeLog) << parseContextArgs(context, true).value(QStringLiteral("info")).toString();
}

void KPivraJsApi::getMainWindowGeometry(JsCallContext &context)
{
    if (!m_gate.admit(context, "getMainWindowGeometry"))
        return;
    const std::optional<KPivraPageWindow::MainWindowGeometry> geometry = KPivraPageWindow(m_dialog).mainWindowGeometry();
    if (!geometry)
        return;
    Json::Value &result = context.result();
    writeRect(result, geometry->geometry);
    result["max_width"] = geometry->maximum.width();
    result["max_height"] = geometry->maximum.height();
    result["min_width"] = geometry->minimum.width();
    result["min_height"] = geometry->minimum.height();
    result["dpi"] = geometry->scale;
    result["callstatus"] = "ok";
}

void KPivraJsApi::isMethodExists(JsCallContext &context)
{
    if (!m_gate.admit(context, "isMethodExists"))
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
    if (!m_gate.admit(context, "getRegistryValue"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    if (const std::optional<QString> value = KPivraHostFacts::registryValue(
            args.value(QStringLiteral("filename")).toString(), args.value(QStringLiteral("key")).toString(),
            args.value(QStringLiteral("defaltval")).toString()))
        context.result()["value"] = utf8(*value);
    else
        context.result()["errormsg"] = "params error";
}

void KPivraJsApi::getScreenList(JsCallContext &context)
{
    if (!m_gate.admit(context, "getScreenList"))
        return;
    const std::optional<QList<QScreen *>> screens = KPivraPageWindow::screens();
    if (!screens)
        return;
    Json::Value list(Json::objectValue);
    for (int i = 0; i < screens->size(); ++i) {
        const QRect geometry = screens->at(i)->geometry();
        list[utf8(QString::number(i))] = utf8(QStringLiteral("(%1,%2)").arg(geometry.width()).arg(geometry.height()));
    }
    context.result()["screenlist"] = list;
}

void KPivraJsApi::getPrimaryScreenIndex(JsCallContext &context)
{
    if (!m_gate.admit(context, "getPrimaryScreenIndex"))
        return;
    if (const std::optional<int> index = KPivraPageWindow::primaryScreenIndex())
        context.result()["index"] = *index;
}

void KPivraJsApi::querySwitch(JsCallContext &context)
{
    if (!m_gate.admit(context, "querySwitch"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    context.result()["result"] = KPivraSwitches::query(args.value(QStringLiteral("switchName")).toString(),
                                                              args.value(QStringLiteral("default")).toBool());
}

void KPivraJsApi::querySwitchWithType(JsCallContext &context)
{
    if (!m_gate.admit(context, "querySwitchWithType"))
        return;
    const QVariantMap args = parseContextArgs(context, true);
    context.result()["result"] = KPivraSwitches::queryWithType(args.value(QStringLiteral("switchName")).toString(),
                                                                      args.value(QStringLiteral("switchType")).toString(),
                                                                      args.value(QStringLiteral("default")).toBool());
}

void KPivraJsApi::getBackupCenterWndProperty(JsCallContext &context)
{
    if (!m_gate.admit(context, "getBackupCenterWndProperty"))
        return;
    const std::optional<KPivraHostFacts::BackupCenterWindow> window = KPivraHostFacts::backupCenterWindow();
    if (!window)
        return;
    if (!window->published) {
        context.result()["callstatus"] = "error";
        context.result()["errormsg"] = "backupCenterWndProperty not found";
        return;
    }
    Json::Value result(Json::objectValue);
    writeRect(result, window->geometry);
    result["visible"] = window->visible;
    context.result()["result"] = result;
}

void KPivraJsApi::getUserVipType(JsCallContext &context)
{
    if (!m_gate.admit(context, "getUserVipType"))
        return;
    const QStringList types = KPivraHostFacts::userVipTypes();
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
    if (!m_gate.admit(context, "getCurrentScreenIndex"))
        return;
    context.result()["index"] = KPivraPageWindow(m_dialog).screenIndex(dialogId(parseContextArgs(context, false)));
}

void KPivraJsApi::setWindowStaysState(JsCallContext &context)
{
    if (!m_gate.admit(context, "setWindowStaysState"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    KPivraPageWindow(m_dialog).setStaysState(dialogId(args), args.value(QStringLiteral("staysState"), 1).toInt());
}

void KPivraJsApi::activateWindow(JsCallContext &context)
{
    if (!m_gate.admit(context, "activateWindow"))
        return;
    KPivraPageWindow(m_dialog).activate(dialogId(parseContextArgs(context, false)));
}

void KPivraJsApi::getJoinPath(JsCallContext &context)
{
    if (!m_gate.admit(context, "getJoinPath"))
        return;
    const QString path = parseContextArgs(context, true).value(QStringLiteral("path")).toString();
    context.result()["result"] = utf8(KPivraHostFacts::joinPath(path));
}

void KPivraJsApi::createDialog(JsCallContext &context)
{
    if (!m_gate.admit(context, "createDialog"))
        return;
    if (const std::optional<QString> id = KPivraPageDialogs(m_dialog).create(parseContextArgs(context, false)))
        context.result()["id"] = utf8(*id);
}

void KPivraJsApi::showDialog(JsCallContext &context)
{
    if (!m_gate.admit(context, "showDialog"))
        return;
    KPivraPageDialogs(m_dialog).show(dialogId(parseContextArgs(context, false)));
}

void KPivraJsApi::hideDialog(JsCallContext &context)
{
    if (!m_gate.admit(context, "hideDialog"))
        return;
    KPivraPageDialogs(m_dialog).hide(dialogId(parseContextArgs(context, false)));
}

void KPivraJsApi::addWatchCfxModule(JsCallContext &context)
{
    if (!m_gate.admit(context, "addWatchCfxModule"))
        return;
    const qint64 moduleId = parseContextArgs(context, false).value(QStringLiteral("moduleId"), 0).toInt();
    context.result()["result"] = KPivraHostServices::watchCfxModule(moduleId) ? "ok" : "instance fail";
}

void KPivraJsApi::getCfxConfigurationData(JsCallContext &context)
{
    if (!m_gate.admit(context, "getCfxConfigurationData"))
        return;
    const QVariantMap args = parseContextArgs(context, false);
    const KPivraHostServices::CfxData data = KPivraHostServices::cfxConfiguration(
        args.value(QStringLiteral("projectId"), 0).toInt(), args.value(QStringLiteral("moduleId"), 0).toInt());
    context.result()["result"] = data.result;
    if (data.configuration)
        context.result()["configuration"] = utf8(*data.configuration);
}

void KPivraJsApi::addCfxFilter(JsCallContext &context)
{
    if (!m_gate.admit(context, "addCfxFilter"))
        return;
    const QVariantMap filters = parseContextArgs(context, false).value(QStringLiteral("filters")).toMap();
    context.result()["result"] = KPivraHostServices::addCfxFilters(filters);
}

void KPivraJsApi::removeCfxFilter(JsCallContext &context)
{
    if (!m_gate.admit(context, "removeCfxFilter"))
        return;
    const QVariantMap filters = parseContextArgs(context, false).value(QStringLiteral("filters")).toMap();
    context.result()["result"] = KPivraHostServices::removeCfxFilters(filters);
}

void KPivraJsApi::showGuideLoginPromptBar(JsCallContext &context)
{
    if (!m_gate.admit(context, "showGuideLoginPromptBar"))
        return;
    const QString params = parseContextArgs(context, false).value(QStringLiteral("context")).toString();
    context.result()["result"] = KPivraHostServices::showGuideLoginPromptBar(params);
}

void KPivraJsApi::showBubble(JsCallContext &context)
{
    if (!m_gate.admit(context, "showBubble"))
        return;
    // No result: the page cannot tell whether an app-centre window took the bubble.
    KPivraHostServices::showBubble(parseContextArgs(context, true));
}

void KPivraJsApi::checkPluginCompatible(JsCallContext &context)
{
    if (!m_gate.admit(context, "checkPluginCompatible"))
        return;
    const bool compatible = KPivraHostServices::isAppCentreCompatible();
    context.result()["result"] = compatible ? "ok" : "fail";
    context.result()["SupportKtoviOptimize"] = compatible;
}

void KPivraJsApi::getLoginConfigInfo(JsCallContext &context)
{
    if (!m_gate.admit(context, "getLoginConfigInfo"))
        return;
    const KPivraHostServices::LoginConfig config = KPivraHostServices::loginConfig();
    context.result()["isLoginInfoExists"] = config.loginInfoExists;
    context.result()["isForceLogin"] = config.forceLogin;
    context.result()["result"] = "ok";
}

// Receives the dialog's messagesForPage signal and passes the list on whole, without an event name
// of its own.
void KPivraJsApi::onMsgArrive(const QStringList &msgList)
{
    notifyMsgToJs(msgList);
}

void KPivraJsApi::onHeartBeatTimeout()
{
    // The miss is only recorded with m_heartbeat, and no event goes to the page from here.
    m_heartbeat.miss();
}

void KPivraJsApi::windowStateChanged(int oldState, int newState)
{
    LogStream(logtags::kpivraJsApi::windowStateChanged) << "new:" << newState << "old:" << oldState;
    sendEvent(QStringLiteral("event.kpivra.windowstatechange"), {{QStringLiteral("callstatus"), QStringLiteral("ok")},
                                                                 {QStringLiteral("oldState"), oldState},
                                                                 {QStringLiteral("newState"), newState}});
}

void KPivraJsApi::geometryChanged(int eventType)
{
    LogStream(logtags::kpivraJsApi::geometryChanged) << "event type:" << eventType;
    sendEvent(QStringLiteral("event.kpivra.geometrychange"),
              {{QStringLiteral("callstatus"), QStringLiteral("ok")}, {QStringLiteral("event"), eventType}});
}

void KPivraJsApi::onSwitchStateChanged()
{
    LogStream(logtags::kpivraJsApi::onSwitchStateChanged) << "onSwitchStateChanged";
    sendEvent(QStringLiteral("event.kpivra.switchstatechange"), {{QStringLiteral("callstatus"), QStringLiteral("ok")}});
}

void KPivraJsApi::onCfxConfigurationChange(qlonglong projectId, qlonglong childId)
{
    LogStream{logtags::kpivraJsApi::onCfxConfigurationChange};
    sendEvent(QStringLiteral("event.kpivra.cfxconfigurationchange"),
              {{QStringLiteral("callstatus"), QStringLiteral("ok")},
               {QStringLiteral("projectId"), QJsonValue(static_cast<qint64>(projectId))},
               {QStringLiteral("moduleId"), QJsonValue(static_cast<qint64>(childId))}});
}

void KPivraJsApi::onNotifyGeneralRecommendActionMsg(const QString &actionMsg)
{
    const QString name = QStringLiteral("event.kpivra.notifygeneralrecommendactionmsg");
    LogStream(logtags::kpivraJsApi::onNotifyGeneralRecommendActionMsg)
        << "broadcastEventToCurrentWebview " << name << ":" << actionMsg;
    sendEvent(name, {{QStringLiteral("callstatus"), QStringLiteral("ok")}, {QStringLiteral("acitonMsg"), actionMsg}});
}

void KPivraJsApi::onNotifyMouseLeave()
{
    LogStream{logtags::kpivraJsApi::onNotifyMouseLeave};
    sendEvent(QStringLiteral("event.kpivra.notifymouseleave"),
              {{QStringLiteral("callstatus"), QStringLiteral("ok")}, {QStringLiteral("mouseleave"), true}});
}

void KPivraJsApi::onNotifyGuideLoginFinished(const QString &action, const QString &reason)
{
    LogStream(logtags::kpivraJsApi::onNotifyGuideLoginFinished) << "action :" << action << "reason :" << reason;
    sendEvent(QStringLiteral("event.kpivra.loginbarclosereason"),
              {{QStringLiteral("action"), action}, {QStringLiteral("reason"), reason}});
}

void KPivraJsApi::notifyMsgToJs(const QStringList &msgList)
{
    // Messages take their own route through KPivraPageEvents instead of going through sendEvent
    // with a name and payload.
    KPivraPageEvents(this).deliverMessages(msgList);
}

// The named events of this class all leave through here, which makes it the one place to change
// how they are sent.
void KPivraJsApi::sendEvent(const QString &name, const QJsonObject &payload)
{
    KPivraPageEvents(this).send(name, payload);
}
