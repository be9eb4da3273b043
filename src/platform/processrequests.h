#pragma once

#include <QObject>
#include <QString>

namespace platform {

// What a process can be asked from outside while it runs.
enum class ProcessRequest {
    Stop,              // end in order (POSIX: SIGTERM, SIGINT; Windows: Ctrl+C, Ctrl+Break, closing the console)
    LoadGrowthLibrary, // POSIX: SIGUSR1; Windows has no counterpart
    ToggleForeground,  // POSIX: SIGUSR2; Windows has no counterpart
};

// Turns those outside requests into a Qt signal on the thread that made the watcher, so that
// they are handled in the event loop: a stopped process still shuts down in order. The
// previous handlers come back when it goes. One watcher per process.
class ProcessRequestWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ProcessRequestWatcher(QObject *parent = nullptr);
    ~ProcessRequestWatcher() override;

signals:
    // `origin` names what carried the request, for the log ("SIGUSR1", "Ctrl+C").
    void requested(platform::ProcessRequest request, const QString &origin);

private:
    struct Backend;
    Backend *m_backend = nullptr;
};

} // namespace platform
