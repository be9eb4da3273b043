#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A scripted HTTP server on 127.0.0.1: each request target (path and query, as sent) has a
// canned answer, any status, headers and body, or any bytes at all; anything else is a 404. It
// records the requests it gets, with their headers.
class HttpFixture : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Answer
    {
        int status = 200;
        Headers headers;
        QByteArray body;
        bool silent = false; // take the request and never answer
        bool gzip = false;    // the body goes gzip-encoded, with "Content-Encoding: gzip"
        bool chunked = false; // the body goes in chunks, without a Content-Length
        // When not empty, the whole answer as it goes on the wire, in place of all the above.
        QByteArray raw;
    };

    // data in the gzip format.
    static QByteArray gzip(const QByteArray &data);

    struct Request
    {
        QByteArray target;
        Headers headers;
        // The value of a header, name compared without regard to case; null when not sent.
        QByteArray header(const QByteArray &name) const;
    };

    explicit HttpFixture(QObject *parent = nullptr);
    ~HttpFixture() override;

    bool listen();
    QUrl url(const QByteArray &target) const;

    void setAnswer(const QByteArray &target, const Answer &answer);
    // A 200 answer with the given Content-Type (none when empty).
    void setContent(const QByteArray &target, const QByteArray &contentType, const QByteArray &body,
                    const Headers &extraHeaders = {});
    // A 200 answer with a one-pixel PNG image, which passes as an image wherever it is asked for.
    void setPixel(const QByteArray &target);
    // The bytes of that image.
    static QByteArray pixel();
    // A 204 answer without a body: a request that only leaves a trace on the server, which a
    // checked pop-up lets through (an empty answer holds nothing to show or run).
    void setTrace(const QByteArray &target);

    QList<Request> requests() const;
    QList<QByteArray> targets() const;

signals:
    void requestReceived(const QByteArray &target);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer *m_server;
    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket *, QByteArray> m_received;
    QList<Request> m_requests;
};
