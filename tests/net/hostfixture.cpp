/*
 * Sets up the host around a test's pop-ups: start() comes first, since the main window that
 * openDialog() gives its dialogs as parent exists only from then on. The constructor merely works
 * out the two file paths.
 */
#include "hostfixture.h"

#include "base/logstream.h"
#include "core/kpivra.h"
#include "host/hostlog.h"
#include "host/hosttelemetry.h"

#include <QDir>
#include <QFile>
#include <QtTest>

HostFixture::HostFixture(const QString &testName)
    : m_environment(testName)
    , m_logFile(m_environment.tempPath(QStringLiteral("host.log")))
    , m_eventFile(m_environment.tempPath(QStringLiteral("events.jsonl")))
{
}

void HostFixture::start()
{
    HostLog::setLogFile(m_logFile);
    HostTelemetry::setEventFile(m_eventFile);
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // A failed QVERIFY returns at once, so no window is made and window() stays null.
    QVERIFY(QDir::setCurrent(m_environment.tempPath(QString())));
    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void HostFixture::reset()
{
    KPivraSettings::current() = m_defaults;
    LogStream::setLogEnabled(false);
    clearFiles();
}

QPointer<KPivraWebDialog> HostFixture::openDialog(const QUrl &url, bool offScreenWanted) const
{
    QPointer<KPivraWebDialog> dialog = new KPivraWebDialog(m_window.get());
    dialog->setUrl(url.toString());
    dialog->setUseOffScreenRendering(offScreenWanted);
    dialog->setBridgeFactory(KPivra::bridgeFactory());
    dialog->initWebview();
    // The QPointer turns null if the dialog has deleted itself, so callers must test it before
    // use.
    return dialog;
}

void HostFixture::clearFiles()
{
    QFile(m_logFile).remove();
    QFile(m_eventFile).remove();
}
