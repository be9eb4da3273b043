#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Turns Unix signals into a Qt signal on the GUI thread (through a self-pipe), so that they are
// handled in the event loop: a terminated shell still shuts down in order, and the run-time
// requests (SIGUSR1, SIGUSR2) reach the session. The previous handlers come back when it goes.
// One watcher per process.
class ProcessSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ProcessSignalWatcher(std::initializer_list<int> signalNumbers,
                                  QObject *parent = nullptr);
    ~ProcessSignalWatcher() override;

signals:
    void signalReceived(int signalNumber);

private:
    void readSignal();

    int m_readFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::vector<std::pair<int, struct sigaction>> m_previousActions;
};
