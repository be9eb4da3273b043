#pragma once

#include "base/kpivrasettings.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellmainwindow.h"
#include "testenvironment.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

// The host that a test opens its pop-ups in: a shown main window, the host log and the event
// file in the test's own directory, and the settings as the test found them.
class HostFixture
{
public:
    explicit HostFixture(const QString &testName);

    // Points the host log and the events at this test's files, with a fixed installation id (it
    // is sampled with the default base 1000); makes the test's directory the current one, where
    // checked pages are copied while logging is on; shows the main window. For initTestCase():
    // a failure fails it.
    void start();
    // Puts the settings back, turns logging off and removes the log and event files.
    void reset();
    // Removes the log and event files, so that what follows is all they hold.
    void clearFiles();

    // A pop-up of the main window with the plug-in's bridge, on screen (not rendered off
    // screen, unless `offScreenWanted` and the registry allows it), loading `url`; it deletes
    // itself when its page check fails.
    QPointer<KPivraWebDialog> openDialog(const QUrl &url, bool offScreenWanted = false) const;

    ShellMainWindow *window() const { return m_window.get(); }
    const QString &logFile() const { return m_logFile; }
    const QString &eventFile() const { return m_eventFile; }

private:
    TestEnvironment m_environment;
    const QString m_logFile;
    const QString m_eventFile;
    const KPivraSettings m_defaults = KPivraSettings::current();
    std::unique_ptr<ShellMainWindow> m_window;
};
