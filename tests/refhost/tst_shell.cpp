/*
 * Exercises the shell's windows, tabs, splash, avatar and foreground switching through real
 * widgets, asking ShellApplication which main window is current or related to an object. Main
 * windows register with the application when constructed and drop out when destroyed, so that
 * state is shared by all tests in the process. Each test therefore keeps its windows in local
 * variables, and the next one starts without any. Signals are counted with spies attached before
 * the action that should emit them.
 */
#include "host/shellapplication.h"
#include "host/shellcentralarea.h"
#include "host/shellheaderbar.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginwidget.h"
#include "host/shelltab.h"
#include "host/shelltabbar.h"
#include "platform/foreground.h"
#include "shelltestmain.h"

#include <QLabel>
#include <QTabBar>
#include <QtTest>

#include <memory>

// Qt Test runs the slots in the order they are declared, so moving one can change the process
// state it starts from.
class TestShell : public QObject
{
    Q_OBJECT

private slots:
    // First: no window of this process may have been shown before it.
    void firstMainwindowShownOnce();
    void currentMainWindowFollowsActivation();
    void findRelatedMainWindow_data();
    void findRelatedMainWindow();
    void tabSwitching();
    void splashFinishedOnce();
    void avatar();
    void foregroundOnRequest();
};

void TestShell::firstMainwindowShownOnce()
{
    QSignalSpy shown(ShellApplication::instance(), &ShellApplication::firstMainwindowShown);
    ShellMainWindow first;
    ShellMainWindow second;
    QCOMPARE(ShellApplication::currentMainWindow(), nullptr); // registered, never shown

    first.show();
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<ShellMainWindow *>(), &first);

    // Neither a second window nor showing the first one again may repeat the signal. Waiting for
    // exposure processes events, so a late emission would also be counted.
    second.show();
    first.hide();
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QCOMPARE(shown.count(), 1);
}

void TestShell::currentMainWindowFollowsActivation()
{
    auto a = std::make_unique<ShellMainWindow>();
    auto b = std::make_unique<ShellMainWindow>();
    auto c = std::make_unique<ShellMainWindow>();
    // Activation is up to the window system and arrives later, hence the wait before each
    // comparison.
    for (ShellMainWindow *window : {a.get(), b.get(), c.get()}) {
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(ShellApplication::currentMainWindow(), window);
    }

    // After these two activations the order from most to least recent is b, a, c. Destroying b
    // must give a, although c was created last, and destroying a then gives c.
    a->activateWindow();
    QTRY_COMPARE(ShellApplication::currentMainWindow(), a.get());
    b->activateWindow();
    QTRY_COMPARE(ShellApplication::currentMainWindow(), b.get());

    // The most recently activated of the others takes over, not the newest.
    b.reset();
    // Compared at once, without retrying: the destroyed window has to be forgotten during its
    // destruction, or a dangling pointer would be returned.
    QCOMPARE(ShellApplication::currentMainWindow(), a.get());
    a.reset();
    QCOMPARE(ShellApplication::currentMainWindow(), c.get());
    c.reset();
    QCOMPARE(ShellApplication::currentMainWindow(), nullptr);
}

// Rows carry names instead of pointers because the windows and widgets do not exist until
// findRelatedMainWindow() builds them; it maps the names to objects through two hashes.
void TestShell::findRelatedMainWindow_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("expected"); // "first", "second" or "none"

    QTest::newRow("the window itself") << "first" << "first";
    QTest::newRow("widget nested in a page") << "nested" << "first";
    QTest::newRow("widget nested in the other window") << "nestedInSecond" << "second";
    QTest::newRow("tab") << "tab" << "first";
    QTest::newRow("tab owned elsewhere") << "foreignTab" << "first";
    QTest::newRow("pop-up window of it") << "popup" << "first";
    QTest::newRow("unrelated widget") << "unrelatedWidget" << "none";
    QTest::newRow("plain object") << "plainObject" << "none";
    QTest::newRow("null") << "null" << "none";
}

void TestShell::findRelatedMainWindow()
{
    QFETCH(QString, object);
    QFETCH(QString, expected);

    ShellMainWindow first;
    first.addTab(QStringLiteral("Report"), QStringLiteral("writer"));
    ShellMainWindow second;
    second.addTab(QStringLiteral("Budget"), QStringLiteral("sheet"));
    ShellTab *tab = first.tabBar()->currentTab();
    // Shares the page of the first window's tab but is given no parent, so the window can be found
    // only by way of the page. It is declared after the window and thus destroyed before it.
    ShellTab foreignTab(QStringLiteral("Report"), tab->subPage(), nullptr);
    QWidget unrelatedWidget;
    QObject plainObject;

    // The widgets created here with new belong to their parents and are freed with them. The
    // pop-up has the first window as parent but is a window of its own, so QWidget::window() would
    // return the pop-up; the search has to continue through the parent.
    const QHash<QString, QObject *> objects{
        {QStringLiteral("first"), &first},
        {QStringLiteral("nested"), new QLabel(new QWidget(tab->subPage()))},
        {QStringLiteral("nestedInSecond"), new QLabel(second.centralArea()->currentPage())},
        {QStringLiteral("tab"), tab},
        {QStringLiteral("foreignTab"), &foreignTab},
        {QStringLiteral("popup"), new QWidget(&first, Qt::Popup)},
        {QStringLiteral("unrelatedWidget"), new QLabel(&unrelatedWidget)},
        {QStringLiteral("plainObject"), &plainObject},
        {QStringLiteral("null"), nullptr},
    };
    const QHash<QString, ShellMainWindow *> windows{
        {QStringLiteral("first"), &first},
        {QStringLiteral("second"), &second},
        {QStringLiteral("none"), nullptr},
    };
    // A misspelt name would make value() return a null pointer, and a row expecting none would
    // then pass for the wrong reason.
    QVERIFY(objects.contains(object));
    QCOMPARE(ShellApplication::findRelatedMainWindow(objects.value(object)), windows.value(expected));
}

void TestShell::tabSwitching()
{
    ShellMainWindow window;
    // Attached before the first tab is added, because each added tab becomes current and counts as
    // a change: three tabs, three signals.
    QSignalSpy changes(window.tabBar(), &ShellTabBar::currentTabChanged);
    window.addTab(QStringLiteral("Report"), QStringLiteral("writer"));
    window.addTab(QStringLiteral("Budget"), QStringLiteral("sheet"));
    window.addTab(QStringLiteral("Start"), QStringLiteral("startpage"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QList<ShellTab *> tabs = window.tabBar()->tabs();
    QCOMPARE(tabs.size(), 3);
    QCOMPARE(changes.count(), 3);
    for (int i = 0; i < tabs.size(); ++i)
        QCOMPARE(changes.at(i).at(0).value<ShellTab *>(), tabs.at(i));
    QCOMPARE(window.tabBar()->currentTab(), tabs.at(2));
    QCOMPARE(window.tabBar()->lastCurrentTab(), tabs.at(1));
    QCOMPARE(ShellPluginWidget::convertWidgetType(window.centralArea()->currentPage()),
             QStringLiteral("startpage"));

    // Tab 2 was current, so it becomes the last current one: the pair (current, last) goes from
    // (2, 1) to (0, 2).
    window.tabBar()->setCurrentTab(tabs.at(0));
    QCOMPARE(changes.count(), 4);
    QCOMPARE(window.tabBar()->currentTab(), tabs.at(0));
    QCOMPARE(window.tabBar()->lastCurrentTab(), tabs.at(2));
    QCOMPARE(window.centralArea()->currentPage(), tabs.at(0)->subPage());
    QCOMPARE(ShellPluginWidget::convertWidgetType(tabs.at(0)->subPage()), QStringLiteral("writer"));

    // Re-selecting the current tab is no change.
    window.tabBar()->setCurrentTab(tabs.at(0));
    QCOMPARE(changes.count(), 4);
    // Had the repeated selection been recorded, the last current tab would now be tab 0, and going
    // back to the previous tab would lead nowhere.
    QCOMPARE(window.tabBar()->lastCurrentTab(), tabs.at(2));

    // A click takes the same path as a programmatic switch.
    auto *bar = window.tabBar()->findChild<QTabBar *>();
    QVERIFY(bar);
    // The index belongs to the inner QTabBar, so its order has to match tabs(). Clicking tab 1
    // moves the pair from (0, 2) to (1, 0), and the page must follow.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    QCOMPARE(changes.count(), 5);
    QCOMPARE(window.tabBar()->currentTab(), tabs.at(1));
    QCOMPARE(window.tabBar()->lastCurrentTab(), tabs.at(0));
    QCOMPARE(window.centralArea()->currentPage(), tabs.at(1)->subPage());

    // A widget that is not a plugin page, and a null pointer, both give an empty type rather than
    // an error.
    QCOMPARE(ShellPluginWidget::convertWidgetType(&window), QString());
    QCOMPARE(ShellPluginWidget::convertWidgetType(nullptr), QString());
}

void TestShell::splashFinishedOnce()
{
    ShellMainWindow window;
    QSignalSpy finished(&window, &ShellMainWindow::mainWindowSplashFinished);
    // Finishing is idempotent: the second call must be harmless and emit nothing.
    window.finishSplash();
    window.finishSplash();
    QCOMPARE(finished.count(), 1);
}

void TestShell::avatar()
{
    ShellMainWindow window;
    ShellHeaderBar *header = window.headerBar();
    QWidget *avatar = header->avatarWidget();
    QVERIFY(avatar); // there before the window is first shown
    QCOMPARE(avatar->objectName(), QStringLiteral("avatar"));
    QVERIFY(header->isAncestorOf(avatar));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(avatar->isVisible());
    // Positions are meaningful only once the layout has run, hence the check after exposure. The
    // left edge must lie in the right half: beyond 400 in a window 800 wide.
    QVERIFY(avatar->mapTo(&window, QPoint()).x() > window.width() / 2);

    header->setAvatarVisible(false);
    // A hidden avatar is reported as null, so callers must check the result. The widget itself is
    // kept, and showing it again returns the same pointer.
    QCOMPARE(header->avatarWidget(), nullptr);
    header->setAvatarVisible(true);
    QCOMPARE(header->avatarWidget(), avatar);
}

void TestShell::foregroundOnRequest()
{
    ShellApplication *app = ShellApplication::instance();
    // Holds only while no main window exists, so it depends on the earlier tests having destroyed
    // theirs.
    QVERIFY(!app->setForeground(true)); // no main window to activate

    // Off screen, showing a window activates it, through the window system's queue: that
    // activation must not come after the request to leave the foreground.
    ShellMainWindow window;
    window.show();
    QVERIFY(app->setForeground(false));
    QVERIFY(!platform::isForegroundProcess());
    QCOMPARE(QApplication::activeWindow(), nullptr);
    // Delivers whatever activation show() left in the queue; the process must still be in the
    // background afterwards.
    QCoreApplication::processEvents();
    QVERIFY(!platform::isForegroundProcess());

    // The same request that failed at the start now succeeds, because there is a window to
    // activate.
    QVERIFY(app->setForeground(true));
    QVERIFY(platform::isForegroundProcess());
    QCOMPARE(QApplication::activeWindow(), &window);
    QVERIFY(app->setForeground(false));
    QVERIFY(!platform::isForegroundProcess());
}

// The tests need a running ShellApplication, which this macro's main function has to provide in
// place of the usual Qt Test one.
KPIVRA_SHELL_TEST_MAIN(TestShell)
#include "tst_shell.moc"
