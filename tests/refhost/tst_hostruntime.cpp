/*
 * Checks the host's runtime services inside one process: the log file, telemetry, the device UUID,
 * switches, DPI scaling, the task scheduler and the configuration centre. Much of this is
 * process-wide state behind static setters, so the tests change it directly and cleanup() puts it
 * back before the next test or table row. Log and event output goes to temporary files and is read
 * back through readLines(). What must outlast a process is checked by running a separate probe and
 * comparing its UUID. Loaded configuration trees are flattened to one string by describeNode() and
 * describeValue(), so that a table row can state a whole expected tree.
 */
#include "host/hostasyncscheduler.h"
#include "host/hostasynctask.h"
#include "host/hostapplication.h"
#include "host/hostcfxcenter.h"
#include "host/hostlog.h"
#include "host/hoststyle.h"
#include "host/hostswitchsettings.h"
#include "host/hosttelemetry.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

// The piece after the final newline is dropped, so "a\nb\n" gives two lines and not three. Blank
// lines elsewhere stay and count in the callers' size checks. A file that cannot be opened gives
// an empty list, which a caller sees as a line count of 0.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The UUID that a separate process reports, with `environment` added to this one's.
QString uuidOfOtherProcess(const QProcessEnvironment &environment)
{
    QProcess probe;
    // This replaces the child's whole environment. Callers therefore start from
    // systemEnvironment() and insert into it, or the probe would lose the variables this process
    // runs with.
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(KPIVRA_UUIDPROBE), QStringList());
    // A probe that does not start, takes over 30 seconds or exits with another code than 0 gives a
    // null string. Callers notice because a QUuid made from it is null.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return QString();
    return QString::fromLatin1(probe.readAllStandardOutput()).trimmed();
}

// Reports through counters that belong to the test, because the scheduler deletes the task and it
// cannot be asked anything afterwards. The counters must outlive the submitted tasks, and are
// atomic because several threads may raise them.
class RecordingTask : public HostAsyncTask
{
public:
    RecordingTask(QAtomicInt *offGuiThreadRuns, QAtomicInt *deletions)
        : m_offGuiThreadRuns(offGuiThreadRuns)
        , m_deletions(deletions)
    {
    }
    // Deletion is counted apart from running, so a task that ran but was leaked, or was deleted
    // without running, shows up as a difference between the two counts.
    ~RecordingTask() override { m_deletions->ref(); }
    void run() override
    {
        // A task that submit() ran directly on the GUI thread is not counted, which leaves the
        // total short of the number submitted.
        if (QThread::currentThread() != qApp->thread())
            m_offGuiThreadRuns->ref();
    }

private:
    QAtomicInt *m_offGuiThreadRuns;
    QAtomicInt *m_deletions;
};

// A JSON text written with single quotes, which reads better in a table.
QByteArray json(const char *text)
{
    // The replacement takes in apostrophes inside values too, so a text that needs one has to be
    // written as a plain QByteArray.
    return QByteArray(text).replace('\'', '"');
}

// Works recursively. Object members come out of a QMap and so sorted by key, whatever their order
// in the document: {'b': 1, 'a': 2} becomes {a=2,b=1}. A value of none of the tested types ends up
// as "null".
QString describeValue(const QSharedPointer<CfxValue> &value)
{
    QStringList parts;
    if (value->isObjectType()) {
        const QMap<QString, QSharedPointer<CfxValue>> members = value->obejctValue();
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + describeValue(it.value());
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    if (value->isArrayType()) {
        for (const QSharedPointer<CfxValue> &item : value->arrayValue())
            parts << describeValue(item);
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    if (value->isBoolType())
        return value->boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    // QString::number() keeps six significant digits by default: -2.5 stays as it is, but 1234567
    // would print as 1.23457e+06. Expected texts in the table should keep to short numbers.
    if (value->isDoubleType())
        return QString::number(value->doubleValue());
    if (value->isStringType())
        return QLatin1Char('\'') + value->stringValue() + QLatin1Char('\'');
    return QStringLiteral("null");
}

// A group as "id(child child)", a module as "id{key=value,...}".
QString describeNode(const QSharedPointer<CfxNode> &node)
{
    // A module with no "data" and one with an empty "data" both print as "id{}", so the text
    // cannot tell them apart.
    if (!node->isGroup()) {
        QStringList parts;
        const QMap<QString, QSharedPointer<CfxValue>> values = node->getData();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + describeValue(it.value());
        return QString::number(node->getId()) + QLatin1Char('{') + parts.join(QLatin1Char(','))
            + QLatin1Char('}');
    }
    // Children keep the order of getChild(), unlike the sorted keys of a module's values, so the
    // text also shows whether loading preserved the order of the document.
    QStringList children;
    for (const QSharedPointer<CfxNode> &child : node->getChild())
        children << describeNode(child);
    return QString::number(node->getId()) + QLatin1Char('(') + children.join(QLatin1Char(' '))
        + QLatin1Char(')');
}

} // namespace

// QtTest runs the private slots as tests, calling each _data() slot first to fill the table of its
// test. A failed check returns from the test function at once, which is why resetting is left to
// cleanup().
class TestHostRuntime : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void logLineFormat();
    void logAppendsFromTwoThreads();
    void telemetryEventLine();
    void uuidStableInProcess();
    void uuidAcrossProcesses_data();
    void uuidAcrossProcesses();
    void uuidOverrideWins();
    void uuidFileWithoutAUuidIsKept();
    void switches_data();
    void switches();
    void dpiScaling();
    void schedulerRunsAndDeletesTasks();
    void cfxCenterLoad_data();
    void cfxCenterLoad();
    void cfxCenterOfTheApplication();

private:
    // One environment serves the whole run, so each test asks for file names that no other test
    // here uses. logLineFormat(), for one, counts the exact number of lines in its file.
    TestEnvironment m_environment{QStringLiteral("tst_hostruntime")};
};

// Runs after each test function and table row, also when a check failed half way. Without it a log
// file, UUID override or scale factor would carry over into the next test.
void TestHostRuntime::cleanup()
{
    HostLog::setLogFile(QString());
    HostTelemetry::setEventFile(QString());
    HostTelemetry::setUuidOverride(QString());
    // A factor of 0 withdraws the explicit one. scaleFactor() may then take its value from the
    // environment variable, so that is removed as well.
    HostStyle::setScaleFactor(0);
    qunsetenv("KPIVRA_DPI_SCALE");
}

// Starts from a file that already holds a line, so a log that truncates on opening is caught. The
// text has brackets, quotes, double spaces and non-ASCII letters, none of which may be escaped,
// folded or re-encoded on the way.
void TestHostRuntime::logLineFormat()
{
    const QString path = m_environment.tempPath(QStringLiteral("format.log"));
    {
        // The scope ends before logging starts, which closes the file and flushes the earlier line
        // to it.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("earlier record\n");
    }
    HostLog::setLogFile(path);
    const QString text = QStringLiteral("Größe 3 [x] \"quoted\"  two  spaces");
    HostLog::writeInfo(QStringLiteral("kpivra"), text);

    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("earlier record"));
    const QRegularExpression format(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\[kpivra\\] (.*)$"));
    const QRegularExpressionMatch match = format.match(lines.at(1));
    QVERIFY2(match.hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(match.captured(2), text);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
    QVERIFY(stamp.isValid());
    // The pattern above allows no zone marker, so the stamp is read as local time. A stamp written
    // in UTC would fail here wherever local time is an hour or more away from it; slowness of the
    // test does not matter.
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 3600);
}

// Two threads write 500 records each to one file. The total catches lost records, the anchored
// pattern catches torn or mixed ones, and a counter per module catches reordering. How the two
// threads interleave is left open.
void TestHostRuntime::logAppendsFromTwoThreads()
{
    const QString path = m_environment.tempPath(QStringLiteral("threads.log"));
    HostLog::setLogFile(path);
    const int linesPerThread = 500;
    // The inner lambda copies the module name, because the string passed in is gone by the time
    // the thread runs. linesPerThread is a constant expression and needs no capture.
    auto writer = [](const QString &module) {
        return [module] {
            for (int i = 0; i < linesPerThread; ++i)
                HostLog::writeInfo(module, QStringLiteral("record %1 of %2").arg(i).arg(module));
        };
    };
    std::unique_ptr<QThread> first(QThread::create(writer(QStringLiteral("first"))));
    std::unique_ptr<QThread> second(QThread::create(writer(QStringLiteral("second"))));
    first->start();
    second->start();
    // Both threads must have ended before the file is read, or the count could fall short.
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));

    const QRegularExpression format(
        QStringLiteral("^\\S+ \\[(first|second)\\] record (\\d+) of (first|second)$"));
    // operator[] inserts 0 for a module not seen before, so the expected index of each module runs
    // from 0 to 499.
    QHash<QString, int> nextIndex;
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 2 * linesPerThread);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // The module stands both in the prefix and in the text. If the two differ, pieces of two
        // records were joined into one line.
        QCOMPARE(match.captured(3), match.captured(1));
        // Each thread's records arrive whole and in its own order.
        QCOMPARE(match.captured(2).toInt(), nextIndex[match.captured(1)]++);
    }
}

// Each line has to parse as a JSON document of its own. The "text" field holds a newline: written
// raw it would break the first record in two and give three lines instead of two.
void TestHostRuntime::telemetryEventLine()
{
    const QString path = m_environment.tempPath(QStringLiteral("events.jsonl"));
    HostTelemetry::setEventFile(path);
    const QHash<QString, QString> fields{{QStringLiteral("action"), QStringLiteral("show")},
                                         {QStringLiteral("text"), QStringLiteral("a \"b\"\nc")}};
    HostTelemetry::postGeneralEvent(QStringLiteral("kpivra_launch"), fields, 0, 0, 1, true);
    HostTelemetry::postGeneralEvent(QStringLiteral("second"), {}, 7, -2, 3, false);

    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 2);
    QJsonParseError error;
    const QJsonObject event = QJsonDocument::fromJson(lines.at(0).toUtf8(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(event.value(QStringLiteral("name")).toString(), QStringLiteral("kpivra_launch"));
    const QJsonObject parsedFields = event.value(QStringLiteral("fields")).toObject();
    QCOMPARE(parsedFields.size(), 2);
    QCOMPARE(parsedFields.value(QStringLiteral("action")).toString(), QStringLiteral("show"));
    QCOMPARE(parsedFields.value(QStringLiteral("text")).toString(), QStringLiteral("a \"b\"\nc"));
    // The four trailing arguments keep their JSON types, so the last one must come back as true
    // and not as 1.
    QCOMPARE(event.value(QStringLiteral("args")).toArray(), (QJsonArray{0, 0, 1, true}));
    QVERIFY(QDateTime::fromString(event.value(QStringLiteral("time")).toString(),
                                  Qt::ISODateWithMs).isValid());

    const QJsonObject second = QJsonDocument::fromJson(lines.at(1).toUtf8()).object();
    // This event differs from the first in all four arguments and has a negative one, so an
    // argument that is swapped or left at a fixed value shows.
    QCOMPARE(second.value(QStringLiteral("args")).toArray(), (QJsonArray{7, -2, 3, false}));
    // toObject() gives an empty object for a missing key too, so an event that leaves "fields" out
    // also passes.
    QVERIFY(second.value(QStringLiteral("fields")).toObject().isEmpty());
}

void TestHostRuntime::uuidStableInProcess()
{
    const QString uuid = HostTelemetry::getUuid();
    QVERIFY(!QUuid(uuid).isNull());
    // Parsing accepts several spellings, so the round trip pins down one: lower case with hyphens
    // and without braces.
    QCOMPARE(uuid, QUuid(uuid).toString(QUuid::WithoutBraces));
    QCOMPARE(HostTelemetry::getUuid(), uuid);
}

// A row names one variable to add to the probe's environment; an empty name adds none. The last
// column says whether the probe must then report the same UUID as this process.
void TestHostRuntime::uuidAcrossProcesses_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("sameAsHere");

    QTest::newRow("same data directory") << QString() << QString() << true;
    QTest::newRow("other data directory")
        << QStringLiteral("KPIVRA_HOST_DATA") << m_environment.tempPath(QStringLiteral("other"))
        << false;
    QTest::newRow("environment override")
        << QStringLiteral("KPIVRA_DEVICE_UUID")
        << QStringLiteral("0f9e8d7c-6b5a-4938-a271-605f4e3d2c1b") << false;
}

// Equality with the same data directory shows that the UUID is stored, and a difference with
// another directory shows that it belongs to the directory.
void TestHostRuntime::uuidAcrossProcesses()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, sameAsHere);

    // Asked before the probe starts, so that the UUID exists by the time the other process looks
    // for it.
    const QString here = HostTelemetry::getUuid();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!variable.isEmpty())
        environment.insert(variable, value);
    const QString there = uuidOfOtherProcess(environment);
    // A failed probe returns a null string, which would satisfy the rows that expect a difference.
    // This rules that out first.
    QVERIFY(!QUuid(there).isNull());
    QCOMPARE(there == here, sameAsHere);
    // A freshly made UUID would differ from this process's as well, so the override has to come
    // back exactly as given.
    if (variable == QLatin1String("KPIVRA_DEVICE_UUID"))
        QCOMPARE(there, value);
}

// The UUID is read before and after the override, which shows that the override hides the stored
// value without replacing it, and that a null string lifts it.
void TestHostRuntime::uuidOverrideWins()
{
    const QString stored = HostTelemetry::getUuid();
    const QString replacement = QStringLiteral("11111111-2222-4333-8444-555555555555");
    HostTelemetry::setUuidOverride(replacement);
    QCOMPARE(HostTelemetry::getUuid(), replacement);
    HostTelemetry::setUuidOverride(QString());
    QCOMPARE(HostTelemetry::getUuid(), stored);
}

// A data directory whose UUID file holds something else: the process makes a new UUID and
// stores it, and the old file stays beside it, as it was.
void TestHostRuntime::uuidFileWithoutAUuidIsKept()
{
    const QString dataRoot = m_environment.tempPath(QStringLiteral("damaged"));
    // This spells out where the host keeps the UUID below its data directory, and has to change
    // together with that location.
    const QString file = dataRoot + QStringLiteral("/appdata/device-uuid");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile damaged(file);
    // The byte 0xff cannot occur in UTF-8. The byte comparison at the end therefore also catches a
    // file that was decoded as text and written out again.
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("\xff not a uuid\n") > 0);
    damaged.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KPIVRA_HOST_DATA"), dataRoot);
    const QString made = uuidOfOtherProcess(environment);
    QVERIFY(!QUuid(made).isNull());
    // The second probe starts from nothing but the same directory, so an equal answer means that
    // the first one saved its UUID.
    QCOMPARE(uuidOfOtherProcess(environment), made); // stored
    QFile kept(file + QStringLiteral(".unusable"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Read after both probe runs, so the second run must have left the kept file alone too.
    QCOMPARE(kept.readAll(), QByteArray("\xff not a uuid\n"));
}

// An empty type means none. The switch is found just where both sides name the same type or both
// name none; there is no falling back from a typed query to an untyped switch, or the other way
// round.
void TestHostRuntime::switches_data()
{
    QTest::addColumn<QString>("setType");
    QTest::addColumn<QString>("queryType");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");

    // The switch is set to false, so a true result means the default was returned.
    QTest::newRow("untyped, found") << QString() << QString() << true << false;
    QTest::newRow("typed, found") << QStringLiteral("growth") << QStringLiteral("growth") << true
                                  << false;
    QTest::newRow("typed set, untyped query") << QStringLiteral("growth") << QString() << true
                                              << true;
    QTest::newRow("untyped set, typed query") << QString() << QStringLiteral("growth") << true
                                              << true;
    QTest::newRow("other type") << QStringLiteral("growth") << QStringLiteral("cloud") << true
                                << true;
}

void TestHostRuntime::switches()
{
    QFETCH(QString, setType);
    QFETCH(QString, queryType);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);

    HostSwitchSettings settings;
    QSignalSpy changes(&settings, &HostSwitchSettings::switchChange);
    // An empty type goes through the same call as a real one, and has to store the switch where
    // querySwitch() looks for it.
    settings.setSwitch(QStringLiteral("popup"), false, setType);
    // Counted right after the call with no event loop in between, so the signal has to be emitted
    // directly.
    QCOMPARE(changes.count(), 1);
    const bool value = queryType.isEmpty()
        ? settings.querySwitch(QStringLiteral("popup"), defaultValue)
        : settings.querySwitchWithType(QStringLiteral("popup"), queryType, defaultValue);
    QCOMPARE(value, expected);
    QCOMPARE(settings.querySwitch(QStringLiteral("other"), defaultValue), defaultValue);
}

void TestHostRuntime::dpiScaling()
{
    HostStyle::setScaleFactor(1.5);
    QCOMPARE(HostStyle::dpiScaled(3), 5); // 4.5 rounds up
    QCOMPARE(HostStyle::dpiScaled(qreal(3)), qreal(4.5));
    // 10 and 7 become 15 and 10.5, and the half rounds up to 11.
    QCOMPARE(HostStyle::dpiScaledSize(10, 7), QSize(15, 11));
    // Position and size are rounded separately: y 3 gives 4.5 and so 5, height 7 gives 10.5 and so
    // 11. Scaling the edges instead would put the lower one at 10 * 1.5 = 15 and leave a height of
    // 10.
    QCOMPARE(HostStyle::dpiScaledRect(QRect(1, 3, 10, 7)), QRect(2, 5, 15, 11));

    // With the explicit factor withdrawn, the variable supplies the scale. cleanup() removes it
    // again so that later tests do not inherit it.
    qputenv("KPIVRA_DPI_SCALE", "2");
    HostStyle::setScaleFactor(0);
    QCOMPARE(HostStyle::scaleFactor(), qreal(2));
}

void TestHostRuntime::schedulerRunsAndDeletesTasks()
{
    HostAsyncScheduler *scheduler = HostApplication::instance()->asyncScheduler();
    QVERIFY(scheduler);
    QAtomicInt offGuiThreadRuns;
    QAtomicInt deletions;
    const int tasks = 20;
    for (int i = 0; i < tasks; ++i)
        scheduler->submit(new RecordingTask(&offGuiThreadRuns, &deletions));
    // The counters are read once this has returned, so deletion, and not just running, has to be
    // finished by then.
    QVERIFY(scheduler->waitForDone(30000));
    QCOMPARE(offGuiThreadRuns.loadAcquire(), tasks);
    QCOMPARE(deletions.loadAcquire(), tasks);
}

// A row fills either "projects" or "error". Since an empty "projects" already means failure, a
// load that succeeds without projects is written as "none".
void TestHostRuntime::cfxCenterLoad_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("projects"); // described, or empty when the load must fail
    QTest::addColumn<QString>("error");    // part of the reason of a failed load

    QTest::newRow("page of a project")
        << json("{'projects': {'1988': {'group': true, 'id': 1988, 'children':"
                "[{'id': 5001, 'data': {'url': 'http://127.0.0.1:18488/a.html'}}]}}}")
        << QStringLiteral("1988(5001{url='http://127.0.0.1:18488/a.html'})") << QString();
    // The data keys stand in the order b, n, s, a, o, z and are expected sorted, as describeNode()
    // prints them.
    QTest::newRow("every kind of value")
        << json("{'projects': {'7': {'id': 7, 'data': {'b': true, 'n': -2.5, 's': 'x',"
                "'a': [1, 'y', null, []], 'o': {'k': false}, 'z': null}}}}")
        << QStringLiteral("7{a=[1,'y',null,[]],b=true,n=-2.5,o={k=false},s='x',z=null}") << QString();
    // Project 2 comes first in the document but second in the expected text, because the test asks
    // for the projects by ascending id. Project 1 has no "children" and still loads, as an empty
    // group.
    QTest::newRow("nested groups, several projects, other keys ignored")
        << json("{'version': 3, 'projects': {"
                "'2': {'id': 2, 'group': true, 'name': 'two', 'children': ["
                "{'id': 20, 'group': true, 'children': [{'id': 200}, {'id': 201, 'data': {}}]},"
                "{'id': 21, 'group': false}]},"
                "'1': {'id': 1, 'group': true}}}")
        << QStringLiteral("1() 2(20(200{} 201{}) 21{})") << QString();
    // This is 2^53, the end of the range in which a double holds each integer exactly. It also
    // shows that ids are not cut to 32 bits.
    QTest::newRow("largest id") << json("{'projects': {'9007199254740992': {'id': 9007199254740992}}}")
                                << QStringLiteral("9007199254740992{}") << QString();
    QTest::newRow("no projects") << json("{'projects': {}}") << QStringLiteral("none") << QString();

    // The rows from here on must fail. Their error text is matched as a part of the reason, so a
    // row states just the piece it is about.
    QTest::newRow("not JSON") << QByteArray("{\"projects\":") << QString() << QStringLiteral("not JSON");
    QTest::newRow("array") << QByteArray("[]") << QString() << QStringLiteral("\"projects\" is missing");
    QTest::newRow("projects missing") << QByteArray("{}") << QString() << QStringLiteral("\"projects\" is missing");
    QTest::newRow("projects not an object") << json("{'projects': []}") << QString()
                                            << QStringLiteral("not an object");
    QTest::newRow("key not an id") << json("{'projects': {'web': {'id': 1}}}") << QString()
                                   << QStringLiteral("projects/web: the key is not a project id");
    QTest::newRow("id differs from the key") << json("{'projects': {'1': {'id': 2}}}") << QString()
                                             << QStringLiteral("projects/1: \"id\" differs from the key");
    QTest::newRow("project not an object") << json("{'projects': {'1': 5}}") << QString()
                                           << QStringLiteral("projects/1: not an object");
    QTest::newRow("id missing") << json("{'projects': {'1': {'group': true}}}") << QString()
                                << QStringLiteral("projects/1: \"id\" is missing");
    QTest::newRow("id a fraction") << json("{'projects': {'1': {'id': 1.5}}}") << QString()
                                   << QStringLiteral("not an integer");
    QTest::newRow("id as text") << json("{'projects': {'1': {'id': '1'}}}") << QString()
                                << QStringLiteral("not an integer");
    QTest::newRow("id beyond exact doubles") << json("{'projects': {'1': {'id': 1e300}}}") << QString()
                                             << QStringLiteral("not an integer");
    QTest::newRow("group not a boolean") << json("{'projects': {'1': {'id': 1, 'group': 1}}}")
                                         << QString() << QStringLiteral("\"group\" is not true or false");
    QTest::newRow("children not an array")
        << json("{'projects': {'1': {'id': 1, 'group': true, 'children': {}}}}") << QString()
        << QStringLiteral("\"children\" is not an array");
    // The presence of the key decides, not its content: an empty "data" is refused in a group just
    // as an empty "children" is in a module below.
    QTest::newRow("group with data") << json("{'projects': {'1': {'id': 1, 'group': true, 'data': {}}}}")
                                     << QString() << QStringLiteral("a group has no \"data\"");
    QTest::newRow("module with children") << json("{'projects': {'1': {'id': 1, 'children': []}}}")
                                          << QString() << QStringLiteral("a module has no \"children\"");
    QTest::newRow("data not an object") << json("{'projects': {'1': {'id': 1, 'data': [1]}}}")
                                        << QString() << QStringLiteral("\"data\" is not an object");
    // The path counts positions, not ids: children/0 is node 2, and children/1 below it is the
    // node whose id is the text '4'.
    QTest::newRow("bad node deep down")
        << json("{'projects': {'1': {'id': 1, 'group': true, 'children': ["
                "{'id': 2, 'group': true, 'children': [{'id': 3}, {'id': '4'}]}]}}}")
        << QString() << QStringLiteral("projects/1/children/0/children/1: \"id\" is missing or not an integer");
}

void TestHostRuntime::cfxCenterLoad()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, projects);
    QFETCH(QString, error);

    HostCfxCenter center;
    // Project 1 is present before the load so that both outcomes can be seen: the same pointer
    // after a failure, another node or none after a success.
    const auto before = QSharedPointer<CfxNode>::create(true, 1);
    center.setProject(1, before);
    QString reason;
    QCOMPARE(center.loadFromJson(json, &reason), !projects.isEmpty());
    if (projects.isEmpty()) {
        QVERIFY2(reason.contains(error), qPrintable(reason));
        QCOMPARE(center.getData(1), before); // a failed load changes nothing
        // Repeats the failure without a place for the reason, which must be allowed.
        QVERIFY(!center.loadFromJson(json, nullptr));
        return;
    }
    // Every project of the document, in the order of their ids; the earlier data is gone.
    QStringList described;
    // Projects are looked up by id here, so a new row with another project id needs that id added
    // to this list, or its project would be missing from the text.
    for (qint64 id : {1LL, 2LL, 7LL, 1988LL, 9007199254740992LL}) {
        if (const QSharedPointer<CfxNode> node = center.getData(id))
            described << describeNode(node);
    }
    QCOMPARE(described.isEmpty() ? QStringLiteral("none") : described.join(QLatin1Char(' ')), projects);
    // A load replaces the whole set. With a document that holds just project 1988, project 1 has
    // to be gone.
    QVERIFY(center.getData(1) != before);
    QVERIFY(!center.getData(4242));
}

void TestHostRuntime::cfxCenterOfTheApplication()
{
    HostApplication *app = HostApplication::instance();
    HostCfxCenter *center = HostCfxCenter::getInstance();
    QVERIFY(center);
    QCOMPARE(HostCfxCenter::getInstance(), center);
    QCOMPARE(app->cfxCenter(), center);
    QVERIFY(!center->getData(1988));
    center->setProject(1988, QSharedPointer<CfxNode>::create(true, 1988));
    QCOMPARE(HostCfxCenter::getInstance()->getData(1988)->getId(), 1988);
    center->setProject(1988, nullptr);
    QVERIFY(!center->getData(1988));

    // A QPointer becomes null when its object is deleted, which shows that setting another centre
    // destroys the one held before. "center" must not be used from then on.
    const QPointer<HostCfxCenter> replaced(center);
    app->setCfxCenter(nullptr); // a process without a client
    QVERIFY(!replaced);
    QCOMPARE(HostCfxCenter::getInstance(), nullptr);
    // The second call shows that the first did not create a centre as a side effect.
    QCOMPARE(HostCfxCenter::getInstance(), nullptr);

    // The application becomes the parent and thereby the owner, so the test does not delete this
    // one. It also leaves the application with a centre again.
    auto *own = new HostCfxCenter;
    app->setCfxCenter(own);
    QCOMPARE(HostCfxCenter::getInstance(), own);
    QCOMPARE(own->parent(), app);
}

KPIVRA_SHELL_TEST_MAIN(TestHostRuntime)
#include "tst_hostruntime.moc"
