/*
 * Supplies the texts that call sites hand to LogStream as the head of a record. They are grouped
 * by the class part of the text, so that a method name shared by several classes can be a constant
 * in each group. LogStream::start writes the tag as Latin-1 with one blank after it, and only
 * while logging is on. Being inline constexpr, the arrays can be defined in a header that many
 * sources include.
 */
#pragma once

// The tags that head the plug-in's log records (LogStream, KPIVRA_LOG and the host log lines of
// the configuration-centre conversion). Their texts are fixed by what hosts and tests read in the
// log: many name another function than the one that writes them, as the records always have, so
// none of them changes with the code around it. A new record takes its tag from here. A record
// of a tag alone is LogStream{tag}: with parentheses the qualified name would declare a variable.
namespace logtags {

// The text has no class part, so the constant stands directly in logtags. Like the others it is an
// array that converts to the const char * LogStream takes, and it lives as long as the process.
inline constexpr char acceptHostMessage[] = "AcceptHostMessage";

namespace anonymousNamespace {
// The backquote and the apostrophe are ordinary characters of the text. The enclosing namespace
// has a name because call sites could not qualify a constant with an unnamed one.
inline constexpr char replaceHttpsScheme[] = "`anonymous-namespace'::replaceHttpsScheme";
} // namespace anonymousNamespace

namespace durableStorage {
// Heads the record that says defaults are used, followed by the key path and the problem. It
// appears once for each pair of key and problem, not once for each read.
inline constexpr char readRegistryKey[] = "DurableStorage::readRegistryKey";
// Heads a record only when the write failed: "not stored:" and then the error text from the
// platform layer. A successful write leaves no record, and the registry tag below works the same
// way.
inline constexpr char writeFile[] = "DurableStorage::writeFile";
inline constexpr char writeRegistryValues[] = "DurableStorage::writeRegistryValues";
} // namespace durableStorage

namespace kcfxCombDataSolve {
inline constexpr char convertCfxValueToJsonValue[] = "KCfxCombDataSolve::convertCfxValueToJsonValue";
inline constexpr char solveCfxValueMap[] = "KCfxCombDataSolve::solveCfxValueMap";
// Spelled "sovle" in both the constant and the text, unlike "solve" in the tag above, so a search
// of the log has to use this spelling.
inline constexpr char sovleCfxConfigurationData[] = "KCfxCombDataSolve::sovleCfxConfigurationData";
} // namespace kcfxCombDataSolve

namespace kpivra {
// The class name stands twice, as in the qualified name of a constructor. The constant differs
// from its namespace kpivra in letter case.
inline constexpr char KPivra[] = "KPivra::KPivra";
inline constexpr char addWatchCfxModule[] = "KPivra::addWatchCfxModule";
// Written by KPivraSession::canRequest once the timer has been started; before that the method
// returns without a record. Five seconds after an invalid request, with the default postponement,
// the record reads "KPivra::canRequest CanRequest(s): false 5000", the last item being
// milliseconds.
inline constexpr char canRequest[] = "KPivra::canRequest";
inline constexpr char clearWebDialogs[] = "KPivra::clearWebDialogs";
inline constexpr char createWebDialog[] = "KPivra::createWebDialog";
inline constexpr char getParentWebDialog[] = "KPivra::getParentWebDialog";
inline constexpr char getWebDialog[] = "KPivra::getWebDialog";
// Written by the call that makes the sampling decision, not by later ones. With a base of 1000 on
// a device that is not sampled it reads "KPivra::isNeedCollect probability 1000 need collect 0";
// the result shows as 0 or 1 because it is kept as an int.
inline constexpr char isNeedCollect[] = "KPivra::isNeedCollect";
inline constexpr char onFirstMainwindowShown[] = "KPivra::onFirstMainwindowShown";
inline constexpr char onMainWindowSplashFinished[] = "KPivra::onMainWindowSplashFinished";
inline constexpr char onMessageArrive[] = "KPivra::onMessageArrive";
inline constexpr char onNotifyGeneralRecommendActionMsg[] = "KPivra::onNotifyGeneralRecommendActionMsg";
inline constexpr char onNotifyGuideLoginFinished[] = "KPivra::onNotifyGuideLoginFinished";
inline constexpr char removeWebDialog[] = "KPivra::removeWebDialog";
// Marks in the log the moment the postponement timer starts; the elapsed times in later canRequest
// records count from here.
inline constexpr char resetInvalidReqResetElapsed[] = "KPivra::resetInvalidReqResetElapsed";
inline constexpr char sendOrvelLaunchEvent[] = "KPivra::sendOrvelLaunchEvent";
inline constexpr char showTips[] = "KPivra::showTips";
} // namespace kpivra

namespace kpivraBridgeGate {
inline constexpr char admits[] = "KPivraBridgeGate::admits";
inline constexpr char onFrameCreated[] = "KPivraBridgeGate::onFrameCreated";
} // namespace kpivraBridgeGate

namespace kpivraJsApi {
inline constexpr char aboutToReady[] = "KPivraJsApi::aboutToReady";
inline constexpr char activateWindow[] = "KPivraJsApi::activateWindow";
inline constexpr char addCfxFilter[] = "KPivraJsApi::addCfxFilter";
// The same method name exists in namespace kpivra, so the qualifier decides which class the record
// shows. Using-directives for both namespaces would make the bare name ambiguous.
inline constexpr char addWatchCfxModule[] = "KPivraJsApi::addWatchCfxModule";
inline constexpr char adjustPos[] = "KPivraJsApi::adjustPos";
inline constexpr char checkPluginCompatible[] = "KPivraJsApi::checkPluginCompatible";
inline constexpr char closeDialog[] = "KPivraJsApi::closeDialog";
inline constexpr char createDialog[] = "KPivraJsApi::createDialog";
inline constexpr char geometryChanged[] = "KPivraJsApi::geometryChanged";
inline constexpr char getAvatarGeometry[] = "KPivraJsApi::getAvatarGeometry";
inline constexpr char getCfxConfigurationData[] = "KPivraJsApi::getCfxConfigurationData";
inline constexpr char getContainerScreenIndex[] = "KPivraJsApi::getContainerScreenIndex";
inline constexpr char getCurrentScreenIndex[] = "KPivraJsApi::getCurrentScreenIndex";
inline constexpr char getCurrentTabType[] = "KPivraJsApi::getCurrentTabType";
inline constexpr char getCurrentWindowState[] = "KPivraJsApi::getCurrentWindowState";
inline constexpr char getLocalValue[] = "KPivraJsApi::getLocalValue";
inline constexpr char getWebDialogByParamsMap[] = "KPivraJsApi::getWebDialogByParamsMap";
inline constexpr char heartbeat[] = "KPivraJsApi::heartbeat";
inline constexpr char hideDialog[] = "KPivraJsApi::hideDialog";
inline constexpr char notifyMsgToJs[] = "KPivraJsApi::notifyMsgToJs";
inline constexpr char onCfxConfigurationChange[] = "KPivraJsApi::onCfxConfigurationChange";
inline constexpr char onHeartBeatTimeout[] = "KPivraJsApi::onHeartBeatTimeout";
inline constexpr char onMainwindowHide[] = "KPivraJsApi::onMainwindowHide";
// This method name and onNotifyGuideLoginFinished each occur under three classes, so a log search
// needs the class part to tell their records apart.
inline constexpr char onNotifyGeneralRecommendActionMsg[] = "KPivraJsApi::onNotifyGeneralRecommendActionMsg";
inline constexpr char onNotifyGuideLoginFinished[] = "KPivraJsApi::onNotifyGuideLoginFinished";
inline constexpr char onNotifyMouseLeave[] = "KPivraJsApi::onNotifyMouseLeave";
inline constexpr char onSwitchStateChanged[] = "KPivraJsApi::onSwitchStateChanged";
inline constexpr char onTabChanged[] = "KPivraJsApi::onTabChanged";
inline constexpr char regHeartbeatMonitor[] = "KPivraJsApi::regHeartbeatMonitor";
inline constexpr char removeCfxFilter[] = "KPivraJsApi::removeCfxFilter";
inline constexpr char setDialogVisible[] = "KPivraJsApi::setDialogVisible";
inline constexpr char setLocalValue[] = "KPivraJsApi::setLocalValue";
inline constexpr char setSize[] = "KPivraJsApi::setSize";
inline constexpr char setWindowStaysState[] = "KPivraJsApi::setWindowStaysState";
inline constexpr char setWindowType[] = "KPivraJsApi::setWindowType";
inline constexpr char showDialog[] = "KPivraJsApi::showDialog";
inline constexpr char showGuideLoginPromptBar[] = "KPivraJsApi::showGuideLoginPromptBar";
inline constexpr char windowStateChanged[] = "KPivraJsApi::windowStateChanged";
inline constexpr char writeLog[] = "KPivraJsApi::writeLog";
} // namespace kpivraJsApi

namespace kpivraNetworkAccessMgr {
inline constexpr char onRequestHandlerFinished[] = "KPivraNetworkAccessMgr::onRequestHandlerFinished";
} // namespace kpivraNetworkAccessMgr

namespace kpivraNotifier {
inline constexpr char run[] = "KPivraNotifier::run";
inline constexpr char stop[] = "KPivraNotifier::stop";
} // namespace kpivraNotifier

namespace kpivraRequestHtmlVerifier {
inline constexpr char verify[] = "KPivraRequestHtmlVerifier::verify";
} // namespace kpivraRequestHtmlVerifier

namespace kpivraRequestJsVerifier {
// Differs from the HTML verifier's tag only in the class part. Exchanging the two would still
// compile and would file records under the wrong verifier.
inline constexpr char verify[] = "KPivraRequestJsVerifier::verify";
} // namespace kpivraRequestJsVerifier

namespace kpivraWebDialog {
inline constexpr char leaveEvent[] = "KPivraWebDialog::leaveEvent";
inline constexpr char onCfxConfigurationChange[] = "KPivraWebDialog::onCfxConfigurationChange";
inline constexpr char onConsoleMessage[] = "KPivraWebDialog::onConsoleMessage";
inline constexpr char onCreatingApi[] = "KPivraWebDialog::onCreatingApi";
inline constexpr char onNotifyGeneralRecommendActionMsg[] = "KPivraWebDialog::onNotifyGeneralRecommendActionMsg";
inline constexpr char onNotifyGuideLoginFinished[] = "KPivraWebDialog::onNotifyGuideLoginFinished";
// Shares its method name with the network access manager's tag above, so the class part is what
// separates the two in the log.
inline constexpr char onRequestHandlerFinished[] = "KPivraWebDialog::onRequestHandlerFinished";
inline constexpr char setVisible[] = "KPivraWebDialog::setVisible";
} // namespace kpivraWebDialog

namespace ktoviOutbox {
inline constexpr char claim[] = "KToviOutbox::claim";
inline constexpr char keep[] = "KToviOutbox::keep";
inline constexpr char leftovers[] = "KToviOutbox::leftovers";
inline constexpr char sent[] = "KToviOutbox::sent";
} // namespace ktoviOutbox

namespace kwinSharedMemory {
inline constexpr char followGrowth[] = "KWinSharedMemory::followGrowth";
inline constexpr char keepViewBacked[] = "KWinSharedMemory::keepViewBacked";
// The namespace keeps this apart from the POSIX function open(); a using-directive in a source
// that also sees that function would make a bare open ambiguous.
inline constexpr char open[] = "KWinSharedMemory::open";
} // namespace kwinSharedMemory

} // namespace logtags
