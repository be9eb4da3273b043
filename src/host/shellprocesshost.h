#pragma once

#include <QObject>

// The process host: the link of this shell process to the suite's other processes.
class ShellProcessHost : public QObject
{
    Q_OBJECT
public:
    explicit ShellProcessHost(QObject *parent = nullptr);

signals:
    void notifyGuideLoginFinished(const QString &action, const QString &reason);
};
