/*
 * Drives the message intake from outside: other processes write text into a shared block and
 * announce it, and the cases then compare log records, telemetry events, the pending list, the
 * parent pop-up and the block file with what is expected. init() gives a case an active window,
 * the remote switch on, fresh settings, a new controller and an empty block; cleanup() takes the
 * controller and the pop-ups away again. The log keeps growing across cases, so m_recordsSeen
 * marks where the current look at it begins. Intake happens in the event loop, so cases first wait
 * for a record or for the pending list and look at the block after that.
 */
#include "controllerfixture.h"
#include "core/kpivra.h"
#include "core/kpivranotifier.h"
#include "dialog/kpivrawebdialog.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "host/hostlog.h"
#include "host/hostswitchsettings.h"
#include "host/hosttelemetry.h"
#include "host/shellmainwindow.h"
#include "pages/pageserver.h"
#include "platform/autoresetevent.h"
#include "platform/ipcnamespace.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace controllerfixture;

namespace {

// The growth service's side: another process writes the block and sets the event.
void sendFromAnotherProcess(const QStringList &messages)
{
    // A failing QCOMPARE returns from this helper only: the case is marked as failed, but its
    // caller runs on. execute() waits for the peer to exit, while the intake itself still needs
    // the event loop.
    QCOMPARE(QProcess::execute(QStringLiteral(KPIVRA_KTOVI), QStringList{QStringLiteral("send")} + messages), 0);
}

// Empties the block as well as reading it. init() uses that to drop leftovers, and a case can look
// at what the controller left only once.
QStringList takeBlock()
{
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    return messageblock::take(*block);
}

QString objectPath(const QString &name, const char *kind)
{
    return platform::ipcObjectPath(name, kind);
}

// What a careless peer leaves: text written straight into the block's file, no lock taken.
void writeBlockFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // ReadWrite does not truncate, so an existing block file keeps its size, and the zero byte
    // written last ends the text in front of older bytes. An empty text writes just that zero
    // byte, which makes the block empty.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.write(text + '\0') == text.size() + 1);
}

QByteArray blockFileText(const QString &path)
{
    QFile file(path);
    // Reads without clearing, so it can be called repeatedly. split() returns at least one piece,
    // so first() is valid even for an empty file; a file that cannot be opened looks the same as
    // an empty block.
    return file.open(QIODevice::ReadOnly) ? file.readAll().split('\0').first() : QByteArray();
}

// A named object that someone else put in the way, and how it is cleared again.
struct Fault
{
    // Both return true on success. clear() must undo plant() completely, because the next row uses
    // the same object names.
    std::function<bool()> plant;
    std::function<bool()> clear;
};

} // namespace

// What happens to the host's remote switch between two messages.
enum class SwitchChange { TurnedOff, TurnedOffAndOn, OtherSettingsWithItOff, SettingsGoneWhileOff };
// addColumn and QFETCH pass values through QMetaType, which has to know the enum.
Q_DECLARE_METATYPE(SwitchChange)

// Messages from the growth service: the gates, the pending list and delivery to the pop-up.
class TestMessageIntake : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration. That matters for settings, because
    // what one case writes can still be in force in a later one.
    void initTestCase();
    void init();
    void cleanup();
    void gates_data();
    void gates();
    void remoteSwitchChangesAfterAnIntake_data();
    void remoteSwitchChangesAfterAnIntake();
    void blockContents_data();
    void blockContents();
    void pendingLimit_data();
    void pendingLimit();
    void samplingDecision_data();
    void samplingDecision();
    void canRequestRightAfterReset();
    void showTipsRefuses_data();
    void showTipsRefuses();
    void deliveryToTheReadyParentDialog();
    void refusedObjectComesBack_data();
    void refusedObjectComesBack();
    void blockGrownAfterTheFirstIntake_data();
    void blockGrownAfterTheFirstIntake();

private:
    QStringList newRecords();
    // Leaves the mark where it is, so QTRY_VERIFY can call it again and again. The whole record
    // has to match, including the blank at its end.
    bool recordSinceLastLook(const QString &record) const { return records(m_log).mid(m_recordsSeen).contains(record); }
    KPivraWebDialog *parentDialog() const;

    // Must stay the first member: the paths below are initialised from it, in order of
    // declaration.
    TestEnvironment m_environment{QStringLiteral("tst_messageintake")};
    QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
    QString m_telemetry = m_environment.tempPath(QStringLiteral("telemetry.jsonl"));
    // Index of the first log record not looked at yet; newRecords() moves it on.
    int m_recordsSeen = 0;
    HostSwitchSettings m_switches;
    // One window serves all cases. Pop-ups are its children, which is how parentDialog() and
    // cleanup() find them.
    std::unique_ptr<ShellMainWindow> m_window;
};

void TestMessageIntake::initTestCase()
{
    HostLog::setLogFile(m_log);
    HostTelemetry::setEventFile(m_telemetry);
    // Sampled with the default base 1000: the last four hex digits modulo 1000 are 1.
    HostTelemetry::setUuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // The host is given the address of the member, so later setSwitch() calls change what the
    // controller sees. A case that installs other settings has to put this pointer back.
    HostApplication::instance()->setSwitchSettings(&m_switches);
    m_window = std::make_unique<ShellMainWindow>();
}

void TestMessageIntake::init()
{
    // gates() may have left the window hidden and the shell in the background; either would make
    // the intake refuse messages in the next case.
    ShellApplication::instance()->setForeground(true);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_switches.setSwitch(QStringLiteral("type.scene_recommend"), true);
    writeSettings({{QStringLiteral("needLog"), true}, {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")}});
    newController();
    // The block outlives controllers, and refused messages stay in it, so old text is dropped
    // here. Moving the mark afterwards hides the records of the start from the case.
    takeBlock();
    newRecords();
}

void TestMessageIntake::cleanup()
{
    // The controller goes before the pop-ups it delivers to.
    removeController();
    qDeleteAll(m_window->findChildren<KPivraWebDialog *>());
    // gates() reads the telemetry file from its beginning, so events of an earlier row must not
    // remain. The log needs no such removal, as it is read from the mark on.
    QFile::remove(m_telemetry);
}

QStringList TestMessageIntake::newRecords()
{
    const QStringList all = records(m_log);
    // With 5 records seen and 8 in the log, mid(5) returns the last three and the mark moves to 8.
    const QStringList added = all.mid(m_recordsSeen);
    m_recordsSeen = int(all.size());
    return added;
}

// Returns null both for no pop-up and for more than one, so a non-null result also proves that
// there is exactly one.
KPivraWebDialog *TestMessageIntake::parentDialog() const
{
    const QList<KPivraWebDialog *> dialogs = m_window->findChildren<KPivraWebDialog *>();
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

void TestMessageIntake::gates_data()
{
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("foreground");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("taken");

    // The number in both texts tells which condition failed: 0 for hidden and in the background, 1
    // for hidden in the foreground, 2 for shown in the background.
    const QString refused = QStringLiteral("KPivra::onMessageArrive is not foregroundProcess or not mainwin visible %1 ");
    const QString ignored = QStringLiteral("ktovi_pivra_ignoremsg pb=1000 resaon=%1");
    QTest::newRow("all gates open") << true << true << true
                                    << "KPivra::onMessageArrive current msg list: one;two " << QString() << true;
    // Refusal by the remote switch leaves a log record but no telemetry event, so the event column
    // stays empty.
    QTest::newRow("remote switch off") << false << true << true << "KPivra::onMessageArrive disable by zvomisc "
                                       << QString() << false;
    QTest::newRow("hidden and in the background") << true << false << false << refused.arg(0) << ignored.arg(0) << false;
    QTest::newRow("hidden in the foreground") << true << true << false << refused.arg(1) << ignored.arg(1) << false;
    QTest::newRow("shown in the background") << true << false << true << refused.arg(2) << ignored.arg(2) << false;
}

void TestMessageIntake::gates()
{
    QFETCH(bool, switchOn);
    QFETCH(bool, foreground);
    QFETCH(bool, windowShown);
    QFETCH(QString, record);
    QFETCH(QString, event);
    QFETCH(bool, taken);

    m_switches.setSwitch(QStringLiteral("type.scene_recommend"), switchOn);
    if (!windowShown)
        m_window->hide();
    if (!foreground)
        ShellApplication::instance()->setForeground(false);

    sendFromAnotherProcess({QStringLiteral("one"), QStringLiteral("two")});
    QTRY_VERIFY(recordSinceLastLook(record));
    newRecords();
    // The complete list is compared: the two messages sent together cause one event, not one each.
    QCOMPARE(events(m_telemetry).filter(QStringLiteral("ktovi_pivra_ignoremsg")),
             event.isEmpty() ? QStringList() : QStringList{event});
    // Refused messages wait in the block for the next announcement.
    const QStringList sent{QStringLiteral("one"), QStringLiteral("two")};
    QCOMPARE(takeBlock(), taken ? QStringList() : sent);
    // Together with the check before it, this shows that messages are in one place only: moved to
    // the pending list in the order sent, or left in the block.
    QCOMPARE(KPivra::instance()->pendingMessages(), taken ? sent : QStringList());
}

void TestMessageIntake::remoteSwitchChangesAfterAnIntake_data()
{
    QTest::addColumn<SwitchChange>("change");
    QTest::addColumn<QString>("record");

    // The record lists everything pending, so "first;second" also shows that the earlier message
    // was kept.
    const QString taken = QStringLiteral("KPivra::onMessageArrive current msg list: first;second ");
    const QString refused = QStringLiteral("KPivra::onMessageArrive disable by zvomisc ");
    QTest::newRow("turned off") << SwitchChange::TurnedOff << refused;
    QTest::newRow("turned off and on again") << SwitchChange::TurnedOffAndOn << taken;
    QTest::newRow("other switch settings, with it off") << SwitchChange::OtherSettingsWithItOff << refused;
    // Without any switch settings the intake is open, even though the settings just removed had
    // the switch off.
    QTest::newRow("switch settings gone while it is off") << SwitchChange::SettingsGoneWhileOff << taken;
}

// The controller answers each message with the switch as the host has it then, whatever it
// answered for the message before.
void TestMessageIntake::remoteSwitchChangesAfterAnIntake()
{
    QFETCH(SwitchChange, change);
    QFETCH(QString, record);
    const QString name = QStringLiteral("type.scene_recommend");
    HostSwitchSettings other;
    // Declared after "other", so it is destroyed before it: the host points to m_switches again by
    // the time "other" goes away, also when a check fails halfway.
    const auto restore = qScopeGuard([this] { HostApplication::instance()->setSwitchSettings(&m_switches); });

    sendFromAnotherProcess({QStringLiteral("first")});
    // The first message must be answered while the switch is still on; changing it earlier could
    // refuse both messages.
    QTRY_VERIFY(recordSinceLastLook(QStringLiteral("KPivra::onMessageArrive current msg list: first ")));
    switch (change) {
    case SwitchChange::TurnedOff:
        m_switches.setSwitch(name, false);
        break;
    case SwitchChange::TurnedOffAndOn:
        m_switches.setSwitch(name, false);
        m_switches.setSwitch(name, true);
        break;
    case SwitchChange::OtherSettingsWithItOff:
        other.setSwitch(name, false);
        HostApplication::instance()->setSwitchSettings(&other);
        break;
    case SwitchChange::SettingsGoneWhileOff:
        m_switches.setSwitch(name, false);
        HostApplication::instance()->setSwitchSettings(nullptr);
        break;
    }
    newRecords();

    sendFromAnotherProcess({QStringLiteral("second")});
    QTRY_VERIFY(recordSinceLastLook(record));
    // Derived from the expected record, since of the two only the refusal contains "zvomisc".
    const bool taken = !record.contains(QLatin1String("zvomisc"));
    QCOMPARE(takeBlock(), taken ? QStringList() : QStringList{QStringLiteral("second")});
    QCOMPARE(KPivra::instance()->pendingMessages(),
             taken ? (QStringList{QStringLiteral("first"), QStringLiteral("second")}) : QStringList{QStringLiteral("first")});
}

void TestMessageIntake::blockContents_data()
{
    QTest::addColumn<QString>("command"); // how another process writes the block
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("pending");

    const int blockSize = int(tovi::KWinSharedMemory::blockSize());
    QTest::newRow("two messages") << "write-block" << QByteArray("one|||two") << QStringList{"one", "two"};
    // Splitting at "|||" gives an empty piece, "a", an empty piece, "b" and an empty piece; only
    // "a" and "b" may become messages.
    QTest::newRow("empty pieces are dropped") << "write-block" << QByteArray("|||a||||||b|||") << QStringList{"a", "b"};
    QTest::newRow("separator only") << "write-block" << QByteArray("|||") << QStringList();
    // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes one replacement character, and the
    // valid message before them survives.
    QTest::newRow("not UTF-8") << "write-block" << QByteArray("ok|||\xff\xfe")
                               << QStringList{"ok", QString(2, QChar::ReplacementCharacter)};
    // With no terminator in the block, the reader has to stop at the block's size; the expected
    // message is exactly that long.
    QTest::newRow("full block without a zero byte")
        << "fill-block" << QByteArray("x") << QStringList{QString(blockSize, QLatin1Char('x'))};
}

void TestMessageIntake::blockContents()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    QProcess peer;
    // write-block takes its bytes in hexadecimal, because bytes such as 0xff would not pass
    // unchanged as a command-line argument: "one" travels as 6f6e65. fill-block takes the single
    // character to repeat.
    peer.start(QStringLiteral(KPIVRA_BLOCKPEER),
               {command, command == QLatin1String("write-block") ? QString::fromLatin1(bytes.toHex()) : QString::fromLatin1(bytes)});
    QVERIFY(peer.waitForFinished(10000));
    // Waits for the record rather than the pending list, because the separator-only row is right
    // to leave that list empty.
    QTRY_VERIFY(!records(m_log).mid(m_recordsSeen).filter(QStringLiteral("KPivra::onMessageArrive current msg list:")).isEmpty());
    QTEST(KPivra::instance()->pendingMessages(), "pending");
    QCOMPARE(takeBlock(), QStringList()); // read and zeroed
}

void TestMessageIntake::pendingLimit_data()
{
    QTest::addColumn<int>("maxMessageSize");
    QTest::addColumn<int>("pendingBefore");
    // The limit is checked when a message arrives, against what was pending before it, and only a
    // larger count empties the list. With limit 128, 128 pending messages stay and the next makes
    // 129; 129 pending messages are dropped and only the next remains.
    QTest::addColumn<bool>("emptied");
    QTest::newRow("129 pending with the default limit 128") << 128 << 129 << true;
    QTest::newRow("128 pending with the default limit 128") << 128 << 128 << false;
    QTest::newRow("limit 0 empties any pending message") << 0 << 1 << true;
}

void TestMessageIntake::pendingLimit()
{
    QFETCH(int, maxMessageSize);
    QFETCH(int, pendingBefore);
    QFETCH(bool, emptied);
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")},
                   {QStringLiteral("maxMessageSize"), maxMessageSize}});
    newController();
    // All these messages go out in one send, which meets an empty list and so passes the check.
    // That is how 129 can be pending under a limit of 128.
    QStringList first;
    for (int i = 1; i <= pendingBefore; ++i)
        first << QStringLiteral("m%1").arg(i);
    // The pop-up's page never gets ready here, so messages stay pending.
    sendFromAnotherProcess(first);
    QTRY_COMPARE(KPivra::instance()->pendingMessages(), first);
    newRecords();

    sendFromAnotherProcess({QStringLiteral("next")});
    const QStringList after = emptied ? QStringList{QStringLiteral("next")} : first + QStringList{QStringLiteral("next")};
    QTRY_COMPARE(KPivra::instance()->pendingMessages(), after);
    QCOMPARE(newRecords().contains(QStringLiteral("KPivra::onMessageArrive messageList size limit ")), emptied);
}

void TestMessageIntake::samplingDecision_data()
{
    QTest::addColumn<int>("pivrapb");
    QTest::addColumn<QString>("uuidEnd");
    QTest::addColumn<int>("decision");
    // Any number modulo 1 is 0, so a plain test for remainder 1 would sample no one here; base 1
    // has to be a case of its own.
    QTest::newRow("base 1 samples everyone") << 1 << QStringLiteral("03e8") << 1;
    // Base 0 has to be answered before any modulo, which would divide by zero.
    QTest::newRow("base 0 samples no one") << 0 << QStringLiteral("03e9") << 0;
    // Hexadecimal 03e9 is 1001 and 03e8 is 1000; a device is sampled when the remainder is 1.
    QTest::newRow("1001 modulo 1000 is 1") << 1000 << QStringLiteral("03e9") << 1;
    QTest::newRow("1000 modulo 1000 is 0") << 1000 << QStringLiteral("03e8") << 0;
    QTest::newRow("not hexadecimal") << 1000 << QStringLiteral("zz01") << 0;
}

void TestMessageIntake::samplingDecision()
{
    QFETCH(int, pivrapb);
    QFETCH(QString, uuidEnd);
    // Written before the peer starts, since the peer takes its base from the settings and decides
    // only once.
    writeSettings({{QStringLiteral("pivrapb"), pivrapb}});
    // The decision is made once per process: each case gets a process of its own.
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The fixed part ends with eight zeros, and the four digits of the row complete the last group
    // of twelve, as in 0000000003e9.
    environment.insert(QStringLiteral("KPIVRA_DEVICE_UUID"), QStringLiteral("00000000-0000-0000-0000-00000000") + uuidEnd);
    peer.setProcessEnvironment(environment);
    peer.start(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("collect")});
    QVERIFY(peer.waitForFinished(10000));
    QFETCH(int, decision);
    QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()).trimmed(), QStringLiteral("collect %1").arg(decision));
}

void TestMessageIntake::canRequestRightAfterReset()
{
    KPivra *controller = KPivra::instance();
    QVERIFY(controller->canRequest()); // no invalid request yet
    // Starts the waiting time after an invalid request from zero, so the very next question must
    // be answered with no.
    controller->resetInvalidReqResetElapsed();
    QVERIFY(!controller->canRequest());
    QVERIFY(!records(m_log).filter(QStringLiteral("KPivra::canRequest CanRequest(s): false ")).isEmpty());
}

void TestMessageIntake::showTipsRefuses_data()
{
    QTest::addColumn<bool>("dialogsOff");
    QTest::addColumn<bool>("heldBefore"); // the parent pop-up holds messages for its page already
    QTest::addColumn<QString>("firstRecord");
    const QString postponed = QStringLiteral("KPivra::canRequest CanRequest(s): false ");
    QTest::newRow("dialogs switched off") << true << false << QString();
    QTest::newRow("postponed after an invalid request") << false << false << postponed;
    QTest::newRow("postponed while the parent pop-up holds messages") << false << true << postponed;
}

void TestMessageIntake::showTipsRefuses()
{
    QFETCH(bool, dialogsOff);
    QFETCH(bool, heldBefore);
    QFETCH(QString, firstRecord);
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")},
                   {QStringLiteral("enableDialog"), !dialogsOff}});
    newController();
    // The held message has to go first: once requests are postponed, no pop-up would be opened to
    // hold it.
    if (heldBefore) {
        sendFromAnotherProcess({QStringLiteral("held")});
        QTRY_COMPARE(KPivra::instance()->pendingMessages(), QStringList{QStringLiteral("held")});
    }
    if (!dialogsOff)
        KPivra::instance()->resetInvalidReqResetElapsed();
    newRecords();

    sendFromAnotherProcess({QStringLiteral("dropped")});
    QTRY_VERIFY(recordSinceLastLook(QStringLiteral("KPivra::showTips can not show tips ")));
    // Unlike messages refused by the gates, these have already left the block, and refusing to
    // show them drops them. Messages held from before are dropped as well.
    QVERIFY(KPivra::instance()->pendingMessages().isEmpty());
    // A refusal neither opens a pop-up nor closes the one that is already there.
    QCOMPARE(parentDialog() != nullptr, heldBefore);
    if (heldBefore)
        QVERIFY(parentDialog()->heldMessages().isEmpty());
    // The switched-off row names no record. In the other two a count of 1 means that this
    // announcement was answered by a single postponement.
    if (!firstRecord.isEmpty())
        QCOMPARE(records(m_log).mid(m_recordsSeen).filter(firstRecord).size(), 1);
}

void TestMessageIntake::deliveryToTheReadyParentDialog()
{
    // The parent pop-up shows the signed sample page, served over HTTP as the host does.
    PageServer server(QStringLiteral(KPIVRA_SIGNED_PAGES));
    QString error;
    // Port 0 lets the system choose a free port, so baseUrl() is asked only after listening has
    // begun.
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"),
                    server.baseUrl().toString() + QStringLiteral("/qxo_statics/qxo_wuzzle/index.html")}});
    newController();

    sendFromAnotherProcess({QStringLiteral("first"), QStringLiteral("second")});
    QTRY_VERIFY(parentDialog());
    KPivraWebDialog *dialog = parentDialog();
    // Attached as soon as the pop-up is found, with no event processing in between, so the
    // delivery cannot slip by unseen.
    QSignalSpy delivered(dialog, &KPivraWebDialog::messagesArrived);
    // The pop-up holds the messages until its page, verified and loaded, reports that it is
    // ready; then they arrive oldest first.
    QCOMPARE(KPivra::instance()->pendingMessages(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 20000);
    QVERIFY(dialog->isJsReady());
    // takeFirst() also empties the spy, so the count for the next delivery starts at 0 again.
    QCOMPARE(delivered.takeFirst().at(0).toStringList(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QVERIFY(KPivra::instance()->pendingMessages().isEmpty());

    // With a ready page, new messages go straight to it, newest first.
    sendFromAnotherProcess({QStringLiteral("third"), QStringLiteral("fourth")});
    QTRY_COMPARE(delivered.count(), 1);
    QCOMPARE(delivered.takeFirst().at(0).toStringList(), (QStringList{QStringLiteral("fourth"), QStringLiteral("third")}));
    // The second delivery reuses the same pop-up instead of opening another.
    QCOMPARE(parentDialog(), dialog);
}

// Stands at global scope, outside the unnamed namespace, because the macro specialises a Qt
// template; it must come before the first addColumn<Fault>.
Q_DECLARE_METATYPE(Fault)

void TestMessageIntake::refusedObjectComesBack_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("eventUsable"); // whether the message event can be set meanwhile
    QTest::addColumn<QString>("refusal");  // the record that reports it, once

    const QString eventFile = objectPath(QLatin1String(sharednames::messageEvent), "event");
    const QString lockFile = objectPath(QLatin1String(sharednames::messageBlock) + QLatin1String(sharednames::blockLockSuffix), "mutex");
    const QByteArray blockFile = QFile::encodeName(objectPath(QLatin1String(sharednames::messageBlock), "shm"));
    const QByteArray directory = QFile::encodeName(platform::ipcDirectory());
    const QString eventRefusal = QStringLiteral("KPivraNotifier::run cannot use the message event, trying again ");
    const QString blockRefusal = QStringLiteral("KPivra::onMessageArrive cannot open the message block ");

    // The lambdas copy the paths, as they run after this function has returned. Opening for
    // writing creates a plain file where the event, a FIFO, belongs.
    QTest::newRow("a regular file in place of the event")
        << Fault{[=] { return QFile(eventFile).open(QIODevice::WriteOnly); }, [=] { return QFile::remove(eventFile); }}
        << false << eventRefusal;
    // The event lives in this directory too, so the refusal is already met there, before the block
    // is reached.
    QTest::newRow("the object directory open to other users")
        << Fault{[=] { return ::chmod(directory.constData(), 0777) == 0; }, [=] { return ::chmod(directory.constData(), 0700) == 0; }}
        << false << eventRefusal;
    QTest::newRow("a directory in place of the block's lock")
        << Fault{[=] { return QDir().mkdir(lockFile); }, [=] { return QDir().rmdir(lockFile); }} << true << blockRefusal;
    // Read access for others is enough for a refusal: the block must be 0600, not 0644.
    QTest::newRow("the block open to other users")
        << Fault{[=] { return ::chmod(blockFile.constData(), 0644) == 0; }, [=] { return ::chmod(blockFile.constData(), 0600) == 0; }}
        << true << blockRefusal;
}

void TestMessageIntake::refusedObjectComesBack()
{
    QFETCH(Fault, fault);
    QFETCH(bool, eventUsable);
    QFETCH(QString, refusal);

    // The fault is there before the host starts; then text comes.
    removeController();
    // The event and the lock are removed so that the faults can take their places: mkdir would
    // fail on an existing lock file, and opening an existing event for writing would plant
    // nothing.
    QFile::remove(objectPath(QLatin1String(sharednames::messageEvent), "event"));
    QFile::remove(objectPath(QLatin1String(sharednames::messageBlock) + QLatin1String(sharednames::blockLockSuffix), "mutex"));
    // Makes sure that the block file exists, so that chmod has something to change, and that it is
    // empty when the host starts.
    writeBlockFile(objectPath(QLatin1String(sharednames::messageBlock), "shm"), "");
    const QString blockPath = objectPath(QLatin1String(sharednames::messageBlock), "shm");
    QVERIFY(fault.plant());
    auto clearOnFailure = qScopeGuard([&] { fault.clear(); });
    newController();
    QCoreApplication::sendPostedEvents(); // the start's look at the block, before the text comes
    writeBlockFile(blockPath, "waiting");
    const auto refusals = [&] { return records(m_log).mid(m_recordsSeen).filter(refusal).size(); };
    if (eventUsable) {
        // Several announcements while the block cannot be used: nothing is taken without its
        // lock, and the refusal is logged once.
        const int fifo = ::open(QFile::encodeName(objectPath(QLatin1String(sharednames::messageEvent), "event")).constData(),
                                O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Opened without O_CREAT, so this also proves that the new controller has created the
        // event despite the fault.
        QVERIFY(fifo >= 0);
        auto closeFifo = qScopeGuard([fifo] { ::close(fifo); });
        // FIONREAD gives the number of unread bytes, one for each set. A failing call yields -1,
        // which can never pass for "all consumed".
        const auto pendingSets = [fifo] {
            int bytes = -1;
            return ::ioctl(fifo, FIONREAD, &bytes) == 0 ? bytes : -1;
        };
        // Waiting for each byte to be consumed keeps the three announcements apart; written at
        // once, they could be taken as a single one.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(::write(fifo, "\1", 1), ssize_t(1));
            QTRY_COMPARE(pendingSets(), 0); // consumed by the notifier
            // A wrong intake ends the wait as well, so it is reported by the check of the pending
            // list below rather than as a timeout.
            QTRY_VERIFY(refusals() > 0 || !KPivra::instance()->pendingMessages().isEmpty());
        }
    }
    QVERIFY(KPivra::instance()->pendingMessages().isEmpty());
    // The waiting text must still be there unchanged, or there would be nothing to take once the
    // fault is gone.
    QCOMPARE(blockFileText(blockPath), QByteArray("waiting"));

    // From here the fault is cleared by hand, so that its success can be checked; the guard would
    // ignore the result.
    clearOnFailure.dismiss();
    QVERIFY(fault.clear());
    // Here the notifier has consumed the earlier announcements, so a new one is needed. With an
    // unusable event, reopening it must be enough to find the waiting text.
    if (eventUsable)
        QVERIFY(platform::AutoResetEvent(QLatin1String(sharednames::messageEvent)).set());
    // Intake comes back on its own: the event is opened again after a pause of at most
    // KPivraNotifier::lastRetryMs, or the next announcement opens the block afresh.
    QTRY_COMPARE_WITH_TIMEOUT(KPivra::instance()->pendingMessages(), QStringList{QStringLiteral("waiting")},
                              KPivraNotifier::lastRetryMs * 2);
    QCOMPARE(blockFileText(blockPath), QByteArray());
    // Counted over the whole case: neither the repeated announcements nor the recovery may log the
    // refusal again.
    QCOMPARE(refusals(), 1);
}

void TestMessageIntake::blockGrownAfterTheFirstIntake_data()
{
    QTest::addColumn<uint>("grownSize");
    QTest::addColumn<QString>("command"); // how another process then writes the grown block
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("taken");

    const uint blockSize = tovi::KWinSharedMemory::blockSize();
    // The message begins inside the size first mapped and ends 100 bytes beyond it, so a reader
    // that keeps the old size would cut it.
    QTest::newRow("a message across the old end")
        << 3 * blockSize << "write-block" << QByteArray(int(blockSize) + 100, 'g')
        << QString(int(blockSize) + 100, QLatin1Char('g'));
    QTest::newRow("the grown block full, no zero byte")
        << 2 * blockSize << "fill-block" << QByteArray("x") << QString(2 * int(blockSize), QLatin1Char('x'));
    // Only ten bytes more: growth measured in whole pages would miss them.
    QTest::newRow("grown by less than a page")
        << blockSize + 10 << "fill-block" << QByteArray("y") << QString(int(blockSize) + 10, QLatin1Char('y'));
}

// The controller keeps the block mapped from its first intake on; another process may grow
// the block's file meanwhile, and the next intake must read and clear all of it.
void TestMessageIntake::blockGrownAfterTheFirstIntake()
{
    QFETCH(uint, grownSize);
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, taken);
    const QString blockPath = objectPath(QLatin1String(sharednames::messageBlock), "shm");
    // A grown block stays grown: the next case starts from a block of the usual size.
    const auto removeBlock = qScopeGuard([&] {
        // The controller goes first because it keeps the block mapped. cleanup() calls
        // removeController() again afterwards, so that function has to cope with there being no
        // controller.
        removeController();
        QFile::remove(blockPath);
    });
    // Settings outlive controllers: an earlier case may have left a pending limit of 0.
    writeSettings({{QStringLiteral("needLog"), true},
                   {QStringLiteral("regTipsUrl"), QStringLiteral("about:blank")},
                   {QStringLiteral("maxMessageSize"), 128}});
    newController();

    // This intake maps the block at its usual size; the growth that follows makes that mapping too
    // short.
    sendFromAnotherProcess({QStringLiteral("before")});
    QTRY_COMPARE(KPivra::instance()->pendingMessages(), QStringList{QStringLiteral("before")});

    QCOMPARE(QProcess::execute(QStringLiteral(KPIVRA_BLOCKPEER), {QStringLiteral("grow-block"), QString::number(grownSize)}), 0);
    QCOMPARE(QFileInfo(blockPath).size(), qint64(grownSize));
    QProcess peer;
    peer.start(QStringLiteral(KPIVRA_BLOCKPEER),
               {command, command == QLatin1String("write-block") ? QString::fromLatin1(bytes.toHex()) : QString::fromLatin1(bytes)});
    QVERIFY(peer.waitForFinished(10000));
    // A count of exactly 2 shows that the grown text came as one message, not in pieces, and makes
    // last() valid.
    QTRY_COMPARE(KPivra::instance()->pendingMessages().size(), 2);
    QCOMPARE(KPivra::instance()->pendingMessages().last(), taken);

    // Taken exactly once: nothing of it is left in the block for the next intake.
    sendFromAnotherProcess({QStringLiteral("after")});
    QTRY_COMPARE(KPivra::instance()->pendingMessages(), (QStringList{QStringLiteral("before"), taken, QStringLiteral("after")}));
    QFile block(blockPath);
    QVERIFY(block.open(QIODevice::ReadOnly));
    // Read from the file itself, so bytes beyond the first mapping count too: the block keeps its
    // grown size and is zero to its very end.
    QCOMPARE(block.readAll(), QByteArray(int(grownSize), '\0'));
}

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// and the generated code needs the full class definition before it.
KPIVRA_SHELL_TEST_MAIN(TestMessageIntake)
#include "tst_messageintake.moc"
