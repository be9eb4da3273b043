#pragma once

#include "host/hostexport.h"

#include <QObject>

class ShellBrowserWidget;

// Announces the browser that a createShellBrowserWidget() call made.
class HOSTSHELL_API ShellBrowserCreator : public QObject
{
    Q_OBJECT
public:
    explicit ShellBrowserCreator(QObject *parent = nullptr);

signals:
    void createSucceeded(ShellBrowserWidget *browser);
};
