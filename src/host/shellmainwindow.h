#pragma once

#include "host/hostexport.h"

#include <QWidget>

class ShellTabBar;
class ShellCentralArea;
class ShellHeaderBar;

// A main window of the shell: header bar (with the account avatar), tab bar, central area.
class HOSTSHELL_API ShellMainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ShellMainWindow(QWidget *parent = nullptr);
    ~ShellMainWindow() override;

    ShellTabBar *tabBar() const;
    ShellCentralArea *centralArea() const;
    ShellHeaderBar *headerBar() const;

    // Opens a tab whose page is a widget of the given type name; it becomes the current tab.
    void addTab(const QString &title, const QString &widgetType);
    // Puts a bar (taken over) at the top of the central area, above the pages.
    void addCentralAreaBar(QWidget *bar);

    // Ends the start-up splash: emits mainWindowSplashFinished() once.
    void finishSplash();

signals:
    void mainWindowSplashFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    ShellHeaderBar *m_headerBar;
    ShellTabBar *m_tabBar;
    ShellCentralArea *m_centralArea;
    bool m_splashFinished = false;
};
