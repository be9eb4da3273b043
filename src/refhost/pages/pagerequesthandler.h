#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// Answers one HTTP/1.x request for a file below a page root. Only GET and HEAD are served; the
// path is decoded once, segment by segment, normalised and confined to the root (symbolic
// links included). Every reply closes the connection.
class PageRequestHandler
{
public:
    // Heads (request line and header lines, up to the blank line) longer than this are refused.
    static constexpr int maxHeadSize = 8192;

    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent, not decoded
        HeaderList headers;

        // The value of a header (name case-insensitive); empty when it was not sent.
        QByteArray header(const QByteArray &name) const;
    };

    struct Reply
    {
        int status = 0;
        HeaderList headers;
        QByteArray body; // empty for HEAD

        QByteArray header(const QByteArray &name) const;
        // The bytes on the wire: status line, headers, blank line, body.
        QByteArray toBytes() const;
    };

    explicit PageRequestHandler(const QString &rootDir);

    QString rootDir() const;

    // Looks at what a client has sent so far. False while the head is incomplete and still
    // within maxHeadSize; otherwise true with the answer in *reply and, as far as it could be
    // read, the request in *request.
    bool handle(const QByteArray &received, Request *request, Reply *reply) const;

private:
    Reply serve(const Request &request) const;

    QString m_root; // absolute and clean, without a trailing slash
};

Q_DECLARE_METATYPE(PageRequestHandler::Request)
