#include "shellsession.h"

#include "host/hostlog.h"
#include "host/shellmainwindow.h"
#include "terminationsignalwatcher.h"
#include "windowscreenshot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace {

void logHost(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("host"), text);
}

} // namespace

ShellSession::ShellSession(const ShellOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_quitTimer(new QTimer(this))
{
    m_quitTimer->setSingleShot(true);
    connect(m_quitTimer, &QTimer::timeout, this,
            [this] { shutDown(QStringLiteral("--quit-after elapsed")); });

    auto *signalWatcher = new TerminationSignalWatcher(this);
    connect(signalWatcher, &TerminationSignalWatcher::terminationRequested, this,
            [this](int signalNumber) {
                shutDown(QStringLiteral("signal ") + QString::number(signalNumber));
            });
}

// The window goes before the plug-in connection; the plug-in has let go of it by then.
ShellSession::~ShellSession() = default;

bool ShellSession::start(QString *error)
{
    // Load before any window appears, so that a broken plug-in fails fast and quietly.
    if (m_options.loadPlugin) {
        if (!m_plugin.load(m_options.pluginPath, error))
            return false;
    } else {
        logHost(QStringLiteral("running without a plug-in"));
    }

    createMainWindow();
    m_plugin.sendStart();
    QTimer::singleShot(0, m_window.get(), &ShellMainWindow::finishSplash);
    if (m_options.quitAfterMsecs >= 0)
        m_quitTimer->start(m_options.quitAfterMsecs);
    return true;
}

void ShellSession::shutDown(const QString &reason)
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    logHost(QStringLiteral("shutting down: ") + reason);
    m_quitTimer->stop();
    if (!m_options.screenshotFile.isEmpty())
        writeScreenshot();
    m_plugin.sendExitQuery();
    QCoreApplication::quit();
}

bool ShellSession::eventFilter(QObject *watched, QEvent *event)
{
    // Caught before the window hides, so that the screenshot still shows it.
    if (watched == m_window.get() && event->type() == QEvent::Close)
        shutDown(QStringLiteral("main window closed"));
    return QObject::eventFilter(watched, event);
}

void ShellSession::createMainWindow()
{
    m_window = std::make_unique<ShellMainWindow>();
    if (m_options.windowSize.isValid())
        m_window->resize(m_options.windowSize);
    m_window->addTab(QStringLiteral("Start"), QStringLiteral("startpage"));
    m_window->addTab(QStringLiteral("Budget"), QStringLiteral("sheet"));
    m_window->addTab(QStringLiteral("Quarterly report"), QStringLiteral("writer"));
    m_window->installEventFilter(this);

    if (m_options.background)
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->show();
    if (!m_options.background) {
        m_window->raise();
        m_window->activateWindow();
    }
}

void ShellSession::writeScreenshot()
{
    if (!m_window)
        return;
    if (composeWindowScreenshot(m_window.get()).save(m_options.screenshotFile, "PNG"))
        logHost(QStringLiteral("screenshot written to ") + m_options.screenshotFile);
    else
        logHost(QStringLiteral("cannot write screenshot ") + m_options.screenshotFile);
}
