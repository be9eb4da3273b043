/*
 * Answers calls by method name from replies kept in memory. setReply stores an ok flag and a
 * response under the method's name; asyncCall looks both up and posts them to a slot of the
 * receiver through the event loop. The sign-in flag, the user types and the force-login flag are
 * plain values that the setters replace without emitting a signal.
 */
#include "host/hostcloudservice.h"

#include <QMetaObject>
#include <QTimer>

HostCloudService::HostCloudService(QObject *parent)
    : QObject(parent)
{
}

HostCloudService::~HostCloudService() = default;

QStringList HostCloudService::getRawUserTypeList() const
{
    return m_rawUserTypes;
}

void HostCloudService::setRawUserTypeList(const QStringList &types)
{
    m_rawUserTypes = types;
}

bool HostCloudService::isSignedIn() const
{
    return m_signedIn;
}

void HostCloudService::setSignedIn(bool signedIn)
{
    m_signedIn = signedIn;
}

bool HostCloudService::isEnableForceLogin() const
{
    return m_forceLogin;
}

void HostCloudService::setEnableForceLogin(bool enable)
{
    m_forceLogin = enable;
}

QString HostCloudService::asyncCall(const QString &method, const QStringList &args, QObject *receiver,
                                    const QString &slotName)
{
    // The counter goes up first, so with it at 4 this call gets the id "5".
    const QString taskId = QString::number(++m_lastTaskId);
    emit asyncCallStarted(taskId, method, args);
    if (!receiver)
        return taskId;
    // Looked up now rather than when the timer fires, so a setReply made after this call returns
    // does not change its answer. A method with no stored reply reports ok as false with a default
    // response.
    const bool ok = m_replyOk.value(method, false);
    const RpcResponse response = m_replies.value(method);
    const QByteArray slot = slotName.toLatin1();
    // The receiver as context: a receiver deleted before the reply is not invoked.
    QTimer::singleShot(0, receiver, [receiver, slot, ok, taskId, response] {
        QMetaObject::invokeMethod(receiver, slot.constData(), Qt::DirectConnection, Q_ARG(bool, ok),
                                  Q_ARG(QString, taskId), Q_ARG(RpcResponse, response));
    });
    return taskId;
}

void HostCloudService::setReply(const QString &method, bool ok, const RpcResponse &response)
{
    m_replyOk.insert(method, ok);
    m_replies.insert(method, response);
}

void HostCloudService::requestSignIn(int source, const QString &from, const QString &extra)
{
    emit signInRequested(source, from, extra);
}
