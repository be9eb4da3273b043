/*
 * Keeps track of the shell's main windows, which of them is current and which modal windows are
 * open, and holds the services and browser settings used elsewhere in the shell. Main windows
 * register when built, report being shown or activated, and unregister when destroyed;
 * m_recentWindows orders them from least to most recently used, so that a successor is at hand
 * when the current one goes. An event filter watches modal windows and sends the application
 * ModalStateModal when the first is shown and ModalStateModeless when the last is hidden.
 * currentMainWindow() and processHost() answer null when no ShellApplication is running.
 */
#include "host/shellapplication.h"

#include "host/hostcloudservice.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "host/shellprocesshost.h"
#include "host/shelltab.h"
#include "refhost/runtime/ownedservice.h"

#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>

ShellApplication::ShellApplication(int &argc, char **argv)
    : HostApplication(argc, argv)
    , m_processHost(new ShellProcessHost(this))
    , m_browserUserAgent(QStringLiteral("kpivra-shell/1.0 (QtWebKit)"))
{
    // The shell's signals carry these; registered so that they can be queued and spied on.
    qRegisterMetaType<ShellMainWindow *>();
    qRegisterMetaType<ShellTab *>();
    qRegisterMetaType<ShellBrowserWidget *>();
    // A filter on the application object sees the events of all objects in the main thread, so
    // modal windows need not announce themselves.
    installEventFilter(this);
}

ShellApplication::~ShellApplication() = default;

ShellApplication *ShellApplication::instance()
{
    // The cast gives null both without an application and with one of another class.
    return qobject_cast<ShellApplication *>(QCoreApplication::instance());
}

ShellMainWindow *ShellApplication::currentMainWindow()
{
    const ShellApplication *app = instance();
    return app ? app->m_current : nullptr;
}

ShellMainWindow *ShellApplication::findRelatedMainWindow(QObject *object)
{
    // The walk starts at the object itself, so a main window is its own answer. Null gives null.
    for (QObject *node = object; node; node = node->parent()) {
        if (auto *window = qobject_cast<ShellMainWindow *>(node))
            return window;
        // A tab belongs where its page is shown, whoever owns the tab object.
        if (auto *tab = qobject_cast<ShellTab *>(node)) {
            // The page is tried first by a walk up its own parents. If that finds no main window,
            // the walk goes on with the tab's parents.
            if (QWidget *page = tab->subPage()) {
                if (ShellMainWindow *window = findRelatedMainWindow(page))
                    return window;
            }
        }
    }
    return nullptr;
}

ShellProcessHost *ShellApplication::processHost()
{
    const ShellApplication *app = instance();
    return app ? app->m_processHost.data() : nullptr;
}

void ShellApplication::setProcessHost(ShellProcessHost *host)
{
    replaceOwnedService(m_processHost, host, this);
}

HostCloudService *ShellApplication::cloudSvrProxy() const
{
    return m_cloudService;
}

void ShellApplication::setCloudSvrProxy(HostCloudService *service)
{
    replaceOwnedService(m_cloudService, service, this);
}

QList<ShellMainWindow *> ShellApplication::mainWindows() const
{
    return m_mainWindows;
}

QString ShellApplication::browserUserAgent() const
{
    return m_browserUserAgent;
}

void ShellApplication::setBrowserUserAgent(const QString &userAgent)
{
    m_browserUserAgent = userAgent;
}

QVariantMap ShellApplication::browserExtraHeaders() const
{
    return m_browserExtraHeaders;
}

void ShellApplication::setBrowserExtraHeaders(const QVariantMap &headers)
{
    m_browserExtraHeaders = headers;
}

QList<QWindow *> ShellApplication::getOrvelModalStack() const
{
    QList<QWindow *> windows;
    // An entry turns null when its window is destroyed, and is left out here even if it is still
    // in the stack.
    for (const QPointer<QWindow> &window : m_modalStack) {
        if (window)
            windows.append(window);
    }
    return windows;
}

bool ShellApplication::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        // A QWindow gets show and hide events of its own. It is not a QWidget, so the cast drops
        // it and each dialog is handled through its widget alone.
        const auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->isWindow() && widget->isModal() && widget->windowHandle()) {
            if (event->type() == QEvent::Show)
                addModalWindow(widget->windowHandle());
            else
                removeModalWindow(widget->windowHandle());
        }
    }
    // The filter only observes: whether the event goes on is left to the base class.
    return HostApplication::eventFilter(watched, event);
}

void ShellApplication::addModalWindow(QWindow *window)
{
    // A window shown again without being hidden keeps its one entry and its one connection.
    if (m_modalStack.contains(window))
        return;
    // Read before the append, so that the event marks only the change from none to one. Opening A
    // and then B sends it once; hiding B sends nothing, and hiding A then sends the modeless one.
    const bool wasModal = !getOrvelModalStack().isEmpty();
    m_modalStack.append(window);
    // A window that goes without being hidden first leaves the stack too.
    connect(window, &QObject::destroyed, this, [this, window] { removeModalWindow(window); });
    if (!wasModal) {
        QEvent modal(ModalStateModal);
        sendEvent(this, &modal);
    }
}

void ShellApplication::removeModalWindow(QWindow *window)
{
    const bool wasModal = !getOrvelModalStack().isEmpty();
    // Entries of destroyed windows read as null and go as well.
    m_modalStack.erase(std::remove_if(m_modalStack.begin(), m_modalStack.end(),
                                      [window](const QPointer<QWindow> &entry) { return !entry || entry == window; }),
                       m_modalStack.end());
    // The window may be shown again, and addModalWindow() then connects anew. Without this, each
    // round of showing and hiding would leave one more connection behind.
    disconnect(window, &QObject::destroyed, this, nullptr);
    if (wasModal && getOrvelModalStack().isEmpty()) {
        QEvent modeless(ModalStateModeless);
        sendEvent(this, &modeless);
    }
}

bool ShellApplication::setForeground(bool foreground)
{
    // A window just shown off screen activates itself through the window system's queue: it
    // is delivered first, so that it cannot undo what follows.
    QWindowSystemInterface::flushWindowSystemEvents(QEventLoop::ExcludeUserInputEvents);
    if (!foreground) {
        // A null window tells Qt that none of its windows is active. Synchronous delivery makes
        // that true before this returns.
        QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
            nullptr);
        return true;
    }
    ShellMainWindow *window = m_current;
    if (!window)
        return false;
    window->show();
    window->raise();
    window->activateWindow();
    // The activation asked for above may still be queued, so it is delivered before the caller
    // looks at the result.
    QWindowSystemInterface::flushWindowSystemEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

void ShellApplication::registerMainWindow(ShellMainWindow *window)
{
    if (window && !m_mainWindows.contains(window))
        m_mainWindows.append(window);
}

void ShellApplication::unregisterMainWindow(ShellMainWindow *window)
{
    m_mainWindows.removeAll(window);
    // Removed here before a successor is chosen, so the window that goes cannot be picked. With A,
    // B and C in order of use and C current, closing C makes B current. The pointer is only
    // compared, as this is called from the window's destructor.
    m_recentWindows.removeAll(window);
    if (m_current == window)
        m_current = m_recentWindows.isEmpty() ? nullptr : m_recentWindows.last();
}

void ShellApplication::setCurrentMainWindow(ShellMainWindow *window)
{
    // Null is turned away here as well, since registerMainWindow() does not store it.
    if (!m_mainWindows.contains(window))
        return;
    m_anyActivated = true;
    promoteMainWindow(window);
}

// A window that is shown but does not take over goes to the front of m_recentWindows, the least
// recent end, so it succeeds a closed window only after those used before it.
void ShellApplication::noteMainWindowShown(ShellMainWindow *window)
{
    if (!m_mainWindows.contains(window))
        return;
    // Once the user has activated a window, merely showing another does not take over,
    // unless nothing else is current.
    if (!m_anyActivated || !m_current)
        promoteMainWindow(window);
    else if (!m_recentWindows.contains(window))
        m_recentWindows.prepend(window);

    // Emitted once in the application's life, and after the promotion above, so that a slot
    // already finds a current main window.
    if (!m_firstShown) {
        m_firstShown = true;
        emit firstMainwindowShown(window);
    }
}

void ShellApplication::promoteMainWindow(ShellMainWindow *window)
{
    // Taking the window out first keeps it in the list only once; the end of the list is the most
    // recent place.
    m_recentWindows.removeAll(window);
    m_recentWindows.append(window);
    m_current = window;
}
