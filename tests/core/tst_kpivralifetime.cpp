/*
 * Destroys the application object first and the controller second, then checks that the role the
 * controller held was given up.
 */
#include "core/kpivra.h"
#include "core/kpivranotifier.h"
#include "growth/sharednames.h"
#include "host/shellapplication.h"
#include "platform/namedmutex.h"
#include "testenvironment.h"

#include <QtTest>

#include <future>

// The host may destroy its application object before the plug-in's controller.
class TestKPivraLifetime : public QObject
{
    Q_OBJECT

private slots:
    void destroyedAfterTheApplication();
};

void TestKPivraLifetime::destroyedAfterTheApplication()
{
    TestEnvironment environment(QStringLiteral("tst_kpivralifetime"));
    // The application gets argc and argv from these locals, which are declared before it and so
    // outlive it.
    int argc = 1;
    char name[] = "tst_kpivralifetime";
    char *argv[] = {name, nullptr};
    auto app = std::make_unique<ShellApplication>(argc, argv);
    auto controller = std::make_unique<KPivra>();
    QVERIFY(controller->messageNotifier()->isRunning());
    QVERIFY(controller->holdsCheckRole());

    app.reset();
    // A notifier thread left running here would abort the process.
    controller.reset();

    // The fresh thread must both lock and unlock the mutex, so a passing check also leaves it
    // free.
    const bool released = std::async(std::launch::async, [] {
                              platform::NamedMutex mutex(QLatin1String(sharednames::checkMutex));
                              return mutex.tryLock() && mutex.unlock();
                          }).get();
    QVERIFY(released);
}

// This main creates no application object, because the case builds and destroys its own.
QTEST_APPLESS_MAIN(TestKPivraLifetime)
#include "tst_kpivralifetime.moc"
