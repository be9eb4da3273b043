#include "buildsettings.h"
#include "growth/ktoviproxy.h"
#include "base/sampling.h"
#include "outputfiles.h"
#include "platform/registry.h"
#include "testenvironment.h"

#include <QtTest>

namespace {

const QString bridgeKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\ktovi");
const QString rightCode = QLatin1String(buildsettings::growthAccessCode);

QString repeated(const QString &item, int count)
{
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << item;
    return items.join(QLatin1Char(','));
}

} // namespace

class TestGrowthBridge : public QObject
{
    Q_OBJECT

private slots:
    void bridge_data();
    void bridge();
    void reportId();
    void sampling_data();
    void sampling();

private:
    TestEnvironment m_environment{QStringLiteral("tst_growthbridge")};
};

void TestGrowthBridge::bridge_data()
{
    QTest::addColumn<QVariantMap>("settings");       // the bridge's registry key
    QTest::addColumn<QStringList>("environment");    // stand-in library settings, device UUID
    QTest::addColumn<QStringList>("steps");          // growthpeer steps
    QTest::addColumn<QStringList>("output");         // what the steps print
    QTest::addColumn<QStringList>("sent");           // "action#n" of each report the library got
    QTest::addColumn<QStringList>("events");         // "action result sdkstate" of each ktovi_pd event

    const QString sampled = QStringLiteral("KPIVRA_DEVICE_UUID=00000000-0000-0000-0000-000000000001");
    const QString notSampled = QStringLiteral("KPIVRA_DEVICE_UUID=00000000-0000-0000-0000-000000000002");
    const QVariantMap everyDevice{{QStringLiteral("magic"), rightCode}, {QStringLiteral("ipb"), 1}};

    QTest::newRow("no library") << QVariantMap() << QStringList{notSampled} << QStringList{"report", "a"}
                                << QStringList{"report 2"} << QStringList() << QStringList();
    QTest::newRow("21st queued report is dropped")
        << QVariantMap() << QStringList{notSampled} << QStringList{"report", "a", "21"}
        << QStringList{QStringLiteral("report ") + repeated(QStringLiteral("2"), 20) + QStringLiteral(",3")}
        << QStringList() << QStringList();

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
    QTest::newRow("d_f switches reports off")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("d_f"), true}, {QStringLiteral("ipb"), 1}}
        << QStringList{notSampled} << QStringList{"load", "report", "a"} << QStringList{"loaded", "report 4"}
        << QStringList() << QStringList{"a 4 0 no-id"};
    QTest::newRow("i_c_f with an empty piece")
        << QVariantMap{{QStringLiteral("magic"), rightCode},
                       {QStringLiteral("ipb"), 1},
                       {QStringLiteral("i_c_f"), QStringLiteral("heartBeat;;heartBeat_forward")}}
        << QStringList{notSampled}
        << QStringList{"report", "heartBeat", "report", "heartBeat_forward", "report", "orvelLaunch"}
        << QStringList{"report 2", "report 2", "report 2"} << QStringList() << QStringList{"orvelLaunch 2 2 id"};
    QTest::newRow("ipb 1 samples every device")
        << everyDevice << QStringList{notSampled} << QStringList{"report", "a", "load", "state", "report", "b"}
        << QStringList{"report 2", "loaded", "state 0", "report 0"} << QStringList{"a#1", "b#1"}
        << QStringList{"a 2 2 id", "b 0 0 id"};
    QTest::newRow("default base samples a UUID ending in 0001")
        << QVariantMap() << QStringList{sampled} << QStringList{"report", "a"} << QStringList{"report 2"}
        << QStringList() << QStringList{"a 2 2 id"};
    QTest::newRow("d_f_i never posts events")
        << QVariantMap{{QStringLiteral("magic"), rightCode}, {QStringLiteral("d_f_i"), true}, {QStringLiteral("ipb"), 1}}
        << QStringList{sampled} << QStringList{"report", "a"} << QStringList{"report 2"} << QStringList()
        << QStringList();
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
}

void TestGrowthBridge::sampling_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("sampled");

    QTest::newRow("base 1, any UUID") << 1 << QStringLiteral("not a uuid") << true;
    QTest::newRow("base 0") << 0 << QStringLiteral("00000000-0000-0000-0000-000000000001") << false;
    QTest::newRow("remainder 1") << 1000 << QStringLiteral("00000000-0000-0000-0000-0000000003e9") << true;
    QTest::newRow("remainder 0") << 1000 << QStringLiteral("00000000-0000-0000-0000-0000000003e8") << false;
    QTest::newRow("last four upper-case hex") << 16 << QStringLiteral("x-0011") << true;
    QTest::newRow("last four do not parse") << 1000 << QStringLiteral("00000000-0000-0000-0000-00000000zz01") << false;
    QTest::newRow("shorter than four") << 2 << QStringLiteral("1") << true;
    QTest::newRow("empty") << 2 << QString() << false;
}

void TestGrowthBridge::sampling()
{
    QFETCH(int, base);
    QFETCH(QString, uuid);
    QTEST(sample(base, uuid), "sampled");
}

QTEST_GUILESS_MAIN(TestGrowthBridge)
#include "tst_growthbridge.moc"
