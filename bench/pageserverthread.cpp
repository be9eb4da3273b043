/*
 * Runs a page server on its own thread, so pages are served while the calling thread is busy.
 * start() creates the server, moves it over and has it listen there; the destructor stops the
 * thread and waits.
 */
#include "pageserverthread.h"

#include "pages/pageserver.h"

#include <QFileInfo>

PageServerThread::~PageServerThread()
{
    // The server is deleted on its thread as the thread finishes.
    m_thread.quit();
    m_thread.wait();
}

bool PageServerThread::start(const QString &rootDir, QString *error)
{
    if (m_server) {
        *error = QStringLiteral("the page server is already started");
        return false;
    }
    m_server = new PageServer(rootDir);
    // With the server as context, the counters are raised on its thread.
    QObject::connect(m_server, &PageServer::requestServed, m_server,
                     [this](const PageRequestHandler::Request &, int status) {
                         ++m_served;
                         if (status != 200)
                             ++m_failed;
                     });
    m_server->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread.start();
    bool listening = false;
    // The thread must already be running, or this would block forever. Blocking also keeps the
    // captured locals alive and sets m_baseUrl before start() returns.
    QMetaObject::invokeMethod(
        m_server,
        [&] {
            listening = m_server->listen(0, error);
            m_baseUrl = m_server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

QUrl PageServerThread::url(const QString &path) const
{
    return QUrl(m_baseUrl.toString() + QLatin1Char('/') + path);
}

QString samplePagesDir()
{
    const QString signedPages = QStringLiteral(KPIVRA_BENCH_SIGNED_PAGES);
    return QFileInfo(signedPages).isDir() ? signedPages : QStringLiteral(KPIVRA_BENCH_SOURCE_PAGES);
}
