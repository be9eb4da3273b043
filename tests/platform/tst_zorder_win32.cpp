#include "platform/zorder.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <windows.h>

namespace {

HWND handleOf(const QWindow &window)
{
    return reinterpret_cast<HWND>(window.winId());
}

bool isTopMost(const QWindow &window)
{
    return GetWindowLongPtrW(handleOf(window), GWL_EXSTYLE) & WS_EX_TOPMOST;
}

// True when `lower` comes after `upper` in the desktop's stacking order.
bool isBelow(const QWindow &lower, const QWindow &upper)
{
    for (HWND next = GetWindow(handleOf(upper), GW_HWNDNEXT); next; next = GetWindow(next, GW_HWNDNEXT)) {
        if (next == handleOf(lower))
            return true;
    }
    return false;
}

// The desktop process of a fresh wine prefix may take several seconds to start under a new
// display.
constexpr int desktopTimeoutMs = 60000;

} // namespace

// A window's place in the desktop's stacking order, set through SetWindowPos. Needs a display.
class TestZOrderWin32 : public QObject
{
    Q_OBJECT

private slots:
    void placesTheWindow_data();
    void placesTheWindow();
    void refusesANullWindow();
};

void TestZOrderWin32::placesTheWindow_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<bool>("topMost");
    QTest::addColumn<bool>("belowTheOther"); // another ordinary window of this process
    QTest::newRow("top-most") << int(platform::ZOrder::TopMost) << true << false;
    QTest::newRow("normal after top-most") << int(platform::ZOrder::Normal) << false << false;
    QTest::newRow("bottom after top-most") << int(platform::ZOrder::Bottom) << false << true;
}

void TestZOrderWin32::placesTheWindow()
{
    QFETCH(int, order);
    QFETCH(bool, topMost);
    QFETCH(bool, belowTheOther);
    QWindow other;
    QWindow window;
    for (QWindow *shown : {&other, &window}) {
        shown->resize(200, 100);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown, desktopTimeoutMs));
    }
    QVERIFY(platform::setWindowZOrder(&window, platform::ZOrder::TopMost));
    QVERIFY(isTopMost(window));
    QVERIFY(isBelow(other, window));

    QVERIFY(platform::setWindowZOrder(&window, platform::ZOrder(order)));
    QCOMPARE(isTopMost(window), topMost);
    QCOMPARE(isBelow(window, other), belowTheOther);
}

void TestZOrderWin32::refusesANullWindow()
{
    QVERIFY(!platform::setWindowZOrder(nullptr, platform::ZOrder::TopMost));
}

QTEST_MAIN(TestZOrderWin32)
#include "tst_zorder_win32.moc"
