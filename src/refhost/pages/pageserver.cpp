#include "pages/pageserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

PageServer::PageServer(const QString &rootDir, QObject *parent)
    : QObject(parent)
    , m_handler(rootDir)
    , m_server(new QTcpServer(this))
{
    qRegisterMetaType<PageRequestHandler::Request>();
    connect(m_server, &QTcpServer::newConnection, this, &PageServer::acceptConnections);
}

bool PageServer::listen(quint16 port, QString *error)
{
    if (m_server->listen(QHostAddress::LocalHost, port))
        return true;
    *error = m_server->errorString();
    return false;
}

quint16 PageServer::port() const
{
    return m_server->serverPort();
}

QUrl PageServer::baseUrl() const
{
    if (!m_server->isListening())
        return QUrl();
    return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port()));
}

QString PageServer::rootDir() const
{
    return m_handler.rootDir();
}

void PageServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The socket keeps no more than a head can take; the handler refuses anything longer.
        socket->setReadBufferSize(PageRequestHandler::maxHeadSize + 1);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(connectionTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void PageServer::readRequest(QTcpSocket *socket)
{
    PageRequestHandler::Request request;
    PageRequestHandler::Reply reply;
    // Peeked, not read: the socket's buffer holds the request until it is complete.
    if (!m_handler.handle(socket->peek(PageRequestHandler::maxHeadSize + 1), &request, &reply))
        return;
    // Whatever else the client sends is dropped: unread data at close would reset the
    // connection before the client has read the reply.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->setReadBufferSize(0);
    socket->readAll();
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    socket->write(reply.toBytes());
    socket->disconnectFromHost();
    emit requestServed(request, reply.status);
}
