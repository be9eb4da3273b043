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
    if (headEnd < 0)
        return;

    const QList<QByteArray> lines = received.left(headEnd).split('\n');
    received.clear();
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    m_requests.append(request);
    emit requestReceived(request.target);

    Answer answer;
    answer.status = 404;
    answer = m_answers.value(request.target, answer);
    if (answer.silent)
        return;
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + " Canned\r\n";
    for (const auto &header : qAsConst(answer.headers))
        bytes += header.first + ": " + header.second + "\r\n";
    bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    bytes += answer.body;
    socket->write(bytes);
    socket->disconnectFromHost();
}
