#pragma once

#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>

class PageServer;

// The reference host's page server on a thread of its own, so that it keeps serving while
// the bench's main thread is blocked (waiting for a child process, or timing a load).
class PageServerThread
{
public:
    PageServerThread() = default;
    ~PageServerThread();
    PageServerThread(const PageServerThread &) = delete;
    PageServerThread &operator=(const PageServerThread &) = delete;

    // Serves `rootDir` on a free port of 127.0.0.1; false with the reason in *error.
    bool start(const QString &rootDir, QString *error);
    // "http://127.0.0.1:PORT/" + path.
    QUrl url(const QString &path) const;
    // Replies queued so far, and those among them that were not 200.
    int served() const { return m_served; }
    int failed() const { return m_failed; }

private:
    QThread m_thread;
    PageServer *m_server = nullptr;
    QUrl m_baseUrl;
    std::atomic<int> m_served{0};
    std::atomic<int> m_failed{0};
};

// The sample pages: the build's signed copy when it has one, else the sources.
QString samplePagesDir();
