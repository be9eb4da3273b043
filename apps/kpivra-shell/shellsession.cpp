#include "shellsession.h"

#include "host/hostaccount.h"
#include "host/hostaccountservice.h"
#include "host/hostcfxcenter.h"
#include "host/hostcloudservice.h"
#include "host/hostdirs.h"
#include "host/hostinfo.h"
#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellguideloginbar.h"
#include "host/shellmainwindow.h"
#include "host/shellprocesshost.h"
#include "messagefeed.h"
#include "pagepreview.h"
#include "pages/pageserver.h"
#include "platform/processrequests.h"
#include "popupobserver.h"
#include "refhost/shell/shellappcenter.h"
#include "shellcontrol.h"
#include "windowscreenshot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

void logHost(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("host"), text);
}

// For what a page author must see even without the log.
void logAndPrint(const QString &text)
{
    logHost(text);
    std::fprintf(stderr, "kpivra-shell: %s\n", text.toLocal8Bit().constData());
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

    auto *requests = new platform::ProcessRequestWatcher(this);
    connect(requests, &platform::ProcessRequestWatcher::requested, this, &ShellSession::onRequest);
}

// The window goes before the plug-in connection; the plug-in has let go of it by then. What
// watches the pop-ups goes before the window: the pop-ups go with it, and a reopening that
// waits for them to go would otherwise send messages from this half-destroyed session.
ShellSession::~ShellSession()
{
    delete m_control;
    delete m_popups;
}

// Call once, then run the event loop. After false, *error holds the reason and the steps done so
// far are not undone here; the session should just be destroyed.
bool ShellSession::start(QString *error)
{
    // The plug-in may read the configuration as soon as it starts.
    if (!loadConfiguration(error) || !preparePreview(error) || !readMessages(error))
        return false;
    // Both come before the plug-in loads, so that it finds the suite's state in place and no
    // prompt bar it raises goes unseen.
    setUpAccount();
    watchGuideLoginBar();
    // Load before any window appears, so that a broken plug-in fails fast and quietly.
    if (m_options.loadPlugin) {
        if (!m_plugin.load(m_options.pluginPath, error))
            return false;
    } else {
        logHost(QStringLiteral("running without a plug-in"));
    }
    startPageServer();
    // Needs the server's address, so it follows startPageServer(). Without a running server the
    // preview gets an empty URL and decides for itself whether it can go on.
    if (m_preview && !m_preview->publish(m_pageServer ? m_pageServer->baseUrl() : QUrl(), error))
        return false;
    startAppCenter();

    createMainWindow();
    if (!setUpPageAuthoring(error))
        return false;
    // Sent once the window and its tabs exist and the pop-up observer is in place, so that pop-ups
    // opened in answer to it can be observed.
    m_plugin.sendStart();
    // After the plug-in's start: off screen, windows it shows then would activate the shell.
    if (m_options.background)
        ShellApplication::instance()->setForeground(false);

    if (m_options.loadKtoviAtStart)
        loadGrowthLibrary(QStringLiteral("--ktovi"));
    else if (m_options.ktoviAfterMsecs >= 0)
        QTimer::singleShot(m_options.ktoviAfterMsecs, this,
                           [this] { loadGrowthLibrary(QStringLiteral("--ktovi-after")); });

    sendMessages();

    // A zero timer runs once the event loop turns, after start() has returned. The window is its
    // context object, so the call is dropped if the window goes first.
    QTimer::singleShot(0, m_window.get(), &ShellMainWindow::finishSplash);
    if (m_options.quitAfterMsecs >= 0)
        m_quitTimer->start(m_options.quitAfterMsecs);
    return true;
}

// The flag is set before anything else, so a call that arrives while this one runs, such as a
// close event during the exit query, returns at once. The first reason is the one logged. The
// screenshot comes before the exit query, while the windows are still up, and quit() comes last
// since it ends the event loop.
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

// The event is passed on rather than swallowed, so the window still closes after shutDown() has
// run.
bool ShellSession::eventFilter(QObject *watched, QEvent *event)
{
    // Caught before the window hides, so that the screenshot still shows it.
    if (watched == m_window.get() && event->type() == QEvent::Close)
        shutDown(QStringLiteral("main window closed"));
    return QObject::eventFilter(watched, event);
}

bool ShellSession::loadConfiguration(QString *error)
{
    if (m_options.cfxFile.isEmpty())
        return true;
    const QString prefix = QStringLiteral("--cfx ") + m_options.cfxFile + QLatin1String(": ");
    QString reason;
    if (!HostCfxCenter::getInstance()->loadFromFile(m_options.cfxFile, &reason)) {
        *error = prefix + reason;
        return false;
    }
    logHost(QStringLiteral("configuration centre loaded from ") + m_options.cfxFile);
    return true;
}

bool ShellSession::preparePreview(QString *error)
{
    if (m_options.previewPage.isEmpty())
        return true;
    // What the shell writes may lie in the watched directory; it must not count as a change.
    const QStringList shellOutputs{m_options.logFile, m_options.telemetryFile, m_options.reportsFile,
                                   m_options.screenshotFile, m_options.screenshotDir, m_options.messagesFile,
                                   m_options.controlSocket, HostDirs::appData(false), HostDirs::officeData(false),
                                   qEnvironmentVariable("KPIVRA_REGISTRY_ROOT")};
    m_preview = new PagePreview(m_options.previewPage, m_options.watchDir, shellOutputs, this);
    if (!m_preview->prepare(&m_options.pagesDir, error))
        return false;
    if (m_preview->needsPageServer() && !m_options.servePages) {
        *error = QStringLiteral("--preview of a file needs the page server (no --no-pages)");
        return false;
    }
    connect(m_preview, &PagePreview::pagesChanged, this, &ShellSession::reopenPopups);
    // Why a page or script did not show, or a call of the page did nothing, matters most to
    // whoever previews it.
    HostLog::setStandardErrorEcho([](const QString &module, const QString &text) {
        return (module == QLatin1String("kpivra") && text.startsWith(QLatin1String("rejected ")))
            || (module == QLatin1String("hostruntime") && text.startsWith(QLatin1String("page call "))
                && text.contains(QLatin1String(" refused: ")));
    });
    logHost(QStringLiteral("preview: named objects in scope ") + QString::fromUtf8(qgetenv("KPIVRA_IPC_SCOPE"))
            + QLatin1String(" (KPIVRA_IPC_SCOPE for ktovi)"));
    return true;
}

// Three outcomes: a messages file gives its contents, no file but a preview gives the single
// message "{}", and neither leaves the list empty, so that sendMessages() does nothing. A given
// file replaces the preview's default message and is not added to it.
bool ShellSession::readMessages(QString *error)
{
    if (m_options.messagesFile.isEmpty()) {
        // The parent pop-up opens for a message: a preview sends one that says nothing.
        if (m_preview)
            m_messages = QStringList{QStringLiteral("{}")};
        return true;
    }
    if (!MessageFeed::readFile(m_options.messagesFile, &m_messages, error)) {
        *error = QStringLiteral("--messages ") + m_options.messagesFile + QLatin1String(": ") + *error;
        return false;
    }
    return true;
}

void ShellSession::setUpAccount()
{
    ShellApplication *app = ShellApplication::instance();
    HostAccountService *accounts = app->accountService();
    if (m_options.signedIn && accounts) {
        if (HostAccount *account = accounts->getAccount(QString()))
            account->setSignedIn(true);
    }
    // Either flag creates the cloud service, and the two values are set independently. With
    // --force-login alone the log reads signed in no, cloud service yes, force login yes.
    if (m_options.signedIn || m_options.forceLogin) {
        auto *cloud = new HostCloudService;
        cloud->setSignedIn(m_options.signedIn);
        cloud->setEnableForceLogin(m_options.forceLogin);
        app->setCloudSvrProxy(cloud);
    }
    // Only a run that sets the suite's state says so: the others keep their log as it was.
    if (!m_options.signedIn && !m_options.forceLogin && m_options.hostVersion.isEmpty())
        return;
    const auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
    logHost(QStringLiteral("suite: version ") + HostInfo::version()
            + QLatin1String(", signed in ") + yesNo(m_options.signedIn)
            + QLatin1String(", cloud service ") + yesNo(app->cloudSvrProxy() != nullptr)
            + QLatin1String(", force login ") + yesNo(m_options.forceLogin));
}

void ShellSession::watchGuideLoginBar()
{
    ShellProcessHost *host = ShellApplication::processHost();
    if (!host)
        return;
    connect(host, &ShellProcessHost::guideLoginBarShown, this, [this](ShellGuideLoginBar *bar) {
        logHost(QStringLiteral("guide-login prompt bar shown: ") + bar->text());
        if (m_options.loginBarCloseAfterMsecs < 0)
            return;
        // The bar is the timer's context object: if it is destroyed before the time is up, the
        // lambda does not run and the captured pointer is not used. With a delay of 0 the press
        // still waits for the event loop.
        QTimer::singleShot(m_options.loginBarCloseAfterMsecs, bar, [bar] {
            logHost(QStringLiteral("--login-bar-close-after: pressing the prompt bar's close button"));
            // click() makes the button emit its signals as for a user's press, so the bar ends by
            // its normal path.
            bar->closeButton()->click();
        });
    });
    connect(host, &ShellProcessHost::notifyGuideLoginFinished, this,
            [](const QString &action, const QString &reason) {
                logHost(QStringLiteral("guide-login prompt bar finished: ") + action
                        + QLatin1Char(' ') + reason);
            });
}

// Several shells may run at once; the first one takes the port, and the others do without:
// they would serve the same pages.
void ShellSession::startPageServer()
{
    if (!m_options.servePages)
        return;
    // A missing directory or a busy port is logged and the session goes on; m_pageServer is then
    // null, which start() checks before it asks for the address.
    if (!QFileInfo(m_options.pagesDir).isDir()) {
        logHost(QStringLiteral("page server not started: no directory ") + m_options.pagesDir);
        return;
    }
    m_pageServer = new PageServer(m_options.pagesDir, this);
    QString reason;
    if (!m_pageServer->listen(m_options.pagePort, &reason)) {
        logHost(QStringLiteral("page server not started on port ")
                + QString::number(m_options.pagePort) + QLatin1String(": ") + reason);
        // Deleted now rather than left to the parent, and set to null, because a non-null pointer
        // means a listening server to start().
        delete m_pageServer;
        m_pageServer = nullptr;
        return;
    }
    // Logs the server's own address and not the option, since with port 0 this line is where a
    // user learns which port was taken.
    logHost(QStringLiteral("page server listening on ") + m_pageServer->baseUrl().toString());
    logHost(QStringLiteral("page server: pages from ") + m_pageServer->rootDir());
    connect(m_pageServer, &PageServer::requestServed, this,
            [](const PageRequestHandler::Request &request, int status) {
                // An empty method marks a request that could not be parsed, so there is no target
                // to log, just the status it was answered with.
                if (request.method.isEmpty()) {
                    logHost(QStringLiteral("page server: %1 to a request it could not read")
                                .arg(status));
                    return;
                }
                // One arg() call with all three texts replaces the markers in a single pass.
                // Chained calls would look for markers in the target too: "/a%2Fb" with status 200
                // would come out as "/a200Fb" and leave "%3" in the line.
                logHost(QStringLiteral("page server: %1 %2 %3")
                            .arg(QString::fromLatin1(request.method),
                                 QString::fromLatin1(request.target), QString::number(status)));
            });
}

// The suite's app-centre plug-in, whose window takes the bubbles that pages send.
void ShellSession::startAppCenter()
{
    // The session is the parent and deletes it, so no pointer is kept. Failing to listen does not
    // stop the start.
    const auto *appCenter = new ShellAppCenter(this);
    logHost(appCenter->isListening() ? QStringLiteral("app-centre stand-in listening")
                                     : QStringLiteral("app-centre stand-in not listening (see the Qt log)"));
}

void ShellSession::createMainWindow()
{
    m_window = std::make_unique<ShellMainWindow>();
    // Without --window-size the QSize is the default one, which is invalid, and the window keeps
    // its own size.
    if (m_options.windowSize.isValid())
        m_window->resize(m_options.windowSize);
    m_window->addTab(QStringLiteral("Start"), QStringLiteral("startpage"));
    m_window->addTab(QStringLiteral("Budget"), QStringLiteral("sheet"));
    m_window->addTab(QStringLiteral("Quarterly report"), QStringLiteral("writer"));
    m_window->installEventFilter(this);

    // Has to be set before show(), which is when Qt looks at this attribute.
    if (m_options.background)
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->show();
    if (!m_options.background)
        ShellApplication::instance()->setForeground(true);
}

bool ShellSession::setUpPageAuthoring(QString *error)
{
    // Made in every run, not just for previews: the control channel is handed it too. Console
    // reports and screenshots are switched on separately.
    m_popups = new PopupObserver(m_window.get(), this);
    if (m_preview)
        m_popups->reportConsole();
    if (!m_options.screenshotDir.isEmpty())
        m_popups->writeScreenshotsTo(m_options.screenshotDir);
    if (m_options.controlSocket.isEmpty())
        return true;
    m_control = new ShellControl(m_window.get(), m_popups, this);
    if (!m_control->listen(m_options.controlSocket, error)) {
        *error = QStringLiteral("--control ") + m_options.controlSocket + QLatin1String(": ") + *error;
        return false;
    }
    connect(m_control, &ShellControl::quitRequested, this,
            [this] { shutDown(QStringLiteral("control: quit")); });
    if (m_preview)
        connect(m_control, &ShellControl::cfxDataLoaded, m_preview, &PagePreview::keepPublished);
    logHost(QStringLiteral("control channel listening on ") + m_options.controlSocket);
    return true;
}

// Called at the end of start() and again after each reopening, with the same list. A failure does
// not end the run, but is printed as well as logged.
void ShellSession::sendMessages()
{
    if (m_messages.isEmpty())
        return;
    QString error;
    if (MessageFeed::send(m_messages, &error))
        logHost(QStringLiteral("messages sent: %1").arg(m_messages.size()));
    else
        logAndPrint(QStringLiteral("messages not sent: ") + error);
}

void ShellSession::reopenPopups(const SignedPageCopy::Changes &changes)
{
    logAndPrint(QStringLiteral("--watch: ") + changes.describe() + QLatin1String("; reopening the pop-up"));
    // Changes while the pop-ups are still going are in the copy already: the one new pop-up
    // loads them.
    if (m_reopening)
        return;
    m_reopening = true;
    m_popups->closePopups([this] {
        m_reopening = false;
        sendMessages();
    });
}

// Reached from --ktovi, the --ktovi-after timer and SIGUSR1, which may overlap: with --ktovi-after
// 5 and a SIGUSR1 after 2 seconds, the library loads at 2 and the timer just logs that it is
// there.
void ShellSession::loadGrowthLibrary(const QString &reason)
{
    if (m_growthLibrary.isLoaded()) {
        logHost(reason + QLatin1String(": the growth service's library is loaded already"));
        return;
    }
    QString error;
    m_growthLibrary.load(m_options.ktoviPath, &error); // logs either way; the run goes on
}

void ShellSession::toggleForeground()
{
    // Asks Qt for the real state instead of keeping a flag, so the toggle stays right when the
    // user has switched applications meanwhile. Any state but active leads into the foreground.
    const bool foreground = QGuiApplication::applicationState() != Qt::ApplicationActive;
    ShellApplication::instance()->setForeground(foreground);
    logHost(foreground ? QStringLiteral("SIGUSR2: into the foreground")
                       : QStringLiteral("SIGUSR2: out of the foreground"));
}

void ShellSession::onRequest(platform::ProcessRequest request, const QString &origin)
{
    switch (request) {
    case platform::ProcessRequest::LoadGrowthLibrary:
        loadGrowthLibrary(origin);
        break;
    case platform::ProcessRequest::ToggleForeground:
        toggleForeground();
        break;
    case platform::ProcessRequest::Stop:
        shutDown(origin);
        break;
    }
}

void ShellSession::writeScreenshot()
{
    if (!m_window)
        return;
    QString error;
    if (writeWindowScreenshot(m_window.get(), m_options.screenshotFile, &error))
        logHost(QStringLiteral("screenshot written to ") + m_options.screenshotFile);
    else
        logHost(QStringLiteral("cannot write screenshot: ") + error);
}
