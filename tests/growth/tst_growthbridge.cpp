#include "buildsettings.h"
#include "growth/ktovioutbox.h"
#include "growth/ktoviproxy.h"
#include "base/sampling.h"
#include "outputfiles.h"
#include "platform/registry.h"
#include "testenvironment.h"

#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>
#include <utility>

namespace {

const QString bridgeKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\ktovi");
// The other settings count only when "magic" holds this code. It must contain an upper-case
// letter, because the wrong-magic row makes its bad code by lowering the case.
const QString rightCode = QLatin1String(buildsettings::growthAccessCode);

// Builds the expected result list of a multi-report step, so "2" three times gives "2,2,2".
QString repeated(const QString &item, int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << item;
    return items.join(QLatin1Char(','));
}

// A growth peer in a directory of its own: its host data (so its outbox) and the file of the
// reports the stand-in library took.
class BridgeProcess
{
public:
    BridgeProcess(const QString &dir, const QStringList &steps, const QStringList &environment = {})
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("KPIVRA_HOST_DATA"), dir);
        variables.insert(QStringLiteral("KTOVI_REPORT_FILE"), dir + QStringLiteral("/reports.jsonl"));
        variables.insert(QStringLiteral("KPIVRA_PEER_LOG"), QStringLiteral("1"));
        for (const QString &assignment : environment)
            variables.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        m_process.setProcessEnvironment(variables);
        m_process.start(QStringLiteral(KPIVRA_GROWTHPEER), steps);
    }
    ~BridgeProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QProcess &process() { return m_process; }
    bool waitForLine(const QString &line)
    {
        while (m_process.state() != QProcess::NotRunning || m_process.canReadLine()) {
            if (m_process.canReadLine()) {
                if (QString::fromUtf8(m_process.readLine()).trimmed() == line)
                    return true;
            } else if (!m_process.waitForReadyRead(30000)) {
                return false;
            }
        }
        return false;
    }
    QString finish()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(30000);
        return QString::fromUtf8(m_process.readAllStandardError());
    }

private:
    QProcess m_process;
};

// "action#n reportId" of each report that the stand-in library took.
QStringList takenReports(const QString &dir)
{
    QStringList taken;
    for (const QJsonObject &report : jsonLines(dir + QStringLiteral("/reports.jsonl"))) {
        taken << report.value(QStringLiteral("action")).toString() + QLatin1Char('#')
                     + QString::number(report.value(QStringLiteral("n")).toInt()) + QLatin1Char(' ')
                     + report.value(QStringLiteral("reportId")).toString();
    }
    return taken;
}

QStringList withoutIds(const QStringList &taken)
{
    QStringList reports;
    for (const QString &report : taken)
        reports << report.section(QLatin1Char(' '), 0, 0);
    return reports;
}

QStringList outboxOf(const QString &dir)
{
    return QDir(dir + QStringLiteral("/appdata/kpivra/outbox")).entryList(QDir::Files);
}
// An outbox file around `payload`, a report map in stream form (checksum and all).
QByteArray outboxFile(const QByteArray &payload)
{
    const QVariantMap report{{QStringLiteral("reportId"), QStringLiteral("1z1")}};
    QByteArray bare;
    QDataStream stream(&bare, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    stream << report;
    const QByteArray header = KToviOutbox::encode(report).chopped(bare.size() + 20);
    return header + QCryptographicHash::hash(payload, QCryptographicHash::Sha1) + payload;
}

using PayloadWriter = std::function<void(QDataStream &)>;

// A report map in stream form whose "items" value is written by `items`.
QByteArray payloadWith(const PayloadWriter &items)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    stream << quint32(2) << QStringLiteral("reportId") << QVariant(QStringLiteral("1z1")) << QStringLiteral("items");
    items(stream);
    return payload;
}

// `depth` lists, one inside the other.
void nestedLists(QDataStream &stream, int depth)
{
    for (int i = 0; i < depth; ++i)
        stream << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1);
    stream << QVariant(1);
}

} // namespace

Q_DECLARE_METATYPE(PayloadWriter)

class TestGrowthBridge : public QObject
{
    Q_OBJECT

private slots:
    void bridge_data();
    void bridge();
    void reportId();
    void reportsOutliveTheirProcess_data();
    void reportsOutliveTheirProcess();
    void outboxKeepsTheNewest();
    void outboxFiles_data();
    void outboxFiles();
    void hostsStartingTogetherSendEachLeftoverOnce();
    void sampling_data();
    void sampling();

private:
    TestEnvironment m_environment{QStringLiteral("tst_growthbridge")};
};

// In the expected output, a report answers 0 when the library took it, 2 while it is queued, 3
// when the queue is full and 4 when reports are switched off.
void TestGrowthBridge::bridge_data()
{
    QTest::addColumn<QVariantMap>("settings");       // the bridge's registry key
    QTest::addColumn<QStringList>("environment");    // stand-in library settings, device UUID
    QTest::addColumn<QStringList>("steps");          // growthpeer steps
    QTest::addColumn<QStringList>("output");         // what the steps print
    QTest::addColumn<QStringList>("sent");           // "action#n" of each report the library got
    QTest::addColumn<QStringList>("events");         // "action result sdkstate" of each ktovi_pd event

    // Sampling takes the last four hex digits modulo the base and wants remainder 1. Four digits
    // reach at most 65535, so with the default base of 100000 the ending 0001 is the one that
    // qualifies, and 0002 does not.
    const QString sampled = QStringLiteral("KPIVRA_DEVICE_UUID=00000000-0000-0000-0000-000000000001");
    const QString notSampled = QStringLiteral("KPIVRA_DEVICE_UUID=00000000-0000-0000-0000-000000000002");
    // Base 1 samples even the 0002 device, so rows using this expect events regardless of the
    // UUID.
    const QVariantMap everyDevice{{QStringLiteral("magic"), rightCode}, {QStringLiteral("ipb"), 1}};

    QTest::newRow("no library") << QVariantMap() << QStringList{notSampled} << QStringList{"report", "a"}
                                << QStringList{"report 2"} << QStringList() << QStringList();
    QTest::newRow("21st queued report is dropped")
        << QVariantMap() << QStringList{notSampled} << QStringList{"report", "a", "21"}
        << QStringList{QStringLiteral("report ") + repeated(QStringLiteral("2"), 20) + QStringLiteral(",3")}
        << QStringList() << QStringList();

    // The queue holds 20 reports, so a#21 is absent here although the peer made it. Once the
    // library is loaded, the queued reports must arrive before b#1.
    QStringList twenty;
    for (int n = 1; n <= 20; ++n)
        twenty << QStringLiteral("a#%1").arg(n);
    QTest::newRow("library appears: queue sent in order")
        << QVariantMap() << QStringList{notSampled} << QStringList{"report", "a", "21", "load", "state", "report", "b"}
        << QStringList{QStringLiteral("report ") + repeated(QStringLiteral("2"), 20) + QStringLiteral(",3"), "loaded",
                       "state 0", "report 0"}
        << twenty + QStringList{"b#1"} << QStringList();
    QTest::newRow("IsCanPost answers 0")
        << QVariantMap() << QStringList{notSampled, "KTOVI_CAN_POST=0"}
        << QStringList{"load", "report", "a", "state", "report", "b"}
        << QStringList{"loaded", "report 2", "state 4", "report 2"} << QStringList() << QStringList();
    QTest::newRow("library's own result is passed on")
        << everyDevice << QStringList{notSampled, "KTOVI_POST_RESULT=-7"} << QStringList{"load", "report", "a"}
        << QStringList{"loaded", "report -7"} << QStringList{"a#1"} << QStringList(); // -7 posts no event
    // The refused report still posts an event, but with an empty report id, and nothing reaches
    // the library.
    QTest::newRow("d_f switches reports off")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("d_f"), true}, {QStringLiteral("ipb"), 1}}
        << QStringList{notSampled} << QStringList{"load", "report", "a"} << QStringList{"loaded", "report 4"}
        << QStringList() << QStringList{"a 4 0 no-id"};
    // Actions listed in i_c_f are still queued but post no event. The empty piece between the two
    // semicolons must not match other actions, which the event for orvelLaunch proves.
    QTest::newRow("i_c_f with an empty piece")
        << QVariantMap{{QStringLiteral("magic"), rightCode},
                       {QStringLiteral("ipb"), 1},
                       {QStringLiteral("i_c_f"), QStringLiteral("heartBeat;;heartBeat_forward")}}
        << QStringList{notSampled}
        << QStringList{"report", "heartBeat", "report", "heartBeat_forward", "report", "orvelLaunch"}
        << QStringList{"report 2", "report 2", "report 2"} << QStringList() << QStringList{"orvelLaunch 2 2 id"};
    // The queued report posts its event when it is made, with result 2 and state 2. Sending it
    // after the load adds no second event for a.
    QTest::newRow("ipb 1 samples every device")
        << everyDevice << QStringList{notSampled} << QStringList{"report", "a", "load", "state", "report", "b"}
        << QStringList{"report 2", "loaded", "state 0", "report 0"} << QStringList{"a#1", "b#1"}
        << QStringList{"a 2 2 id", "b 0 0 id"};
    QTest::newRow("default base samples a UUID ending in 0001")
        << QVariantMap() << QStringList{sampled} << QStringList{"report", "a"} << QStringList{"report 2"}
        << QStringList() << QStringList{"a 2 2 id"};
    // Both the UUID and base 1 would sample this device, so the missing event can come from d_f_i
    // alone. The report itself is queued as usual.
    QTest::newRow("d_f_i never posts events")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("d_f_i"), true}, {QStringLiteral("ipb"), 1}}
        << QStringList{sampled} << QStringList{"report", "a"} << QStringList{"report 2"} << QStringList()
        << QStringList();
    // If d_f were honoured the result would be 4, and if ipb were honoured an event would appear.
    QTest::newRow("wrong magic keeps every default")
        << QVariantMap{{QStringLiteral("magic"), rightCode.toLower()},
                       {QStringLiteral("d_f"), true},
                       {QStringLiteral("ipb"), 1}}
        << QStringList{notSampled} << QStringList{"report", "a"} << QStringList{"report 2"} << QStringList()
        << QStringList();
}

void TestGrowthBridge::bridge()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, steps);

    const QString caseDir = m_environment.tempPath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(caseDir));
    const QString reportFile = caseDir + QStringLiteral("/reports.jsonl");
    const QString telemetryFile = caseDir + QStringLiteral("/telemetry.jsonl");
    {
        const auto key = platform::openRegistryKey(bridgeKey);
        QVERIFY(key);
        key->clear();
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            key->setValue(it.key(), it.value());
    }

    QProcess peer;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("KTOVI_REPORT_FILE"), reportFile);
    variables.insert(QStringLiteral("KPIVRA_TELEMETRY_FILE"), telemetryFile);
    variables.insert(QStringLiteral("KPIVRA_HOST_DATA"), caseDir); // an outbox of its own
    for (const QString &assignment : environment)
        variables.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    peer.setProcessEnvironment(variables);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(KPIVRA_GROWTHPEER), steps);
    QVERIFY(peer.waitForFinished(30000));
    QCOMPARE(peer.exitCode(), 0);
    // Windows ends the peer's lines with CR LF.
    QTEST(QString::fromUtf8(peer.readAllStandardOutput()).remove(QLatin1Char('\r')).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
          "output");

    QStringList sent;
    for (const QJsonObject &report : jsonLines(reportFile)) {
        QVERIFY(report.value(QStringLiteral("reportId")).isString());
        sent << report.value(QStringLiteral("action")).toString() + QLatin1Char('#')
                    + QString::number(report.value(QStringLiteral("n")).toInt());
    }
    QTEST(sent, "sent");

    QStringList events;
    for (const QJsonObject &event : jsonLines(telemetryFile)) {
        QCOMPARE(event.value(QStringLiteral("name")).toString(), QStringLiteral("ktovi_pd"));
        QCOMPARE(event.value(QStringLiteral("args")).toArray(), (QJsonArray{0, 0, 1, true}));
        const QJsonObject fields = event.value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.keys(), (QStringList{"action", "checkcanpost", "pb", "pos", "reportid", "result", "sdkstate"}));
        QCOMPARE(fields.value(QStringLiteral("pos")).toString(), QStringLiteral("toviproxy"));
        QCOMPARE(fields.value(QStringLiteral("pb")).toString(), settings.value(QStringLiteral("ipb"), 100000).toString());
        QCOMPARE(fields.value(QStringLiteral("checkcanpost")).toString(), QStringLiteral("0"));
        events << QStringList{fields.value(QStringLiteral("action")).toString(),
                              fields.value(QStringLiteral("result")).toString(),
                              fields.value(QStringLiteral("sdkstate")).toString(),
                              fields.value(QStringLiteral("reportid")).toString().isEmpty() ? QStringLiteral("no-id")
                                                                                              : QStringLiteral("id")}
                      .join(QLatin1Char(' '));
    }
    QTEST(events, "events");
}

void TestGrowthBridge::reportId()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString id = KToviProxy::newReportId();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^([0-9a-f]+)z([0-9a-f]+)$")).match(id);
    QVERIFY2(match.hasMatch(), qPrintable(id));
    bool ok = false;
    const qint64 time = match.captured(1).toLongLong(&ok, 16);
    QVERIFY(ok);
    QVERIFY(time >= before && time <= after);
    QCOMPARE(match.captured(2).toULongLong(&ok, 16), quint64(quintptr(QThread::currentThreadId())));
    // Within one millisecond too, each report has an id of its own.
    QVERIFY(KToviProxy::newReportId() != KToviProxy::newReportId());
}

void TestGrowthBridge::reportsOutliveTheirProcess_data()
{
    QTest::addColumn<QStringList>("steps");       // of the first process, the one that ends early
    QTest::addColumn<QStringList>("environment"); // of the first process
    QTest::addColumn<QString>("stopAt");          // "waiting", "sending" (the library got a report) or "" (it exits)
    QTest::addColumn<int>("signal");              // what ends it there
    QTest::addColumn<QStringList>("taken");       // what the library got, from both processes in turn

    const QStringList queued{"report", "a", "2", "wait"};
    const QStringList sending{"report", "a", "2", "load", "state"};
    const QStringList blocks{"KTOVI_POST_BLOCKS=1"};
    const QStringList both{"a#1", "a#2"};
    for (const auto &[name, signal] : {std::pair{"SIGKILL", SIGKILL}, std::pair{"SIGTERM", SIGTERM}}) {
        QTest::addRow("queued before the library, %s", name) << queued << QStringList() << "waiting" << signal << both;
        // The first report went out, and goes again with the same id: a resend the service can tell.
        QTest::addRow("inside the library's send, %s", name)
            << sending << blocks << "sending" << signal << QStringList{"a#1", "a#1", "a#2"};
        QTest::addRow("after the queue was sent, %s", name)
            << QStringList{"report", "a", "2", "load", "state", "wait"} << QStringList() << "waiting" << signal << both;
        QTest::addRow("after a direct send, %s", name)
            << QStringList{"load", "report", "a", "wait"} << QStringList() << "waiting" << signal << QStringList{"a#1"};
    }
    QTest::newRow("queued before the library, normal exit") << QStringList{"report", "a", "2"} << QStringList() << ""
                                                             << 0 << both;
}

// The first process queues reports and ends at one phase of the report path; the second loads
// the library and sends what the first left: every report reaches the library, a report that
// went out before the first ended goes again only when its removal from the outbox was cut
// off, with the same id, and the outbox is empty at the end.
void TestGrowthBridge::reportsOutliveTheirProcess()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, environment);
    QFETCH(QString, stopAt);
    QFETCH(int, signal);
    QFETCH(QStringList, taken);
    const QString dir = m_environment.tempPath(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    {
        BridgeProcess first(dir, steps, environment);
        if (stopAt == QLatin1String("waiting"))
            QVERIFY(first.waitForLine(stopAt));
        else if (stopAt == QLatin1String("sending"))
            QTRY_COMPARE_WITH_TIMEOUT(takenReports(dir).size(), 1, 10000);
        if (signal) {
            QCOMPARE(::kill(pid_t(first.process().processId()), signal), 0);
            QVERIFY(first.process().waitForFinished(10000));
            QCOMPARE(first.process().exitStatus(), QProcess::CrashExit);
        } else {
            first.finish();
            QCOMPARE(first.process().exitCode(), 0);
        }
    }
    // Its own first report (a host's launch report) makes its bridge, which finds the outbox.
    BridgeProcess second(dir, {QStringLiteral("report"), QStringLiteral("next"), QStringLiteral("load"), QStringLiteral("state")});
    second.finish();
    QCOMPARE(second.process().exitCode(), 0);

    const QStringList reports = takenReports(dir);
    QCOMPARE(withoutIds(reports), taken + QStringList{QStringLiteral("next#1")});
    QSet<QString> ids;
    for (const QString &report : reports)
        ids.insert(report);
    QCOMPARE(ids.size(), QSet<QString>(taken.cbegin(), taken.cend()).size() + 1); // a resend has its report's id
    QCOMPARE(outboxOf(dir), QStringList());
}

// Five processes leave 20 reports each, the outbox's bound; the next report drops the oldest,
// and the log says so. A file in the outbox that is not a whole report is left alone.
void TestGrowthBridge::outboxKeepsTheNewest()
{
    const QString dir = m_environment.tempPath(QStringLiteral("bound"));
    QVERIFY(QDir().mkpath(dir));
    for (int run = 1; run <= 5; ++run) {
        BridgeProcess queueing(dir, {QStringLiteral("report"), QStringLiteral("run%1").arg(run), QStringLiteral("20")});
        queueing.finish();
    }
    QCOMPARE(outboxOf(dir).size(), KToviOutbox::maxReports);
    BridgeProcess last(dir, {QStringLiteral("report"), QStringLiteral("last")});
    QVERIFY(last.finish().contains(QStringLiteral("KToviOutbox::keep outbox full: 1 oldest reports dropped")));
    QCOMPARE(outboxOf(dir).size(), KToviOutbox::maxReports);
    QFile damaged(dir + QStringLiteral("/appdata/kpivra/outbox/fffffffffff-damaged.report"));
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write(KToviOutbox::encode({{QStringLiteral("reportId"), QStringLiteral("1z1")}}).chopped(1)) > 0);
    damaged.close();

    BridgeProcess sender(dir, {QStringLiteral("load"), QStringLiteral("report"), QStringLiteral("next")});
    QVERIFY(sender.finish().contains(QStringLiteral("KToviOutbox::leftovers not a whole report, left alone: ") + damaged.fileName()));
    const QStringList sent = withoutIds(takenReports(dir));
    // The damaged file takes a place of the bound too: one more of the oldest went.
    QCOMPARE(sent.size(), KToviOutbox::maxReports);
    QCOMPARE(sent.first(), QStringLiteral("run1#3"));
    QCOMPARE(sent.mid(sent.size() - 2), (QStringList{QStringLiteral("last#1"), QStringLiteral("next#1")}));
    QCOMPARE(outboxOf(dir), QStringList{QStringLiteral("fffffffffff-damaged.report")});
}

// One host left 20 reports; four hosts start at once, each with its library ready: every
// report reaches the library once, whichever host claims it.
// What an outbox file may hold: lengths it cannot back are refused before anything is made
// room for, as are nestings deep enough to exhaust the stack, and files over the bound.
void TestGrowthBridge::outboxFiles_data()
{
    QTest::addColumn<PayloadWriter>("items");
    QTest::addColumn<bool>("whole");

    const auto listOf = [](int type, quint32 length) {
        return [type, length](QDataStream &stream) { stream << quint32(type) << qint8(0) << length; };
    };
    QTest::newRow("a report of lists and maps")
        << PayloadWriter([](QDataStream &stream) {
               stream << QVariant(QVariantList{1, QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), true}},
                                               QStringList{QStringLiteral("c")}, QVariant::fromValue(nullptr)});
           })
        << true;
    QTest::newRow("list of 2^31 - 1 values") << PayloadWriter(listOf(QMetaType::QVariantList, 0x7fffffffu)) << false;
    QTest::newRow("string list of 2^31 - 1 strings") << PayloadWriter(listOf(QMetaType::QStringList, 0x7fffffffu)) << false;
    QTest::newRow("lists nested 64 deep") << PayloadWriter([](QDataStream &stream) { nestedLists(stream, 64); }) << true;
    QTest::newRow("lists nested 5000 deep") << PayloadWriter([](QDataStream &stream) { nestedLists(stream, 5000); }) << false;
    QTest::newRow("over 64 KiB") << PayloadWriter([](QDataStream &stream) {
        stream << QVariant(QString(33 * 1024, QLatin1Char('x')));
    }) << false;
}

void TestGrowthBridge::outboxFiles()
{
    QFETCH(PayloadWriter, items);
    QFETCH(bool, whole);

    QVariantMap report;
    QCOMPARE(KToviOutbox::decode(outboxFile(payloadWith(items)), &report), whole);
    if (!whole)
        return;
    QCOMPARE(report.value(QStringLiteral("reportId")).toString(), QStringLiteral("1z1"));
    // Kept and read back as it was.
    const QTemporaryDir directory;
    KToviOutbox outbox(directory.path());
    QVERIFY(!outbox.keep(report).name.isEmpty());
    const QVector<KToviOutbox::Entry> kept = outbox.leftovers();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.at(0).report, report);
}

void TestGrowthBridge::hostsStartingTogetherSendEachLeftoverOnce()
{
    const QString dir = m_environment.tempPath(QStringLiteral("together"));
    QVERIFY(QDir().mkpath(dir));
    BridgeProcess(dir, {QStringLiteral("report"), QStringLiteral("left"), QStringLiteral("20")}).finish();
    QCOMPARE(outboxOf(dir).size(), 20);

    std::vector<std::unique_ptr<BridgeProcess>> hosts;
    for (int i = 0; i < 4; ++i)
        hosts.push_back(std::make_unique<BridgeProcess>(dir, QStringList{QStringLiteral("load"), QStringLiteral("report"), QStringLiteral("own")}));
    for (const auto &host : hosts) {
        host->finish();
        QCOMPARE(host->process().exitCode(), 0);
    }
    QStringList sent = withoutIds(takenReports(dir));
    QCOMPARE(sent.count(QStringLiteral("own#1")), 4);
    sent.removeAll(QStringLiteral("own#1"));
    sent.sort();
    QStringList left;
    for (int n = 1; n <= 20; ++n)
        left << QStringLiteral("left#%1").arg(n);
    left.sort();
    QCOMPARE(sent, left);
    QCOMPARE(outboxOf(dir), QStringList());
}

void TestGrowthBridge::sampling_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("sampled");

    // Base 1 accepts the device without needing a readable UUID.
    QTest::newRow("base 1, any UUID") << 1 << QStringLiteral("not a uuid") << true;
    // Base 0 samples nobody and must not lead to a division by zero.
    QTest::newRow("base 0") << 0 << QStringLiteral("00000000-0000-0000-0000-000000000001") << false;
    // 0x03e9 is 1001, which leaves 1 modulo 1000; 0x03e8 in the next row is 1000 and leaves 0.
    QTest::newRow("remainder 1") << 1000 << QStringLiteral("00000000-0000-0000-0000-0000000003e9") << true;
    QTest::newRow("remainder 0") << 1000 << QStringLiteral("00000000-0000-0000-0000-0000000003e8") << false;
    // 0x0011 is 17, which leaves 1 modulo 16. The text before the last four characters plays no
    // part.
    QTest::newRow("last four upper-case hex") << 16 << QStringLiteral("x-0011") << true;
    QTest::newRow("last four do not parse") << 1000 << QStringLiteral("00000000-0000-0000-0000-00000000zz01") << false;
    // A short text is used whole: 1 modulo 2 is 1.
    QTest::newRow("shorter than four") << 2 << QStringLiteral("1") << true;
    QTest::newRow("empty") << 2 << QString() << false;
}

void TestGrowthBridge::sampling()
{
    QFETCH(int, base);
    QFETCH(QString, uuid);
    QTEST(sample(base, uuid), "sampled");
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGrowthBridge)
#include "tst_growthbridge.moc"
