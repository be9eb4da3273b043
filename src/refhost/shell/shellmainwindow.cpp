/*
 * Stacks a header bar, a tab bar and a central area into one window and keeps the application
 * informed about it. The tab bar leads: a change of its current tab makes the central area show
 * that tab's page. The window registers with the application when built, reports when it is shown
 * or activated, and unregisters when destroyed; without a ShellApplication these steps are
 * skipped.
 */
#include "host/shellmainwindow.h"

#include "host/hoststyle.h"
#include "host/shellapplication.h"
#include "host/shellcentralarea.h"
#include "host/shellheaderbar.h"
#include "host/shellpluginwidget.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"

#include <QEvent>
#include <QVBoxLayout>

ShellMainWindow::ShellMainWindow(QWidget *parent)
    : QWidget(parent)
    , m_headerBar(new ShellHeaderBar(this))
    , m_tabBar(new ShellTabBar(this))
    , m_centralArea(new ShellCentralArea(this))
{
    setWindowTitle(QStringLiteral("kpivra shell"));
    resize(HostStyle::dpiScaledSize(960, 640));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_headerBar);
    layout->addWidget(m_tabBar);
    layout->addWidget(m_centralArea, 1);

    // A null tab leaves the central area on the page it shows.
    connect(m_tabBar, &ShellTabBar::currentTabChanged, this, [this](ShellTab *tab) {
        if (tab)
            m_centralArea->setCurrentPage(tab->subPage());
    });

    if (ShellApplication *app = ShellApplication::instance())
        app->registerMainWindow(this);
}

ShellMainWindow::~ShellMainWindow()
{
    if (ShellApplication *app = ShellApplication::instance())
        app->unregisterMainWindow(this);
}

ShellTabBar *ShellMainWindow::tabBar() const
{
    return m_tabBar;
}

ShellCentralArea *ShellMainWindow::centralArea() const
{
    return m_centralArea;
}

ShellHeaderBar *ShellMainWindow::headerBar() const
{
    return m_headerBar;
}

void ShellMainWindow::addTab(const QString &title, const QString &widgetType)
{
    auto *page = new ShellPluginWidget(widgetType);
    // The page has to be in the central area before its tab becomes current, because
    // setCurrentPage() ignores pages it does not hold.
    m_centralArea->addPage(page);
    m_tabBar->setCurrentTab(m_tabBar->addTab(title, page));
}

void ShellMainWindow::addCentralAreaBar(QWidget *bar)
{
    // The cast relies on the constructor having installed a QVBoxLayout. The first bar takes index
    // 2, between the tab bar and the central area; a second one takes index 3 and so sits below
    // the first.
    auto *windowLayout = static_cast<QVBoxLayout *>(layout());
    windowLayout->insertWidget(windowLayout->indexOf(m_centralArea), bar);
}

void ShellMainWindow::finishSplash()
{
    // Repeated calls emit nothing, so listeners hear of the end of the splash once.
    if (m_splashFinished)
        return;
    m_splashFinished = true;
    emit mainWindowSplashFinished();
}

void ShellMainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (ShellApplication *app = ShellApplication::instance())
        app->noteMainWindowShown(this);
}

void ShellMainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt delivers window activation to changeEvent as ActivationChange.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // The same event type arrives when the window loses activation; the isActiveWindow() test
        // lets only the gain through.
        if (ShellApplication *app = ShellApplication::instance())
            app->setCurrentMainWindow(this);
    }
}
