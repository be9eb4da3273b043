#pragma once

#include <QObject>

class ShellBrowserWidget;

// Announces the browser that a createShellBrowserWidget() call made.
class ShellBrowserCreator : public QObject
{
    Q_OBJECT
public:
    explicit ShellBrowserCreator(QObject *parent = nullptr);

signals:
    void createSucceeded(ShellBrowserWidget *browser);
};
