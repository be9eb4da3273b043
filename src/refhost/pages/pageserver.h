#pragma once

#include "pages/pagerequesthandler.h"

#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// Serves the files below a page root over HTTP on 127.0.0.1, one request per connection, on
// the thread it lives in. A connection that has not sent its request within
// connectionTimeoutMs, or has not taken its reply by then, is dropped.
class PageServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int connectionTimeoutMs = 10000;

    explicit PageServer(const QString &rootDir, QObject *parent = nullptr);

    // Starts listening; port 0 takes any free one. False with the reason in *error.
    bool listen(quint16 port, QString *error);
    quint16 port() const;
    // "http://127.0.0.1:PORT" while listening.
    QUrl baseUrl() const;
    QString rootDir() const;

signals:
    // A reply has been queued for sending.
    void requestServed(const PageRequestHandler::Request &request, int status);

private:
    void acceptConnections();
    void readRequest(QTcpSocket *socket);

    PageRequestHandler m_handler;
    QTcpServer *m_server;
};
