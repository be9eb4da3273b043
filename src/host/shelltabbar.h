#pragma once

#include "host/hostexport.h"

#include <QList>
#include <QWidget>

class ShellTab;
class QTabBar;

// The tab bar of a main window.
class HOSTSHELL_API ShellTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit ShellTabBar(QWidget *parent = nullptr);

    ShellTab *currentTab() const;
    // The tab that was current before the current one, or null.
    ShellTab *lastCurrentTab() const;
    QList<ShellTab *> tabs() const;

    ShellTab *addTab(const QString &title, QWidget *subPage);
    void setCurrentTab(ShellTab *tab);

signals:
    void currentTabChanged(ShellTab *tab);

private:
    QTabBar *m_bar;
    QList<ShellTab *> m_tabs;
    ShellTab *m_current = nullptr;
    ShellTab *m_last = nullptr;
};
