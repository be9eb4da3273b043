#pragma once

#include "host/hostexport.h"

#include "rpcresponse.h"

#include <QHash>
#include <QObject>
#include <QStringList>

// The host's cloud account service: what it knows about the signed-in user, and remote calls
// to the cloud behind it.
class HOSTRUNTIME_API HostCloudService : public QObject
{
    Q_OBJECT
public:
    explicit HostCloudService(QObject *parent = nullptr);
    ~HostCloudService() override;

    // The user's membership types as the service names them, in its order; empty when the user
    // has none.
    QStringList getRawUserTypeList() const;
    // What the service reports (the reference host has no account to ask).
    void setRawUserTypeList(const QStringList &types);

    bool isSignedIn() const;
    void setSignedIn(bool signedIn);

    // Whether the suite makes its users sign in before they work (off by default).
    bool isEnableForceLogin() const;
    void setEnableForceLogin(bool enable);

    // Starts the remote call `method` with `args` and returns its task id at once; every call
    // gets a new id. Once control is back in the event loop the service invokes the slot
    // `slotName` of `receiver` (bool ok, QString taskId, RpcResponse response) on the GUI
    // thread, unless the receiver is gone by then. Announced by asyncCallStarted.
    QString asyncCall(const QString &method, const QStringList &args, QObject *receiver, const QString &slotName);
    // How the remote side answers `method` from now on (the reference host has no cloud to
    // reach): ok and the reply. A method without an answer set fails with an empty reply.
    void setReply(const QString &method, bool ok, const RpcResponse &response = RpcResponse());

    // Brings up the host's sign-in; the reference host only announces it by signInRequested.
    void requestSignIn(int source, const QString &from, const QString &extra);

signals:
    void asyncCallStarted(const QString &taskId, const QString &method, const QStringList &args);
    void signInRequested(int source, const QString &from, const QString &extra);

private:
    QStringList m_rawUserTypes;
    bool m_signedIn = false;
    bool m_forceLogin = false;
    qint64 m_lastTaskId = 0;
    QHash<QString, bool> m_replyOk;
    QHash<QString, RpcResponse> m_replies;
};
