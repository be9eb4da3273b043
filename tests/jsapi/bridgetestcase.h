#pragma once

#include "host/hostswitchsettings.h"
#include "testenvironment.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class KPivraWebDialog;
class PageServer;
class ShellMainWindow;

// Something the host does to the main window, the dialog or the switches.
using HostAction = std::function<void(ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *)>;
// What a query answers, given the main window.
using Answer = std::function<QJsonObject(ShellMainWindow *)>;

Q_DECLARE_METATYPE(HostAction)
Q_DECLARE_METATYPE(Answer)

namespace bridgetest {

QJsonObject object(const char *json);
// An answer that does not depend on the main window.
Answer fixed(const char *json);
// A page call's empty result.
inline const QJsonObject none;

} // namespace bridgetest

// The common ground of the bridge's tests, driven by real pages through the host runtime: a
// shown main window, a served test page, the host's log and data-collection events in files of
// the test, the scale factor 1.5 (so that a size or position that skipped the host's scaling
// shows), and a fresh controller for each test function. Qt Test finds the three slots below in
// every test class made from it.
class BridgeTestCase : public QObject
{
    Q_OBJECT
public:
    explicit BridgeTestCase(const QString &testName);
    ~BridgeTestCase() override;

private slots:
    // Fails when the page server could not start or the main window show.
    void initTestCase();
    void init();
    void cleanup();

protected:

    void clearOutputs();
    // A pop-up of the main window (or of `parent`) with the test page loaded and its bridge
    // ready; the registry does not know it.
    KPivraWebDialog *openDialog(QWidget *parent = nullptr);
    // A pop-up created through the registry, with its id.
    KPivraWebDialog *openRegistered(QString *id);
    QStringList records() const;
    // The records of that tag.
    QStringList recordsOf(const QString &tag) const;
    // The data-collection events of that name.
    QStringList eventsNamed(const QString &name) const;

    // A table of queries: each row a host action run first (setup), the page method called
    // from a dialog of the main window (callName) with its arguments (a JavaScript
    // expression) and the answer it must give.
    static void addQueryColumns();
    void checkQuery();

    TestEnvironment m_environment;
    const QString m_log;
    const QString m_telemetry;
    std::unique_ptr<PageServer> m_server;
    QString m_pageUrl;
    HostSwitchSettings m_switches;
    std::unique_ptr<ShellMainWindow> m_window;
    QList<QPointer<KPivraWebDialog>> m_dialogs;
};
