#include "platform/foreground.h"

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#ifdef KPIVRA_HAVE_QPA_HEADERS
#include <qpa/qwindowsysteminterface.h>
#endif

// Under QT_QPA_PLATFORM=offscreen an application starts inactive and becomes active when a
// window is shown (showing activates it) or activated. Hiding, closing or destroying every
// window leaves it active; only the window system's "no window is active any more" makes it
// inactive again, which a test sends through Qt's platform interface.
class TestForegroundPosix : public QObject
{
    Q_OBJECT

private slots:
    void followsTheApplicationState();
};

void TestForegroundPosix::followsTheApplicationState()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QVERIFY(!platform::isForegroundProcess()); // no window has been shown yet

    QWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(platform::isForegroundProcess());

#ifdef KPIVRA_HAVE_QPA_HEADERS
    // What a real window system reports when the user switches to another application.
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
    QVERIFY(!platform::isForegroundProcess());

    window.requestActivate();
    QTRY_VERIFY(platform::isForegroundProcess());
#else
    QSKIP("deactivating the application needs Qt's platform headers (qtbase5-private-dev)");
#endif
}

QTEST_MAIN(TestForegroundPosix)
#include "tst_foreground_posix.moc"
