#pragma once

#include "host/hostexport.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// One tab of a main window; its page is the sub page.
class HOSTSHELL_API ShellTab : public QObject
{
    Q_OBJECT
public:
    ShellTab(const QString &title, QWidget *subPage, QObject *parent);

    QString title() const;
    QWidget *subPage() const;

private:
    QString m_title;
    QPointer<QWidget> m_subPage;
};
