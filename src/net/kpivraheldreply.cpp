/*
 * Buffers the whole body of a wrapped network reply and plays it back to the reader once a verdict
 * has been given. The network slots fill m_body and copy the metadata during Receiving; the end of
 * the network reply moves the state to AwaitingVerdict, the only one in which release() and
 * reject() act. These two and abort() lead to finish(), which sets Finished. readData() hands out
 * bytes of m_body only after release() has set m_bodyReadable.
 */
#include "net/kpivraheldreply.h"

#include "net/pagepolicy.h"

#include <QPointer>

#include <cstring>

namespace {

// The attributes that a network reply reports about itself.
const QNetworkRequest::Attribute replyAttributes[] = {
    QNetworkRequest::HttpStatusCodeAttribute,
    QNetworkRequest::HttpReasonPhraseAttribute,
    QNetworkRequest::RedirectionTargetAttribute,
    QNetworkRequest::ConnectionEncryptedAttribute,
    QNetworkRequest::SourceIsFromCacheAttribute,
    QNetworkRequest::HttpPipeliningWasUsedAttribute,
    QNetworkRequest::SpdyWasUsedAttribute,
    QNetworkRequest::Http2WasUsedAttribute,
    QNetworkRequest::OriginalContentLengthAttribute,
};

bool isRefreshHeader(const QByteArray &name)
{
    return name.compare("Refresh", Qt::CaseInsensitive) == 0;
}

bool isHttpScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

KPivraHeldReply::KPivraHeldReply(QNetworkReply *reply, QObject *parent)
    : QNetworkReply(parent)
    , m_reply(reply)
{
    reply->setParent(this);
    setRequest(reply->request());
    setOperation(reply->operation());
    setUrl(reply->url());
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    connect(reply, &QNetworkReply::metaDataChanged, this, &KPivraHeldReply::onNetworkMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &KPivraHeldReply::onNetworkReadyRead);
    connect(reply, &QNetworkReply::finished, this, &KPivraHeldReply::onNetworkFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
}

QByteArray KPivraHeldReply::heldBody() const
{
    return m_body;
}

QUrl KPivraHeldReply::redirectTarget() const
{
    const QVariant target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    return target.isValid() ? m_reply->url().resolved(target.toUrl()) : QUrl();
}

QNetworkReply::NetworkError KPivraHeldReply::networkError() const
{
    return m_reply->error();
}

void KPivraHeldReply::release()
{
    if (m_state != State::AwaitingVerdict)
        return;
    const QPointer<KPivraHeldReply> self(this);
    // Set before the signals, so that a slot reading during metaDataChanged() already finds the
    // bytes.
    m_bodyReadable = true;
    // The web view reads the headers once, at the first announcement: they go out with the
    // body, and with the policy that this body allows.
    setRawHeader(pagepolicy::headerName, pagepolicy::forPage(m_body));
    emit metaDataChanged();
    if (!self || m_state == State::Finished)
        return;
    if (!m_body.isEmpty()) {
        emit readyRead();
        // The reader may have aborted or deleted the reply meanwhile.
        if (!self || m_state == State::Finished)
            return;
    }
    // An error does not hold the body back: an HTTP 404 page that passed its check is offered
    // first, and the error follows.
    finish(m_reply->error(), m_reply->errorString());
}

void KPivraHeldReply::reject()
{
    if (m_state != State::AwaitingVerdict)
        return;
    m_body.clear();
    finish(ContentAccessDenied, tr("The content is not signed as it must be"));
}

void KPivraHeldReply::abort()
{
    if (m_state == State::Finished)
        return;
    // The network reply's own cancellation must not count as its end.
    m_reply->disconnect(this);
    m_reply->abort();
    m_body.clear();
    QNetworkReply::close();
    finish(OperationCanceledError, tr("Operation canceled"));
}

qint64 KPivraHeldReply::bytesAvailable() const
{
    const qint64 held = m_bodyReadable ? m_body.size() - m_readOffset : 0;
    return held + QNetworkReply::bytesAvailable();
}

qint64 KPivraHeldReply::readData(char *data, qint64 maxSize)
{
    // QIODevice calls readData(data, 0) when a read was served from its own buffer or asked for
    // nothing; the web view reads with a null buffer of size 0 when it has no room. No bytes
    // are wanted then, and data may be null.
    if (maxSize <= 0)
        return 0;
    const qint64 available = m_bodyReadable ? m_body.size() - m_readOffset : 0;
    // 0 tells the reader that more may come, -1 that the end is reached; a drained body gives -1
    // only once finish() has set the state.
    if (available == 0)
        return m_state == State::Finished ? -1 : 0;
    // With 10 bytes held, 4 of them already read and maxSize 4, available is 6 and count is 4; the
    // next call finds 2 left.
    const qint64 count = qMin(available, maxSize);
    std::memcpy(data, m_body.constData() + m_readOffset, static_cast<size_t>(count));
    m_readOffset += count;
    return count;
}

void KPivraHeldReply::copyMetaData()
{
    setUrl(m_reply->url());
    const QUrl target = redirectTarget();
    const bool passTarget = target.isEmpty() || isHttpScheme(target);
    const QList<RawHeaderPair> headers = m_reply->rawHeaderPairs();
    for (const RawHeaderPair &header : headers) {
        if (isRefreshHeader(header.first))
            continue;
        if (!passTarget && header.first.compare("Location", Qt::CaseInsensitive) == 0)
            continue;
        setRawHeader(header.first, header.second);
    }
    for (const QNetworkRequest::Attribute attribute : replyAttributes) {
        if (!passTarget && attribute == QNetworkRequest::RedirectionTargetAttribute)
            continue;
        const QVariant value = m_reply->attribute(attribute);
        if (value.isValid())
            setAttribute(attribute, value);
    }
}

void KPivraHeldReply::onNetworkMetaDataChanged()
{
    copyMetaData(); // announced in release()
}

void KPivraHeldReply::onNetworkReadyRead()
{
    m_body += m_reply->readAll();
}

void KPivraHeldReply::onNetworkFinished()
{
    // A second pass picks up what the network reply set after its last metaDataChanged(), or
    // without emitting one; values copied before are just overwritten.
    copyMetaData();
    m_body += m_reply->readAll();
    // Asks the network reply, not this one, so that a redirect whose target copyMetaData()
    // withheld loses its body too.
    if (m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        m_body.clear();
    // Set before the signal, since a receiver may call release() or reject() straight from its
    // slot, and both return at once in any other state.
    m_state = State::AwaitingVerdict;
    emit bodyReceived();
}

void KPivraHeldReply::finish(NetworkError code, const QString &errorString)
{
    // Set first: a slot that calls abort() during one of the signals below then returns at once,
    // and errors are not reported twice.
    m_state = State::Finished;
    if (code != NoError) {
        setError(code, errorString);
        emit errorOccurred(code);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        emit error(code);
        QT_WARNING_POP
    }
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}
