#include "platform/foreground.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <windows.h>

namespace {

// The desktop process of a fresh wine prefix may take several seconds to start under a new
// display; until then no window becomes the foreground one.
constexpr int desktopTimeoutMs = 60000;

} // namespace

// The foreground window of the desktop decides, whichever process owns it. Needs a display.
class TestForegroundWin32 : public QObject
{
    Q_OBJECT

private slots:
    void followsTheForegroundWindow();
};

void TestForegroundWin32::followsTheForegroundWindow()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    QVERIFY(!platform::isForegroundProcess()); // no window of this process yet

    QWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window, desktopTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(platform::isForegroundProcess(), desktopTimeoutMs);
    QCOMPARE(GetForegroundWindow(), reinterpret_cast<HWND>(window.winId()));

    window.hide(); // the foreground goes elsewhere, or nowhere
    QTRY_VERIFY_WITH_TIMEOUT(!platform::isForegroundProcess(), desktopTimeoutMs);
}

QTEST_MAIN(TestForegroundWin32)
#include "tst_foreground_win32.moc"
