#pragma once

#include <QByteArray>
#include <QNetworkReply>

// What the web view reads in place of a network reply whose body has yet to pass its signature
// check. Status, headers, redirect target and the other reply attributes are taken over as the
// network reply reports them, and upload and download progress passed on, but for two things the
// web view must never act on, since no signature covers headers: a "Refresh" header, and a
// redirect to anything but http or https (the web view would load it without asking the
// manager). The body is kept back. Once the network reply has finished, bodyReceived() asks for
// the verdict: release() then adds the page policy to the headers, announces them
// (metaDataChanged()), and delivers the body, the network reply's error if it had one, and
// finished(); reject() ends the reply with ContentAccessDenied and no bytes at all. abort()
// cancels at any time before that.
class KPivraHeldReply : public QNetworkReply
{
    Q_OBJECT
public:
    // Takes `reply` over as its child. (A network access manager deletes all its replies'
    // descendants when it goes: it must delete its held replies first.)
    KPivraHeldReply(QNetworkReply *reply, QObject *parent);

    // The whole body once bodyReceived() has been emitted. A redirect has none: no one reads it.
    QByteArray heldBody() const;
    // Where the network reply redirects to, resolved against its URL, whether or not that is
    // passed on; empty when it does not redirect.
    QUrl redirectTarget() const;
    // The network reply's error, which the web view hears of only on release().
    NetworkError networkError() const;
    // Whether the body is all there and awaits its verdict.
    bool bodyComplete() const { return m_state == State::AwaitingVerdict; }
    // For a reply fetched before the web view asked: the request as the web view made it.
    void adoptRequest(const QNetworkRequest &request) { setRequest(request); }
    void release();
    void reject();

    void abort() override;
    qint64 bytesAvailable() const override;

signals:
    void bodyReceived();

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    enum class State { Receiving, AwaitingVerdict, Finished };

    void copyMetaData();
    void onNetworkMetaDataChanged();
    void onNetworkReadyRead();
    void onNetworkFinished();
    void finish(NetworkError code, const QString &errorString);

    QNetworkReply *const m_reply;
    QByteArray m_body;
    qint64 m_readOffset = 0;
    bool m_bodyReadable = false;
    State m_state = State::Receiving;
};
