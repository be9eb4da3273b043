#include "bridgetestcase.h"
#include "base/kpivrasettings.h"
#include "controllerfixture.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostapplication.h"
#include "host/hostcloudservice.h"
#include "host/hostdirs.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "jsapi/kpivrahostfacts.h"
#include "platform/registry.h"
#include "popuppage.h"
#include "shelltestmain.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

using namespace bridgetest;
using namespace controllerfixture;

namespace {

// The companion window that a host publishes as "pBackupCenterWindow".
class BackupCenterWindow : public QWidget
{
    Q_OBJECT
public:
    // Q_INVOKABLE makes it callable by name through the meta-object, for callers that do not know
    // this class. The fixed rectangle is the one the table expects: x 10, y 20, width 300, height
    // 200.
    Q_INVOKABLE QRect getGeometry() const { return QRect(10, 20, 300, 200); }
};

// Shared by the registry rows. Only "colour" is written under it, so the row asking for "size"
// finds the key but no value and gets its default.
const char registryKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\querytest";

} // namespace

// What a page reads of the host and keeps for itself: local values, registry values, remote
// switches, the backup centre's window, membership types, paths, log lines.
class TestKPivraHostFacts : public BridgeTestCase
{
    Q_OBJECT
public:
    TestKPivraHostFacts()
        : BridgeTestCase(QStringLiteral("tst_kpivrahostfacts"))
    {
    }

private slots:
    void queries_data();
    void queries();
    void registryReadCreatesNothing();
    void localValues();
    void localValueRefusals_data();
    void localValueRefusals();
    void localValuesAreEncrypted();
    void localValueText_data();
    void localValueText();
};

void TestKPivraHostFacts::queries_data()
{
    addQueryColumns();

    // For rows that need no preparation. It is declared as a HostAction because QTest checks the
    // type of each value against its column, and a bare lambda has a type of its own.
    const HostAction nothing = [](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {};
    QTest::newRow("no backup centre window")
        << nothing << "getBackupCenterWndProperty" << "{}"
        << fixed(R"({"callstatus":"error","errormsg":"backupCenterWndProperty not found"})");
    QTest::newRow("backup centre window")
        << HostAction([](ShellMainWindow *window, KPivraWebDialog *, HostSwitchSettings *) {
               // The main window owns the companion and deletes it; the Qt::Window flag keeps it a
               // window of its own. It is never shown, hence "visible": false in the expected
               // answer.
               auto *backup = new BackupCenterWindow;
               backup->setParent(window, Qt::Window);
               qApp->setProperty("pBackupCenterWindow", QVariant::fromValue<void *>(backup));
           })
        << "getBackupCenterWndProperty" << "{}"
        << fixed(R"({"result":{"x":10,"y":20,"width":300,"height":200,"visible":false}})");
    // Builds the action for one list of types. The list is captured by value, because the action
    // runs after this function has returned.
    const auto cloudService = [](const QStringList &types) {
        return HostAction([types](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {
            auto *cloud = new HostCloudService;
            cloud->setRawUserTypeList(types);
            ShellApplication::instance()->setCloudSvrProxy(cloud);
        });
    };
    QTest::newRow("membership without a cloud service") << nothing << "getUserVipType" << "{}"
                                                        << fixed(R"({"result":"error"})");
    // An empty list is answered like a missing service: "result" is "error" and there is no
    // "callstatus". With a and b the answer has a "callstatus", and the types are joined to "a,b".
    QTest::newRow("no membership types") << cloudService({}) << "getUserVipType" << "{}"
                                         << fixed(R"({"result":"error"})");
    QTest::newRow("membership types") << cloudService({QStringLiteral("a"), QStringLiteral("b")}) << "getUserVipType"
                                      << "{}" << fixed(R"({"callstatus":"ok","result":{"member_ids":"a,b"}})");
    // The expected path depends on the host's data directory, so a function works it out. A
    // relative path is appended to the plug-in's own folder there; the absolute one in the next
    // row comes back unchanged.
    QTest::newRow("relative path") << nothing << "getJoinPath" << "{path: 'a/b.json'}" << Answer([](ShellMainWindow *) {
        return QJsonObject{{QStringLiteral("result"),
                            HostDirs::appData(false) + QStringLiteral("/corvanta/qxo/addons/data/win-i386/kpivra/a/b.json")}};
    });
    QTest::newRow("absolute path") << nothing << "getJoinPath" << "{path: '/tmp/x.json'}"
                                   << fixed(R"({"result":"/tmp/x.json"})");
    const QString key = QString::fromLatin1(registryKey);
    // sync() writes the value out, so that the page's read, which opens the key for itself, finds
    // it.
    const HostAction writeKey = [key](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *) {
        const auto settings = platform::openRegistryKey(key);
        settings->setValue(QStringLiteral("colour"), QStringLiteral("amber"));
        settings->sync();
    };
    // Makes a quoted script literal of the key. QJsonDocument takes only an array or object at the
    // top, so the key goes in as a one-element array and the two brackets are cut off. For a key
    // A\B, ["A\\B"] becomes "A\\B", which the script reads as A\B; pasted in raw, its backslashes
    // would be taken for escapes.
    const QString keyLiteral = QString::fromUtf8(QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    QTest::newRow("registry value") << writeKey << "getRegistryValue"
                                    << QStringLiteral("{filename: %1, key: 'colour', defaltval: 'none'}").arg(keyLiteral)
                                    << fixed(R"({"value":"amber"})");
    QTest::newRow("registry default") << writeKey << "getRegistryValue"
                                      << QStringLiteral("{filename: %1, key: 'size', defaltval: 'none'}").arg(keyLiteral)
                                      << fixed(R"({"value":"none"})");
    // An empty value name is an error in the parameters, not a value that was not found.
    QTest::newRow("registry without a key") << writeKey << "getRegistryValue"
                                            << QStringLiteral("{filename: %1, key: ''}").arg(keyLiteral)
                                            << fixed(R"({"errormsg":"params error"})");
    // The raw string passes the doubled backslashes on to the script, which reads each pair as
    // one. The path climbs with ".." parts, and the answer is the default, as for a value that
    // does not exist.
    QTest::newRow("registry path leaving the root")
        << writeKey << "getRegistryValue"
        << R"({filename: 'HKEY_CURRENT_USER\\..\\..\\..\\etc', key: 'colour', defaltval: 'none'})"
        << fixed(R"({"value":"none"})");
    // The default is the opposite of the switch, so true can only come from the switch itself.
    QTest::newRow("switch on")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("banner"), true);
           })
        << "querySwitch" << "{switchName: 'banner', default: false}" << fixed(R"({"result":true})");
    QTest::newRow("unknown switch: the default") << nothing << "querySwitch" << "{switchName: 'nosuch', default: true}"
                                                 << fixed(R"({"result":true})");
    // The switch is set to false before the settings are taken away, so true can only be the
    // default. The default also counts when given as the text 'true'.
    QTest::newRow("no switch settings: the default")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("banner"), false);
               HostApplication::instance()->setSwitchSettings(nullptr);
           })
        << "querySwitch" << "{switchName: 'banner', default: 'true'}" << fixed(R"({"result":true})");
    QTest::newRow("switch with type")
        << HostAction([](ShellMainWindow *, KPivraWebDialog *, HostSwitchSettings *switches) {
               switches->setSwitch(QStringLiteral("banner"), true, QStringLiteral("scene"));
           })
        << "querySwitchWithType" << "{switchName: 'banner', switchType: 'scene', default: false}"
        << fixed(R"({"result":true})");
    QTest::newRow("switch of another type") << nothing << "querySwitchWithType"
                                            << "{switchName: 'banner', switchType: 'other', default: false}"
                                            << fixed(R"({"result":false})");
    QTest::newRow("log line") << nothing << "writeLog" << "{info: 'page says hi'}" << fixed("{}");
}

// A page's registry read leaves the registry as it was, however much of the key is missing.
void TestKPivraHostFacts::registryReadCreatesNothing()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // Listed once the dialog is open, so that anything the opening writes is not blamed on the
    // read.
    const QStringList before = everythingUnder(m_environment.registryRoot());
    // Four backslashes in the source are two in the string and one in the path that the script
    // passes.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getRegistryValue"),
                             QStringLiteral("{filename: 'HKEY_CURRENT_USER\\\\SOFTWARE\\\\nosuch\\\\deeper', key: 'k', "
                                            "defaltval: 'none'}")),
             object(R"({"value":"none"})"));
    QCOMPARE(everythingUnder(m_environment.registryRoot()), before);
}

void TestKPivraHostFacts::localValues()
{
    KPivraWebDialog *first = openDialog();
    KPivraWebDialog *second = openDialog();
    QVERIFY(first && second);
    const QJsonObject ok{{QStringLiteral("callstatus"), QStringLiteral("ok")}};
    // The characters outside ASCII show that text survives being stored and read back.
    QCOMPARE(popuppage::call(first, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'seen', value: 'caf\u00e9 \u2713'}")), ok);
    QCOMPARE(popuppage::call(first, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'Seen', value: 'other'}")), ok);
    // The record ends after the key: the value is not logged.
    QVERIFY(records().contains(QStringLiteral("KPivraJsApi::setLocalValue seen ")));

    // From another page; letter case makes another key.
    QCOMPARE(popuppage::call(second, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'seen'}")),
             object(R"({"callstatus":"ok","result":"caf\u00e9 \u2713"})"));
    QCOMPARE(popuppage::call(second, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'Seen'}")),
             object(R"({"callstatus":"ok","result":"other"})"));
    QCOMPARE(popuppage::call(second, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'never'}")),
             object(R"({"callstatus":"error"})"));

    // Overwritten; and still there for the next controller's pages.
    QCOMPARE(popuppage::call(second, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'seen', value: 'again'}")), ok);
    // The dialogs first and second were opened under the old controller and are not used past this
    // point.
    removeController();
    newController();
    KPivraWebDialog *later = openDialog();
    QVERIFY(later);
    QCOMPARE(popuppage::call(later, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'seen'}")),
             object(R"({"callstatus":"ok","result":"again"})"));

    // And for a host process started afterwards.
    QProcess restarted;
    // Another process shares no memory with this one, so it can only print "again" if the value
    // was stored outside the process. Its output is the word "value" and the text; trimmed() drops
    // the line end.
    restarted.start(QStringLiteral(KPIVRA_COREPEER), {QStringLiteral("local-value"), QStringLiteral("seen")});
    QVERIFY(restarted.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(restarted.readAllStandardOutput()).trimmed(), QStringLiteral("value again"));
}

void TestKPivraHostFacts::localValueRefusals_data()
{
    QTest::addColumn<QString>("arguments");

    // Empty and absent are refused alike, for the value as for the key.
    QTest::newRow("empty value") << "{key: 'kept', value: ''}";
    QTest::newRow("no value") << "{key: 'kept'}";
    QTest::newRow("empty key") << "{key: '', value: 'v'}";
    QTest::newRow("no key") << "{value: 'v'}";
}

// Refused writes change nothing: an existing value cannot be emptied.
void TestKPivraHostFacts::localValueRefusals()
{
    QFETCH(QString, arguments);

    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // Stored first, so that a refused write has an old value it could damage.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"), QStringLiteral("{key: 'kept', value: 'old'}")),
             object(R"({"callstatus":"ok"})"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"), arguments), object(R"({"callstatus":"error"})"));
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getLocalValue"), QStringLiteral("{key: 'kept'}")),
             object(R"({"callstatus":"ok","result":"old"})"));
}

// The registry shows neither the keys nor the values, and the names are plain tokens.
void TestKPivraHostFacts::localValuesAreEncrypted()
{
    KPivraWebDialog *dialog = openDialog();
    QVERIFY(dialog);
    // The last key holds a slash, a plus and spaces, which the stored name must not show.
    for (const char *key : {"visible-key", "k", "a key with / and + in it"}) {
        // arg() fills in both places, so key k gets the value secret-value-k, and each value
        // contains the text searched for below.
        QCOMPARE(popuppage::call(dialog, QStringLiteral("setLocalValue"),
                      QStringLiteral("{key: '%1', value: 'secret-value-%1'}").arg(QLatin1String(key))),
                 object(R"({"callstatus":"ok"})"));
    }
    const auto store = platform::openRegistryKey(KPivraSettings::registryKeyPath() + QStringLiteral("\\local"));
    const QStringList names = store->childKeys();
    // One entry for each key: no two share a name, and nothing else is kept beside them.
    QCOMPARE(names.size(), 3);
    for (const QString &name : names)
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_=-]+$")).match(name).hasMatch(), qPrintable(name));
    // A slash in a name would open a child group, as it does in QSettings, and the entry would no
    // longer be a direct child.
    QVERIFY(store->childGroups().isEmpty());

    // Searches the raw bytes of each file under the test's registry, not just the store opened
    // above, so a plain copy left elsewhere is found too. Of the keys only "visible-key" is looked
    // for, since a lone "k" could turn up in unrelated text.
    QDirIterator files(m_environment.registryRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains("secret-value") && !content.contains("visible-key"), qPrintable(file.fileName()));
    }
}

void TestKPivraHostFacts::queries()
{
    checkQuery();
    // The answer to writeLog is an empty object, so whether the line was written shows only in the
    // log.
    QFETCH(QString, callName);
    if (callName == QLatin1String("writeLog"))
        QVERIFY(records().contains(QStringLiteral("KPivraJsApi::writeLog page says hi ")));
}

void TestKPivraHostFacts::localValueText_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("text");

    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << QStringLiteral("caf\u00e9");
    // The length is given because the constructor would otherwise stop at the zero byte. All five
    // bytes are stored, and the text read back ends before the zero: "ab".
    QTest::newRow("up to a zero byte") << QByteArray("ab\0cd", 5) << QStringLiteral("ab");
    // The three stored bytes are not empty, so the write is accepted. The text read back is empty,
    // yet still counts as a value found.
    QTest::newRow("zero byte first") << QByteArray("\0cd", 3) << QString();
    // The byte 0xff never occurs in UTF-8; it is read as the replacement character U+FFFD, and the
    // text before it is kept.
    QTest::newRow("not UTF-8") << QByteArray("a\xff") << QStringLiteral("a\ufffd");
}

// The text a page reads back of a value stored as bytes (by another writer of the store).
void TestKPivraHostFacts::localValueText()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);

    QCOMPARE(KPivraHostFacts::setLocalValue("bytes", stored), KPivraLocalValues::SetResult::Stored);
    const std::optional<QString> read = KPivraHostFacts::localValue("bytes");
    QVERIFY(read);
    QCOMPARE(*read, text);
}

// The .moc file is included after this because classes with Q_OBJECT are defined in this source
// file, not in a header.
KPIVRA_SHELL_TEST_MAIN(TestKPivraHostFacts)
#include "tst_kpivrahostfacts.moc"
