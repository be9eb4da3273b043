/*
 * Drives the controller as a host does, by messages through AcceptHostMessage, and looks at the
 * object behind KPivra::instance(). One test shows that a second message replaces the controller
 * and frees what the first one owned; the other sends events to a widget and checks which of them
 * count as user input. The controller outlives a test function, so cleanup ends it with the exit
 * message.
 */
#include "core/kpivra.h"
#include "core/kpivranotifier.h"
#include "core/pluginexports.h"
#include "growth/sharednames.h"
#include "platform/namedmutex.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QtTest>

#include <future>

namespace {

void hostMessage(const char16_t *text)
{
    AcceptHostMessage(0, 0, text, 0, nullptr);
}

// Whether a thread other than the caller can take the check mutex now.
bool checkMutexFreeForOthers()
{
    // launch::async is needed: the default policy may defer the lambda and run it in the caller's
    // own thread at get(). Waiting in get() also means that the probe has unlocked the mutex
    // before the answer is used.
    return std::async(std::launch::async, [] {
               platform::NamedMutex mutex(QLatin1String(sharednames::checkMutex));
               const bool taken = mutex.tryLock();
               if (taken)
                   mutex.unlock();
               return taken;
           })
        .get();
}

// Records the types of the events that reach it.
class EventSink : public QWidget
{
public:
    QList<QEvent::Type> received;

protected:
    bool event(QEvent *event) override
    {
        received << event->type();
        return QWidget::event(event);
    }
};

} // namespace

// Lets QtTest carry the pointer in a data column; the macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(std::shared_ptr<QEvent>)

class TestKPivra : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void replacingTheControllerFreesTheFirst();
    void userInput_data();
    void userInput();

private:
    TestEnvironment m_environment{QStringLiteral("tst_kpivra")};
};

void TestKPivra::cleanup()
{
    hostMessage(u"QxoHost:QueryProcessExit");
}

void TestKPivra::replacingTheControllerFreesTheFirst()
{
    hostMessage(u"start");
    KPivra *first = KPivra::instance();
    QVERIFY(first->holdsCheckRole());
    QPointer<const KPivraNotifier> firstNotifier = first->messageNotifier();
    QVERIFY(firstNotifier->isRunning());
    QList<QPointer<QTimer>> firstTimers;
    for (QTimer *timer : first->findChildren<QTimer *>())
        firstTimers << timer;
    QCOMPARE(firstTimers.size(), 2); // use timer and check timer

    // From here on first dangles and only the guarded pointers may be used. They must be null as
    // soon as the call returns, as no event loop turns in between.
    hostMessage(u"again");
    QVERIFY(KPivra::instance());
    QVERIFY(!firstNotifier);
    for (const QPointer<QTimer> &timer : qAsConst(firstTimers))
        QVERIFY(!timer);
    QVERIFY(KPivra::instance()->messageNotifier()->isRunning());
    QVERIFY(!checkMutexFreeForOthers());

    hostMessage(u"QxoHost:QueryProcessExit");
    QVERIFY(checkMutexFreeForOthers());
}

void TestKPivra::userInput_data()
{
    using EventPointer = std::shared_ptr<QEvent>;
    QTest::addColumn<EventPointer>("event");
    QTest::addColumn<int>("expected");

    const QPointF at(5, 5);
    QTest::newRow("key press") << EventPointer(new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier))
                               << int(QEvent::KeyPress);
    QTest::newRow("mouse button press")
        << EventPointer(new QMouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier))
        << int(QEvent::MouseButtonPress);
    QTest::newRow("wheel") << EventPointer(new QWheelEvent(at, at, QPoint(), QPoint(0, 120), Qt::NoButton,
                                                           Qt::NoModifier, Qt::NoScrollPhase, false))
                           << int(QEvent::Wheel);
    // The expected 0 is QEvent::None: the event passes without being noted as input.
    QTest::newRow("mouse move")
        << EventPointer(new QMouseEvent(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier)) << 0;
    QTest::newRow("key release") << EventPointer(new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier)) << 0;
}

void TestKPivra::userInput()
{
    QFETCH(std::shared_ptr<QEvent>, event);
    // Each row gets a new controller, as cleanup ended the last one; otherwise the type noted in
    // the wheel row would still stand in the mouse move row.
    hostMessage(u"start");
    EventSink target;
    target.setMouseTracking(true); // else Qt drops moves without a pressed button
    // Delivery is finished when sendEvent returns, and the event still belongs to the shared
    // pointer, so its type can be read below.
    QCoreApplication::sendEvent(&target, event.get());
    QTEST(KPivra::instance()->lastInputEventType(), "expected");
    QVERIFY(target.received.contains(event->type())); // the filter never consumes events
}

KPIVRA_SHELL_TEST_MAIN(TestKPivra)
#include "tst_kpivra.moc"
