/*
 * Builds the host around the bridge tests once per test class and renews the controller for each
 * test function. Log and telemetry go to files in the test's temporary directory, which
 * clearOutputs() deletes and the record and event readers filter. Both ways of opening a pop-up
 * note it in m_dialogs, from which cleanup() deletes it. A table-driven test fills the columns of
 * addQueryColumns() and lets checkQuery() run each row.
 */
#include "bridgetestcase.h"

#include "base/kpivrasettings.h"
#include "controllerfixture.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostapplication.h"
#include "host/hostlog.h"
#include "host/hoststyle.h"
#include "host/hosttelemetry.h"
#include "host/shellapplication.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"
#include "pagecall.h"
#include "pages/pageserver.h"
#include "platform/registry.h"
#include "popuppage.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace controllerfixture;

namespace bridgetest {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

Answer fixed(const char *json)
{
    // Parsed once and captured by value, so the answer does not depend on the text's lifetime.
    const QJsonObject answer = object(json);
    return [answer](ShellMainWindow *) { return answer; };
}

} // namespace bridgetest

// The environment is declared first because both paths lie in its directory.
BridgeTestCase::BridgeTestCase(const QString &testName)
    : m_environment(testName)
    , m_log(m_environment.tempPath(QStringLiteral("host.log")))
    , m_telemetry(m_environment.tempPath(QStringLiteral("telemetry.jsonl")))
{
}

// Defined here, where the types that the unique_ptr members delete are complete.
BridgeTestCase::~BridgeTestCase() = default;

void BridgeTestCase::initTestCase()
{
    HostLog::setLogFile(m_log);
    HostTelemetry::setEventFile(m_telemetry);
    // Sampled with the default base 1000.
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    HostStyle::setScaleFactor(1.5);
    HostApplication::instance()->setSwitchSettings(&m_switches);

    QString error;
    m_server = pagecall::serveLoadMarkedPage(m_environment.tempPath(QStringLiteral("pages")), "<body style='margin: 0'><p>bridge test</p>",
                                             &m_pageUrl, &error);
    QVERIFY2(m_server, qPrintable(error));

    m_window = std::make_unique<ShellMainWindow>();
    m_window->setGeometry(140, 90, 900, 600);
    m_window->show();
    QVERIFY2(QTest::qWaitForWindowExposed(m_window.get()), "the main window was not shown");
}

void BridgeTestCase::init()
{
    platform::openRegistryKey(KPivraSettings::registryKeyPath() + QStringLiteral("\\local"))->clear();
    // The test pages are not signed.
    writeSettings({{QStringLiteral("needLog"), true}, {QStringLiteral("enableVerify"), 0}});
    newController();
    // Comes last, so that what starting the controller wrote does not count as the test's own
    // output.
    clearOutputs();
}

void BridgeTestCase::cleanup()
{
    removeController();
    // A dialog that has already gone is a null pointer here, and deleting null does nothing.
    for (const QPointer<KPivraWebDialog> &dialog : qAsConst(m_dialogs))
        delete dialog.data();
    m_dialogs.clear();
    // From here on, what a test may have changed in the window and the host is put back, as both
    // live on into the next test function.
    m_window->showNormal();
    QTRY_VERIFY(m_window->isVisible());
    m_window->headerBar()->setAvatarVisible(true);
    HostApplication::instance()->setSwitchSettings(&m_switches);
    // Setting an invalid QVariant removes the dynamic property.
    qApp->setProperty("pBackupCenterWindow", QVariant());
    ShellApplication::instance()->setCloudSvrProxy(nullptr);
}

void BridgeTestCase::clearOutputs()
{
    QFile::remove(m_log);
    QFile::remove(m_telemetry);
}

KPivraWebDialog *BridgeTestCase::openDialog(QWidget *parent)
{
    auto *dialog = new KPivraWebDialog(parent ? parent : m_window.get());
    // Noted before it is opened, so that cleanup() also deletes a dialog whose page did not load.
    m_dialogs << dialog;
    return popuppage::open(dialog, m_pageUrl) ? dialog : nullptr;
}

KPivraWebDialog *BridgeTestCase::openRegistered(QString *id)
{
    *id = KPivra::instance()->dialogRegistry().createWebDialog({{QStringLiteral("url"), m_pageUrl},
                                               {QStringLiteral("isShow"), false},
                                               {QStringLiteral("isModal"), false},
                                               {QStringLiteral("useOffScreenRendering"), false}});
    KPivraWebDialog *dialog = KPivra::instance()->dialogRegistry().getWebDialog(*id);
    m_dialogs << dialog;
    return dialog && popuppage::waitForBridge(dialog) ? dialog : nullptr;
}

QStringList BridgeTestCase::records() const
{
    return controllerfixture::records(m_log);
}

QStringList BridgeTestCase::recordsOf(const QString &tag) const
{
    // The tag must be followed by a space: "KPivraJsApi::writeLog" takes "KPivraJsApi::writeLog
    // ATTACK" but not a longer name that begins the same way. Escaping keeps special characters in
    // the tag literal.
    return records().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(tag) + QLatin1Char(' ')));
}

QStringList BridgeTestCase::eventsNamed(const QString &name) const
{
    // An event without details ends right after its name: "open" takes "open" and "open x" but not
    // "opened". The name itself is read as a regular expression.
    return events(m_telemetry).filter(QRegularExpression(QLatin1Char('^') + name + QLatin1String("( |$)")));
}

void BridgeTestCase::addQueryColumns()
{
    QTest::addColumn<HostAction>("setup");
    QTest::addColumn<QString>("callName");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<Answer>("answer");
}

void BridgeTestCase::checkQuery()
{
    QFETCH(HostAction, setup);
    QFETCH(QString, callName);
    QFETCH(QString, arguments);
    QFETCH(Answer, answer);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // Runs once the page is loaded, so the query has to report the state as it is now. The
    // expected answer is worked out from the window after this step too.
    setup(m_window.get(), dialog, &m_switches);
    QCOMPARE(popuppage::call(dialog, callName, arguments), answer(m_window.get()));
}
