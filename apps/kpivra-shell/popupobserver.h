#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ShellBrowserWidget;
class QWidget;

// Watches the browsers the shell makes and the windows that hold them (the pop-ups), for page
// authors: writes the pages' console messages to the host log (and to standard error), writes
// a picture whenever a pop-up shows or a page finishes loading, and closes the pop-ups on
// request.
class PopupObserver : public QObject
{
    Q_OBJECT
public:
    explicit PopupObserver(QWidget *mainWindow, QObject *parent = nullptr);

    // Console messages go to the host log and standard error from now on.
    void reportConsole();
    // Pictures go into this directory from now on (made when missing).
    void writeScreenshotsTo(const QString &dir);

    // The pop-ups that exist now.
    QList<QWidget *> popups() const;
    // Closes every pop-up; `done` runs once all of them are gone (at once when there is none).
    void closePopups(const std::function<void()> &done);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchBrowser(ShellBrowserWidget *browser);
    void writeScreenshot(const QString &occasion);

    QWidget *m_mainWindow;
    QList<QPointer<ShellBrowserWidget>> m_browsers;
    bool m_reportConsole = false;
    QString m_screenshotDir;
    int m_screenshots = 0;
};
