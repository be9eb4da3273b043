#include "popupobserver.h"

#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellbrowserwidget.h"
#include "windowscreenshot.h"

#include <QDir>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

void logHost(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("host"), text);
}

} // namespace

PopupObserver::PopupObserver(QWidget *mainWindow, QObject *parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
{
    // Browsers made before this connection are not watched, so the observer has to exist before
    // the first pop-up.
    connect(ShellApplication::instance(), &ShellApplication::browserWidgetCreated, this,
            &PopupObserver::watchBrowser);
}

void PopupObserver::reportConsole()
{
    m_reportConsole = true;
}

void PopupObserver::writeScreenshotsTo(const QString &dir)
{
    QDir().mkpath(dir);
    m_screenshotDir = dir;
    // Shows are seen on the application object: a pop-up may show before its browser exists.
    ShellApplication::instance()->installEventFilter(this);
}

QList<QWidget *> PopupObserver::popups() const
{
    QList<QWidget *> windows;
    // The guarded pointers turn null when a browser is destroyed. Two browsers in one window yield
    // that window once, and browsers inside the main window yield nothing.
    for (const QPointer<ShellBrowserWidget> &browser : m_browsers) {
        QWidget *window = browser ? browser->window() : nullptr;
        if (window && window != m_mainWindow && !windows.contains(window))
            windows << window;
    }
    return windows;
}

void PopupObserver::closePopups(const std::function<void()> &done)
{
    const QList<QWidget *> windows = popups();
    if (windows.isEmpty()) {
        done();
        return;
    }
    // The count is shared by all the handlers below: with two windows it goes from 2 to 1 to 0,
    // and only the last one calls done.
    auto remaining = std::make_shared<int>(int(windows.size()));
    for (QWidget *window : windows) {
        connect(window, &QObject::destroyed, this, [remaining, done] {
            if (--*remaining == 0)
                done();
        });
        // Without this attribute close() may merely hide the window, and destroyed, which the
        // count waits for, would not come. For the same reason a window that refuses to close
        // holds back done.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->close();
    }
}

bool PopupObserver::eventFilter(QObject *watched, QEvent *event)
{
    // An application-wide filter sees the events of all objects in the GUI thread, so the cheap
    // type test comes first; isWidgetType() makes the cast below valid.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // The picture waits for the next turn of the event loop, because at this point the widget
        // has not yet handled its own show event.
        if (widget->isWindow() && popups().contains(widget))
            QTimer::singleShot(0, this, [this] { writeScreenshot(QStringLiteral("shown")); });
    }
    return QObject::eventFilter(watched, event);
}

void PopupObserver::watchBrowser(ShellBrowserWidget *browser)
{
    // Drops the entries of destroyed browsers, so that the list does not grow with each pop-up
    // ever opened.
    m_browsers.removeAll(nullptr);
    m_browsers << browser;
    connect(browser, &ShellBrowserWidget::consoleMessage, this,
            [this](const QString &message, int lineNumber, const QString &sourceId) {
                if (!m_reportConsole)
                    return;
                const QString text = QStringLiteral("page console: %1:%2: %3")
                                         .arg(sourceId, QString::number(lineNumber), message);
                logHost(text);
                std::fprintf(stderr, "kpivra-shell: %s\n", text.toLocal8Bit().constData());
            });
    connect(browser, &ShellBrowserWidget::loadFinished, this, [this] {
        if (!m_screenshotDir.isEmpty())
            QTimer::singleShot(0, this, [this] { writeScreenshot(QStringLiteral("loaded")); });
    });
}

void PopupObserver::writeScreenshot(const QString &occasion)
{
    const QString path = QDir(m_screenshotDir)
                             .filePath(QStringLiteral("popup-%1-%2.png")
                                           .arg(++m_screenshots, 4, 10, QLatin1Char('0'))
                                           .arg(occasion));
    QString error;
    if (writeWindowScreenshot(m_mainWindow, path, &error))
        logHost(QStringLiteral("screenshot written to ") + path);
    else
        logHost(QStringLiteral("cannot write screenshot: ") + error);
}
