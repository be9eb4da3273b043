/*
 * Plays a scripted HTTP server over plain sockets. setAnswer() and its shorthands fill a table by
 * target; onReadyRead() gathers a connection's bytes until a request head is complete, records it,
 * then looks up and writes the answer. The connection is closed after that, except for a silent
 * answer, which leaves it open. Everything is driven by signals, so nothing is answered while the
 * thread's event loop stands still.
 */
#include "httpfixture.h"

#include <QTcpServer>
#include <QTcpSocket>

QByteArray HttpFixture::Request::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

HttpFixture::HttpFixture(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpFixture::onNewConnection);
}

HttpFixture::~HttpFixture() = default;

bool HttpFixture::listen()
{
    // No port is named, so the system picks a free one; url() is of use only after this has
    // succeeded.
    return m_server->listen(QHostAddress::LocalHost);
}

QUrl HttpFixture::url(const QByteArray &target) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()) + QString::fromLatin1(target));
}

void HttpFixture::setAnswer(const QByteArray &target, const Answer &answer)
{
    m_answers.insert(target, answer);
}

void HttpFixture::setPixel(const QByteArray &target)
{
    setContent(target, "image/png", pixel());
}

void HttpFixture::setTrace(const QByteArray &target)
{
    Answer answer;
    answer.status = 204;
    setAnswer(target, answer);
}

QByteArray HttpFixture::pixel()
{
    static const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d494844520000000100000001080600"
                                                      "00001f15c4890000000b49444154789c6360000200000500017a5e"
                                                      "ab3f0000000049454e44ae426082");
    return png;
}

void HttpFixture::setContent(const QByteArray &target, const QByteArray &contentType,
                             const QByteArray &body, const Headers &extraHeaders)
{
    Answer answer;
    if (!contentType.isEmpty())
        answer.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    answer.headers += extraHeaders;
    answer.body = body;
    setAnswer(target, answer);
}

QList<HttpFixture::Request> HttpFixture::requests() const
{
    return m_requests;
}

QList<QByteArray> HttpFixture::targets() const
{
    QList<QByteArray> targets;
    for (const Request &request : m_requests)
        targets.append(request.target);
    return targets;
}

void HttpFixture::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The buffer goes with its socket: the key is a bare pointer, and a later socket at
            // the same address would inherit old bytes.
            m_received.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpFixture::onReadyRead(QTcpSocket *socket)
{
    QByteArray &received = m_received[socket];
    received += socket->readAll();
    const int headEnd = received.indexOf("\r\n\r\n");
    // The head may come in several pieces; until its blank line is there, the bytes wait in
    // m_received.
    if (headEnd < 0)
        return;

    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    received.clear();
    Request request;
    // "GET /offer HTTP/1.1" gives "/offer" as item 1; value() makes a malformed line an empty
    // target instead of an assertion.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    m_requests.append(request);
    // Emitted before the lookup, so a directly connected slot can still set the answer to this
    // very request.
    emit requestReceived(request.target);

    Answer answer;
    answer.status = 404;
    answer = m_answers.value(request.target, answer);
    if (answer.silent)
        return;
    if (!answer.raw.isEmpty()) {
        socket->write(answer.raw);
        // The socket closes only once the bytes written above have gone out.
        socket->disconnectFromHost();
        return;
    }
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + " Canned\r\n";
    for (const auto &header : qAsConst(answer.headers))
        bytes += header.first + ": " + header.second + "\r\n";
    QByteArray body = answer.body;
    if (answer.gzip) {
        // Compressed before the framing below, so that Content-Length and chunk sizes count the
        // encoded bytes.
        body = gzip(body);
        bytes += "Content-Encoding: gzip\r\n";
    }
    if (answer.chunked) {
        bytes += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Uneven chunks, so that a boundary falls anywhere.
        for (int at = 0, size = 1; at < body.size(); at += size, size = size * 3 + 7) {
            // Sizes grow 1, 10, 37, 118; a 20-byte body goes as 1, 10 and 9 bytes, mid() cutting
            // the last one short.
            const QByteArray chunk = body.mid(at, size);
            bytes += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        bytes += "0\r\n\r\n";
    } else {
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        bytes += body;
    }
    socket->write(bytes);
    socket->disconnectFromHost();
}

QByteArray HttpFixture::gzip(const QByteArray &data)
{
    // qCompress gives a 4-byte length, a 2-byte zlib header, the deflate stream and a 4-byte
    // checksum; gzip wants its own header, the same stream, the CRC-32 and the length.
    const QByteArray zlib = qCompress(data, 9);
    const QByteArray deflate = zlib.mid(6, zlib.size() - 10);
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // Without the cast, a byte above 0x7f could be sign-extended where char is signed and
        // spoil the upper bits.
        crc ^= quint8(byte);
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    QByteArray out = QByteArray::fromHex("1f8b0800000000000003") + deflate;
    const quint32 size = quint32(data.size());
    // Both go lowest byte first, the checksum before the length: a length of 300 (0x12c) becomes
    // 2c 01 00 00.
    for (const quint32 value : {crc, size}) {
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char((value >> shift) & 0xff));
    }
    return out;
}
