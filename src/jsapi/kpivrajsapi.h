#pragma once

#include "host/jsbridgeobject.h"
#include "jsapi/kpivrabridgegate.h"
#include "jsapi/kpivraheartbeat.h"

#include <QMap>
#include <QPointer>
#include <QStringList>

class JsCallContext;
class KPivraWebDialog;
class WebViewContainer;

// The bridge object of one pop-up page. Its public slots taking (JsCallContext &) are the
// page's methods, each reading the call's arguments, calling the typed function of its topic
// (KPivraPageDialogs, KPivraPageWindow, KPivraHostFacts, KPivraHostServices, KPivraHeartbeat)
// and writing the reply; the plain slots and functions after them turn host happenings into
// page events (KPivraPageEvents). It lives under the page's web view container and acts on its own dialog, or on a
// dialog of the controller's registry that a call names by "id".
class KPivraJsApi : public JsBridgeObject
{
    Q_OBJECT
public:
    KPivraJsApi(WebViewContainer *container, KPivraWebDialog *dialog);
    ~KPivraJsApi() override;

    void initHandlers() override;
    // What decides whether the page's calls run and whether it hears events.
    const KPivraBridgeGate &gate() const;
    // Lets isMethodExists find the methods of `object` under the namespace `ns` ("" for bare
    // names). Not owned; a deleted object drops out. Listing is separate from routing
    // (setHandler): a handler can serve calls without being listed.
    void registerNamespace(const QString &ns, QObject *object);

    // Connected to the dialog's signals; not slots, so that isMethodExists does not know them.
    void onMainwindowHide();
    void onTabChanged(const QString &newTabName, const QString &oldTabName);

public slots:
    void setSize(JsCallContext &context);
    void closeDialog(JsCallContext &context);
    void setDialogVisible(JsCallContext &context);
    void fetchInfoList(JsCallContext &context);
    void getOriginalTabType(JsCallContext &context);
    void getCurrentTabType(JsCallContext &context);
    void setLocalValue(JsCallContext &context);
    void getLocalValue(JsCallContext &context);
    void aboutToReady(JsCallContext &context);
    void getAvatarGeometry(JsCallContext &context);
    void adjustPos(JsCallContext &context);
    void regHeartbeatMonitor(JsCallContext &context);
    void heartbeat(JsCallContext &context);
    void getCurrentWindowState(JsCallContext &context);
    void writeLog(JsCallContext &context);
    void getMainWindowGeometry(JsCallContext &context);
    void isMethodExists(JsCallContext &context);
    void getRegistryValue(JsCallContext &context);
    void getScreenList(JsCallContext &context);
    void getPrimaryScreenIndex(JsCallContext &context);
    void querySwitch(JsCallContext &context);
    void querySwitchWithType(JsCallContext &context);
    void getBackupCenterWndProperty(JsCallContext &context);
    void getUserVipType(JsCallContext &context);
    void getCurrentScreenIndex(JsCallContext &context);
    void setWindowStaysState(JsCallContext &context);
    void activateWindow(JsCallContext &context);
    void getJoinPath(JsCallContext &context);
    void createDialog(JsCallContext &context);
    void showDialog(JsCallContext &context);
    void hideDialog(JsCallContext &context);
    void addWatchCfxModule(JsCallContext &context);
    void getCfxConfigurationData(JsCallContext &context);
    void addCfxFilter(JsCallContext &context);
    void removeCfxFilter(JsCallContext &context);
    void showGuideLoginPromptBar(JsCallContext &context);
    void showBubble(JsCallContext &context);
    void checkPluginCompatible(JsCallContext &context);
    void getLoginConfigInfo(JsCallContext &context);

    void onMsgArrive(const QStringList &msgList);
    void onHeartBeatTimeout();
    void windowStateChanged(int oldState, int newState);
    void geometryChanged(int eventType);
    void onSwitchStateChanged();
    void onCfxConfigurationChange(qlonglong projectId, qlonglong childId);
    void onNotifyGeneralRecommendActionMsg(const QString &actionMsg);
    void onNotifyMouseLeave();
    void onNotifyGuideLoginFinished(const QString &action, const QString &reason);

private:
    void notifyMsgToJs(const QStringList &msgList);
    void sendEvent(const QString &name, const QJsonObject &payload);

    // The base class keeps its address as the runner of results and events; it is not used
    // before the bridge is made.
    KPivraBridgeGate m_gate;
    QPointer<KPivraWebDialog> m_dialog;
    // Made from m_dialog, which comes first.
    KPivraHeartbeat m_heartbeat{m_dialog};
    // Objects whose methods isMethodExists knows, by namespace ("" is the bridge itself).
    QMap<QString, QPointer<QObject>> m_namespaces;
};
