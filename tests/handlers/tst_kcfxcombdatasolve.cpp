/*
 * Checks how a tree of configuration nodes is turned into JSON and which log records the
 * conversion leaves. The helpers build trees from short JSON texts: module() makes a node with
 * data, group() one with children. convert() compares the resulting JSON with the expected text,
 * while logLines() runs a stored call and reads the log file back. That file is removed before
 * each row, so it holds the records of one conversion.
 */
#include "handlers/kcfxcombdatasolve.h"
#include "host/hostlog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Conversion = std::function<void()>;
// Test data columns can hold a type only once it is known to the meta-type system.
Q_DECLARE_METATYPE(QSharedPointer<CfxNode>)
Q_DECLARE_METATYPE(Conversion)

namespace {

using ValueMap = QMap<QString, QSharedPointer<CfxValue>>;

// A data map from JSON object text; each of `nullKeys` is added with a null value.
ValueMap valueMap(const char *json, const QStringList &nullKeys = {})
{
    // Text that is not a valid JSON object gives an empty map and no error.
    ValueMap map;
    const QJsonObject members = QJsonDocument::fromJson(json).object();
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        map.insert(it.key(), CfxValue::fromJson(it.value()));
    // A null pointer differs from a JSON null: the latter becomes a real value and is kept in the
    // output, the former is dropped. Null keys are added last, so they replace a member of the
    // same name.
    for (const QString &key : nullKeys)
        map.insert(key, QSharedPointer<CfxValue>());
    return map;
}

// The false passed to create() makes a module, and the true in group() makes a group.
QSharedPointer<CfxNode> module(qint64 id, const char *json = "{}", const QStringList &nullKeys = {})
{
    auto node = QSharedPointer<CfxNode>::create(false, id);
    node->setData(valueMap(json, nullKeys));
    return node;
}

// Children keep the order of the list, and a null child is added like the others.
QSharedPointer<CfxNode> group(qint64 id, const QList<QSharedPointer<CfxNode>> &children = {})
{
    auto node = QSharedPointer<CfxNode>::create(true, id);
    for (const QSharedPointer<CfxNode> &child : children)
        node->addChild(child);
    return node;
}

// QJsonObject keeps its keys sorted, so equal objects give equal text whatever order their members
// were written in.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The host log's records as "[tag] text", time stamps stripped.
QStringList logRecords(const QString &path)
{
    QFile file(path);
    // A log that was never written counts as one without records.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList records;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Cuts after the first space, so the time stamp must not contain one. A line without a space
    // is kept whole, as indexOf() then gives -1.
    for (const QString &line : lines)
        records << line.mid(line.indexOf(QLatin1Char(' ')) + 1);
    return records;
}

// With no text the record still ends in the space after the bracket, just as it must in the log.
QString record(const char *operation, const char *text = "")
{
    return QStringLiteral("[KCfxCombDataSolve::") + QLatin1String(operation) + QStringLiteral("] ")
        + QLatin1String(text);
}

} // namespace

class TestKCfxCombDataSolve : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void convert_data();
    void convert();
    void logLines_data();
    void logLines();

private:
    QTemporaryDir m_dir;
    QString m_logFile;
};

void TestKCfxCombDataSolve::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_logFile = m_dir.filePath(QStringLiteral("host.log"));
    // Set once for the whole run; init() removes the file, not this setting.
    HostLog::setLogFile(m_logFile);
}

void TestKCfxCombDataSolve::init()
{
    // Runs before each data row. The result is ignored because the file may not exist yet.
    QFile::remove(m_logFile);
}

void TestKCfxCombDataSolve::convert_data()
{
    QTest::addColumn<QSharedPointer<CfxNode>>("node");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("module with a string and a bool")
        << module(7, R"({"name": "dark", "enabled": true})")
        << QByteArray(R"({"moduleId": 7, "value": {"name": "dark", "enabled": true}})");
    QTest::newRow("group holding that module")
        << group(3, {module(7, R"({"name": "dark", "enabled": true})")})
        << QByteArray(R"({"moduleGroupId": 3,
                          "moduleGroup": [{"moduleId": 7, "value": {"name": "dark", "enabled": true}}]})");
    // An array directly inside an array turns into null but keeps its place, so "s" stays third.
    QTest::newRow("array of a double, an array and a string")
        << module(1, R"({"list": [1.5, [2, 3], "s"]})")
        << QByteArray(R"({"moduleId": 1, "value": {"list": [1.5, null, "s"]}})");
    QTest::newRow("group without children")
        << group(4) << QByteArray(R"({"moduleGroupId": 4, "moduleGroup": []})");
    QTest::newRow("module with an empty map")
        << module(5) << QByteArray(R"({"moduleId": 5, "value": {}})");
    // An entry with an empty key is left out even though its value is good.
    QTest::newRow("empty key dropped")
        << module(6, R"({"": "valid", "kept": 1})")
        << QByteArray(R"({"moduleId": 6, "value": {"kept": 1}})");
    QTest::newRow("null value dropped")
        << module(6, R"({"kept": false})", {QStringLiteral("gone")})
        << QByteArray(R"({"moduleId": 6, "value": {"kept": false}})");
    QTest::newRow("each value type")
        << module(8, R"({"on": true, "off": false, "zero": 0, "negative": -2.5, "huge": 1e300,
                         "text": "x\u00e9\u2713", "blank": "", "untyped": null,
                         "object": {"inner": {"deep": 1, "list": [true]}}, "emptyObject": {},
                         "objects": [{"x": 1}, {}], "emptyArray": []})")
        << QByteArray(R"({"moduleId": 8, "value": {"on": true, "off": false, "zero": 0, "negative": -2.5,
                          "huge": 1e300, "text": "x\u00e9\u2713", "blank": "", "untyped": null,
                          "object": {"inner": {"deep": 1, "list": [true]}}, "emptyObject": {},
                          "objects": [{"x": 1}, {}], "emptyArray": []}})");
    // The inner array's contents make no difference: empty, flat and nested ones all become null.
    QTest::newRow("arrays inside an array")
        << module(9, R"({"list": [[1], [], [[2]], "kept"]})")
        << QByteArray(R"({"moduleId": 9, "value": {"list": [null, null, null, "kept"]}})");
    // The same rule holds further down: the object and its list are kept, and the array inside
    // that list becomes null.
    QTest::newRow("array inside an array inside an object")
        << module(9, R"({"object": {"list": [[1], 2]}})")
        << QByteArray(R"({"moduleId": 9, "value": {"object": {"list": [null, 2]}}})");
    // 2^53 + 1 and 2^62 + 1 have no double of their own and round down to 2^53 and 2^62.
    QTest::newRow("module id above 2^53")
        << module(Q_INT64_C(9007199254740993))
        << QByteArray(R"({"moduleId": 9007199254740992, "value": {}})");
    QTest::newRow("group id above 2^53")
        << group(Q_INT64_C(4611686018427387905))
        << QByteArray(R"({"moduleGroupId": 4611686018427387904, "moduleGroup": []})");
    QTest::newRow("negative id") << module(-12) << QByteArray(R"({"moduleId": -12, "value": {}})");
    // Groups may hold groups and modules side by side, and the output follows the order in which
    // children were added.
    QTest::newRow("nested groups in order")
        << group(1, {group(2, {module(3, R"({"a": "b"})"), group(4)}), module(5), group(6, {group(7)})})
        << QByteArray(R"({"moduleGroupId": 1, "moduleGroup": [
                            {"moduleGroupId": 2, "moduleGroup": [
                                {"moduleId": 3, "value": {"a": "b"}},
                                {"moduleGroupId": 4, "moduleGroup": []}]},
                            {"moduleId": 5, "value": {}},
                            {"moduleGroupId": 6, "moduleGroup": [{"moduleGroupId": 7, "moduleGroup": []}]}]})");
    // A null node gives an empty object. As a child of a group it leaves {} in the array rather
    // than being skipped, which the next row checks.
    QTest::newRow("null node") << QSharedPointer<CfxNode>() << QByteArray("{}");
    QTest::newRow("null child of a group")
        << group(2, {QSharedPointer<CfxNode>(), module(3)})
        << QByteArray(R"({"moduleGroupId": 2, "moduleGroup": [{}, {"moduleId": 3, "value": {}}]})");

    // Only a group's members and only a module's data count.
    auto groupWithData = group(10, {module(11)});
    groupWithData->setData(valueMap(R"({"ignored": true})"));
    QTest::newRow("group's data map ignored")
        << groupWithData
        << QByteArray(R"({"moduleGroupId": 10, "moduleGroup": [{"moduleId": 11, "value": {}}]})");
    // A module takes its output from its data map, so the child added here must not appear.
    auto moduleWithChild = module(12, R"({"k": "v"})");
    moduleWithChild->addChild(module(13));
    QTest::newRow("module's children ignored")
        << moduleWithChild << QByteArray(R"({"moduleId": 12, "value": {"k": "v"}})");
}

void TestKCfxCombDataSolve::convert()
{
    QFETCH(QSharedPointer<CfxNode>, node);
    QFETCH(QByteArray, expected);

    QJsonParseError error;
    const QJsonDocument expectedDocument = QJsonDocument::fromJson(expected, &error);
    // Without this check a typing error in a row's expected text would be compared as an empty
    // object.
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // Both sides go through the same compact form, so line breaks and indentation in the rows do
    // not count.
    QCOMPARE(compact(KCfxCombDataSolve::sovleCfxConfigurationData(node)), compact(expectedDocument.object()));
}

void TestKCfxCombDataSolve::logLines_data()
{
    // The call is stored and not run here: it has to run after init() has removed the old log.
    QTest::addColumn<Conversion>("conversion");
    QTest::addColumn<QStringList>("expected");

    // Entries go in ascending key order: "", "list", "missing", "object".
    QTest::newRow("group with a module")
        << Conversion([] {
               // Traced: group and module each log their start, then the module's map does. ""
               // logs the null-or-empty text, the object in "list" logs a map of its own,
               // "missing" logs the text again, and "object" logs one more map. [3] leaves no
               // record. Two successes follow, the module's and then the group's.
               KCfxCombDataSolve::sovleCfxConfigurationData(
                   group(3, {module(7, R"({"": 1, "object": {"a": 1}, "list": [{"b": 2}, [3]]})",
                                    {QStringLiteral("missing")})}));
           })
        << QStringList{record("sovleCfxConfigurationData"),
                       record("sovleCfxConfigurationData"),
                       record("solveCfxValueMap"),
                       record("solveCfxValueMap", "it value is null or it key is empty"),
                       record("solveCfxValueMap"),
                       record("solveCfxValueMap", "it value is null or it key is empty"),
                       record("solveCfxValueMap"),
                       record("sovleCfxConfigurationData", "success"),
                       record("sovleCfxConfigurationData", "success")};
    QTest::newRow("null node")
        << Conversion([] { KCfxCombDataSolve::sovleCfxConfigurationData({}); })
        << QStringList{record("sovleCfxConfigurationData"), record("sovleCfxConfigurationData", "cfx null")};
    // QVERIFY returns from the lambda alone when it fails; the log comparison in logLines() still
    // runs.
    QTest::newRow("null value")
        << Conversion([] { QVERIFY(KCfxCombDataSolve::convertCfxValueToJsonValue({}).isNull()); })
        << QStringList{record("convertCfxValueToJsonValue", "cfx null")};
    QTest::newRow("empty map")
        << Conversion([] { QVERIFY(KCfxCombDataSolve::solveCfxValueMap({}).isEmpty()); })
        << QStringList{record("solveCfxValueMap")};
}

void TestKCfxCombDataSolve::logLines()
{
    QFETCH(Conversion, conversion);
    QFETCH(QStringList, expected);

    conversion();
    // The whole list is compared, so an additional or missing record fails as well.
    QCOMPARE(logRecords(m_logFile), expected);
}

QTEST_GUILESS_MAIN(TestKCfxCombDataSolve)
#include "tst_kcfxcombdatasolve.moc"
