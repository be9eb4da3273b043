/*
 * Plays the network's side of a QNetworkReply from memory: metadata, body bytes and the end of the
 * transfer each turn into the state and signals that a real reply would show. Received bytes
 * gather in m_data until a reader takes them through readData(). abort() ends the transfer by way
 * of finishWith(), and does nothing once the reply has finished.
 */
#include "fakereply.h"

#include <cstring>

FakeReply::FakeReply(const QUrl &url, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(QNetworkRequest(url));
    setUrl(url);
    setOperation(QNetworkAccessManager::GetOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void FakeReply::announce(int status, const QList<QPair<QByteArray, QByteArray>> &headers,
                         const QUrl &redirectTarget)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    for (const auto &header : headers)
        setRawHeader(header.first, header.second);
    if (redirectTarget.isValid())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, redirectTarget);
    emit metaDataChanged();
}

void FakeReply::receive(const QByteArray &bytes)
{
    m_data += bytes;
    emit readyRead();
}

void FakeReply::finishWith(NetworkError error)
{
    // The error is set before either signal goes out, so a slot on errorOccurred() or finished()
    // already finds error() in place.
    if (error != NoError) {
        setError(error, QStringLiteral("fake error"));
        emit errorOccurred(error);
    }
    setFinished(true);
    emit finished();
}

void FakeReply::abort()
{
    if (isFinished())
        return;
    m_aborted = true;
    finishWith(OperationCanceledError);
}

qint64 FakeReply::bytesAvailable() const
{
    return m_data.size() + QNetworkReply::bytesAvailable();
}

qint64 FakeReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, m_data.size());
    std::memcpy(data, m_data.constData(), static_cast<size_t>(count));
    // A short read leaves the rest: with 10 bytes held and a maxSize of 4, 4 are copied and 6 stay
    // for the next call.
    m_data.remove(0, static_cast<int>(count));
    return count;
}
