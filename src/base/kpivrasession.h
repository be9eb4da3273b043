#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

// What the layers below the controller ask of the running plug-in. The controller is a
// session, and the current one while it is the process-wide controller; without one (before
// the host's first ordinary message and after its exit query) the plug-in's switches count as
// off, nothing is sampled and nothing is postponed.
class KPivraSession
{
public:
    // The process-wide controller's session, or null.
    static KPivraSession *current();
    // Only the replacement of the process-wide controller calls this.
    static void setCurrent(KPivraSession *session);

    // Settings shared with the dialogs and the network layer.
    static bool dialogTranslucent();
    static bool enableHttpCache();
    static bool enableVerify();
    static int maxCacheSize();
    static int pivrapb();

    // Whether this device posts data-collection events; decided once per process.
    bool isNeedCollect();
    // Posts a data-collection event that carries the sampling base ("pb"), when this device is
    // sampled; the IfRunning form posts nothing without a current session.
    void postSampledEvent(const QString &name, QHash<QString, QString> fields = {});
    static void postSampledEventIfRunning(const QString &name, const QHash<QString, QString> &fields = {});

    // False while the postponement after an invalid request runs.
    bool canRequest();
    void resetInvalidReqResetElapsed();
    // An invalid request (a rejected page, an https request) starts the current session's
    // postponement, unless it runs already.
    static void postponeNewRequests();

protected:
    KPivraSession() = default;
    ~KPivraSession() = default;

private:
    QElapsedTimer invalidRequestTimer; // started by the first invalid request
};
