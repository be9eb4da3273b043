/*
 * Tests the host's stored settings, accounts and configuration centre, and then the shell's
 * service clients and the sign-in bar they ask for. The configuration tests build a centre of
 * their own, attach CfxWatcher objects, load or replace documents and compare the recorded
 * "project/module" calls. The service tests use the process-wide application objects instead, so a
 * test that changes accounts or the cloud service has to put them back. Connections and replies
 * arrive through the event loop: a plain check shows that nothing has happened yet, and a QTRY_
 * check then waits for it.
 */
#include "host/hostaccount.h"
#include "host/hostaccountservice.h"
#include "host/hostcfxcenter.h"
#include "host/hostcloudservice.h"
#include "host/hostpluginsettings.h"
#include "host/shellapplication.h"
#include "host/shellcentralarea.h"
#include "host/shellguideloginbar.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginsettings.h"
#include "host/shellprocesshost.h"
#include "host/shellserviceclient.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QFile>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// Records the watch calls it gets. Declared with qlonglong, while watches are added in the
// qint64 spelling.
class CfxWatcher : public QObject
{
    Q_OBJECT
public:
    QStringList calls; // "project/module"
    QPointer<QObject> victim; // deleted on the first call

public slots:
    void onCfxConfigurationChange(qlonglong projectId, qlonglong moduleId)
    {
        calls << QString::number(projectId) + QLatin1Char('/') + QString::number(moduleId);
        // The call is recorded before the victim goes. On later calls the pointer is null, and
        // deleting null does nothing.
        delete victim.data();
    }
};

// This is what SLOT() produces, written out: the leading 1 marks a slot, a 2 would mark a signal.
// Because of its spaces and the other name for the 64-bit type, the text has to be normalised
// before it matches the declared slot.
const char watchMember[] = "1onCfxConfigurationChange(qint64, qint64)";

// Project 1988: group 10 (module 5001, module 77 "inner"), module 5002, module 77 "outer".
// Project 7: module 5001.
const QByteArray cfxDocument = R"({"projects": {
  "1988": {"id": 1988, "group": true, "children": [
    {"id": 10, "group": true, "children": [
      {"id": 5001, "data": {"url": "http://one"}},
      {"id": 77, "data": {"which": "inner"}}]},
    {"id": 5002, "data": {"url": "http://two"}},
    {"id": 77, "data": {"which": "outer"}}]},
  "7": {"id": 7, "group": true, "children": [{"id": 5001, "data": {"url": "http://seven"}}]}
}})";

// A document with project 1988 holding modules 5001 and 5002 with these URLs (null: left out).
QByteArray twoModules(const char *first, const char *second)
{
    // The comma goes in just when a first module is there, so leaving out either one still gives
    // valid JSON. The URLs are inserted without escaping and must not contain quotes or
    // backslashes.
    QByteArray children;
    if (first)
        children += QByteArray(R"({"id": 5001, "data": {"url": ")") + first + "\"}}";
    if (second) {
        if (!children.isEmpty())
            children += ',';
        children += QByteArray(R"({"id": 5002, "data": {"url": ")") + second + "\"}}";
    }
    return R"({"projects": {"1988": {"id": 1988, "group": true, "children": [)" + children + "]}}}";
}

// Truncates and rewrites the file in place, and closes it on return, so the bytes are out before a
// caller waits for the change. A failed check marks the test as failed but returns just from this
// helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A missing node and a node without "url" both give a null string, so a comparison fails with a
// readable difference instead of following a null pointer.
QString urlOf(const QSharedPointer<CfxNode> &node)
{
    if (!node)
        return QString();
    const QSharedPointer<CfxValue> url = node->getData().value(QStringLiteral("url"));
    return url ? url->stringValue() : QString();
}

// Counts the configuration centre's reports of changes it could not load, in place of the
// test's own message handler.
int unloadedChanges = 0;
// Holds what qInstallMessageHandler() returned in cfxWatchFile(). It receives the messages that
// are not counted, and is installed again afterwards.
QtMessageHandler previousHandler = nullptr;

void countUnloadedChanges(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Both the type and the text must match; other messages go on to the earlier handler. The text
    // has to follow the wording of the centre's warning.
    if (type == QtWarningMsg && message.contains(QLatin1String("change not loaded")))
        ++unloadedChanges;
    else
        previousHandler(type, context, message);
}

// Passed around as int, which a test table takes without a declared meta type. The numbers also
// appear in the values that settingsStoresApart() writes: "from 0", "from 1" and "from 2".
enum Store { HostUser, HostSystem, Shell };

std::unique_ptr<QSettings> openStore(int store)
{
    switch (store) {
    case HostUser:
        return std::make_unique<HostPluginSettings>(QSettings::UserScope);
    case HostSystem:
        return std::make_unique<HostPluginSettings>(QSettings::SystemScope);
    // Stands for Shell, and would take in a newly added store as well until that gets a case of
    // its own.
    default:
        return std::make_unique<ShellPluginSettings>();
    }
}

// Looks the account with the empty name up afresh on each call. accounts() replaces the service
// and its accounts, so a pointer kept from earlier would dangle.
HostAccount *userAccount()
{
    return HostApplication::instance()->accountService()->getAccount(QString());
}

} // namespace

// QtTest runs the slots in the order declared here. accounts() comes before the sign-in bar tests
// and has to leave a service with the empty-named account for them.
class TestHostServices : public QObject
{
    Q_OBJECT

private slots:
    void settingsStoreFiles_data();
    void settingsStoreFiles();
    void settingsStoresApart();
    void accounts();

    void cfxGetData_data();
    void cfxGetData();
    void cfxWatchMember_data();
    void cfxWatchMember();
    void cfxWatchOnReload_data();
    void cfxWatchOnReload();
    void cfxWatchOnSetProject();
    void cfxWatchEndsWithReceiver();
    void cfxWatchFile();
    void cfxFilters();

    void serviceClients();
    void serviceClientWhenConnected();
    void serviceClientRefusesWhileNotConnected();

    void guideLoginBarText_data();
    void guideLoginBarText();
    void guideLoginBar_data();
    void guideLoginBar();
    void guideLoginBarMainWindowGoes();
    void guideLoginBarWithoutMainWindow();

private:
    // Supplies the registry root and temporary paths for the whole run. settingsStoreFiles()
    // removes that root in each row it runs, so a test must not count on settings left by an
    // earlier one.
    TestEnvironment m_environment{QStringLiteral("tst_hostservices")};
};

// The two host stores differ in the hive alone, and the shell's store shares the user's hive but
// has another directory and file name. Mixing up two of them therefore shows in fileName().
void TestHostServices::settingsStoreFiles_data()
{
    QTest::addColumn<int>("store");
    QTest::addColumn<QString>("file"); // below the registry root

    QTest::newRow("host, user") << int(HostUser)
                                << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/Corvanta/Office/6.0/plugins/host.ini");
    QTest::newRow("host, system")
        << int(HostSystem) << QStringLiteral("HKEY_LOCAL_MACHINE/SOFTWARE/Corvanta/Office/6.0/plugins/host.ini");
    QTest::newRow("shell") << int(Shell)
                           << QStringLiteral("HKEY_CURRENT_USER/SOFTWARE/Corvanta/Office/6.0/shell/plugins.ini");
}

void TestHostServices::settingsStoreFiles()
{
    if (QSysInfo::kernelType() == QLatin1String("winnt"))
        QSKIP("on Windows the stores are keys of the native registry (tst_registry_win32)");
    QFETCH(int, store);
    QFETCH(QString, file);
    const QString path = m_environment.registryRoot() + QLatin1Char('/') + file;
    // Without this, the check that reading leaves no root behind could fail because of files from
    // an earlier row.
    QDir(m_environment.registryRoot()).removeRecursively();
    // Reading creates nothing, not even the registry's root.
    QCOMPARE(openStore(store)->value(QStringLiteral("kpivra/enableShowGuideLoginPromptBar"), false).toBool(), false);
    QVERIFY(!QFileInfo::exists(m_environment.registryRoot()));
    {
        // The scope destroys the writer, so the values below are read through a new object opened
        // afterwards.
        const std::unique_ptr<QSettings> writer = openStore(store);
        QCOMPARE(writer->fileName(), path);
        writer->setValue(QStringLiteral("kpivra/enableShowGuideLoginPromptBar"), true);
        writer->setValue(QStringLiteral("officespace/loginwin/new/last_login_user_name"),
                         QStringLiteral("Åsa Lind"));
        // Forces the write now; without it status() would say nothing yet about the file.
        writer->sync();
        QCOMPARE(writer->status(), QSettings::NoError);
    }
    QVERIFY(QFile::exists(path));

    const std::unique_ptr<QSettings> reader = openStore(store);
    // The name was written as one path with slashes and is read through three nested groups, so
    // both forms must lead to the same entry. The non-ASCII letter in the value checks the
    // encoding in the same pass.
    reader->beginGroup(QStringLiteral("officespace"));
    reader->beginGroup(QStringLiteral("loginwin"));
    reader->beginGroup(QStringLiteral("new"));
    QCOMPARE(reader->value(QStringLiteral("last_login_user_name")).toString(), QStringLiteral("Åsa Lind"));
    reader->endGroup();
    reader->endGroup();
    reader->endGroup();
    QCOMPARE(reader->value(QStringLiteral("kpivra/enableShowGuideLoginPromptBar")).toBool(), true);
}

// Writes all three stores before reading one back. If the two host stores shared a file, the later
// write would win and the first read would give "from 1" instead of "from 0".
void TestHostServices::settingsStoresApart()
{
    const QString key = QStringLiteral("kappcenter/PluginVersion");
    for (int store : {HostUser, HostSystem, Shell}) {
        const std::unique_ptr<QSettings> writer = openStore(store);
        writer->setValue(key, QStringLiteral("from %1").arg(store));
        writer->sync();
    }
    for (int store : {HostUser, HostSystem, Shell})
        QCOMPARE(openStore(store)->value(key).toString(), QStringLiteral("from %1").arg(store));
}

void TestHostServices::accounts()
{
    HostApplication *app = HostApplication::instance();
    HostAccountService *service = app->accountService();
    QVERIFY(service);
    HostAccount *user = service->getAccount(QString());
    QVERIFY(user);
    QVERIFY(!user->isSignedIn());
    // Asking for an unknown account does not create it; addAccount() does, and gives back the
    // existing account when the name is taken.
    QCOMPARE(service->getAccount(QStringLiteral("other")), nullptr);

    HostAccount *other = service->addAccount(QStringLiteral("other"));
    QVERIFY(other && other != user);
    QCOMPARE(service->addAccount(QStringLiteral("other")), other);
    QCOMPARE(service->getAccount(QStringLiteral("other")), other);

    QSignalSpy changed(other, &HostAccount::signedInChanged);
    other->setSignedIn(true);
    // Setting the same value again must not signal: the spy below expects one change from the two
    // calls.
    other->setSignedIn(true);
    QVERIFY(other->isSignedIn());
    QVERIFY(!user->isSignedIn());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);

    // Replacing the service deletes the one before, and its accounts.
    const QPointer<HostAccountService> before(service);
    const QPointer<HostAccount> otherAccount(other);
    auto *replacement = new HostAccountService;
    replacement->addAccount(QString());
    app->setAccountService(replacement);
    QVERIFY(!before);
    QVERIFY(!otherAccount);
    QCOMPARE(app->accountService(), replacement);
    QCOMPARE(replacement->parent(), app);
    app->setAccountService(nullptr);
    QCOMPARE(app->accountService(), nullptr);

    // Puts a working service back for the tests that follow, since userAccount() uses the service
    // without checking it for null.
    auto *fresh = new HostAccountService;
    fresh->addAccount(QString());
    app->setAccountService(fresh);
}

// The rows look things up in cfxDocument. An expected id of -1 means that no node is found, and
// module 0 asks for the project's whole tree.
void TestHostServices::cfxGetData_data()
{
    QTest::addColumn<qint64>("project");
    QTest::addColumn<qint64>("module");
    QTest::addColumn<qint64>("id");    // -1: no node
    QTest::addColumn<QString>("which"); // the node's "which" value, if any

    QTest::newRow("module 0: the project's tree") << qint64(1988) << qint64(0) << qint64(1988) << QString();
    QTest::newRow("nested module") << qint64(1988) << qint64(5001) << qint64(5001) << QString();
    QTest::newRow("group") << qint64(1988) << qint64(10) << qint64(10) << QString();
    // Id 77 occurs twice in project 1988, inside group 10 and beside that group. Going depth
    // first, the one in group 10 is met first; a search level by level would find "outer".
    QTest::newRow("first of an id, depth first") << qint64(1988) << qint64(77) << qint64(77)
                                                 << QStringLiteral("inner");
    QTest::newRow("missing module") << qint64(1988) << qint64(999) << qint64(-1) << QString();
    // Module 5002 exists, but in project 1988, so the lookup must stay within the project asked
    // for.
    QTest::newRow("module of another project") << qint64(7) << qint64(5002) << qint64(-1) << QString();
    QTest::newRow("missing project") << qint64(42) << qint64(0) << qint64(-1) << QString();
    QTest::newRow("missing project, module") << qint64(42) << qint64(5001) << qint64(-1) << QString();
}

void TestHostServices::cfxGetData()
{
    QFETCH(qint64, project);
    QFETCH(qint64, module);
    QFETCH(qint64, id);
    QFETCH(QString, which);

    HostCfxCenter center;
    QString error;
    QVERIFY2(center.loadFromJson(cfxDocument, &error), qPrintable(error));
    const QSharedPointer<CfxNode> node = center.getData(project, module);
    if (id < 0) {
        QVERIFY(!node);
        return;
    }
    QVERIFY(node);
    QCOMPARE(node->getId(), id);
    // Groups are asked for their data here too, and must have no "which". A missing value is
    // compared as an empty string.
    const QSharedPointer<CfxValue> value = node->getData().value(QStringLiteral("which"));
    QCOMPARE(value ? value->stringValue() : QString(), which);
    // Shared pointers compare by address, so this asks for the very same node and not an equal
    // copy.
    if (module == 0)
        QCOMPARE(node, center.getData(project));
}

// The rows vary one thing at a time: the spelling of the types, the slot name, the parameters, and
// the leading digit that tells a slot from a signal. Both spellings of the 64-bit type must pass,
// and the rest be refused.
void TestHostServices::cfxWatchMember_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("qint64 spelling") << QByteArray(watchMember) << true;
    QTest::newRow("qlonglong spelling") << QByteArray("1onCfxConfigurationChange(qlonglong,qlonglong)") << true;
    QTest::newRow("no such slot") << QByteArray("1onOtherChange(qint64, qint64)") << false;
    QTest::newRow("other parameter types") << QByteArray("1onCfxConfigurationChange(int, int)") << false;
    QTest::newRow("one parameter") << QByteArray("1onCfxConfigurationChange(qint64)") << false;
    QTest::newRow("as a signal") << QByteArray("2onCfxConfigurationChange(qint64, qint64)") << false;
    QTest::newRow("without SLOT() code") << QByteArray("onCfxConfigurationChange(qint64, qint64)") << false;
    QTest::newRow("not a signature") << QByteArray("1onCfxConfigurationChange") << false;
}

void TestHostServices::cfxWatchMember()
{
    QFETCH(QByteArray, member);
    QFETCH(bool, accepted);

    HostCfxCenter center;
    CfxWatcher watcher;
    QCOMPARE(center.addWatch(5001, &watcher, member.constData()), accepted);
    // The centre starts out empty, so this load adds module 5001. That counts as a change: an
    // accepted watch is called once, a refused one not at all. Module 5002 is added too but nobody
    // watches it.
    QVERIFY(center.loadFromJson(twoModules("http://one", "http://two"), nullptr));
    QCOMPARE(watcher.calls, accepted ? QStringList{QStringLiteral("1988/5001")} : QStringList());
}

// A module counts as changed when its content alters, and also when it appears or goes away. The
// call names the project it happened in.
void TestHostServices::cfxWatchOnReload_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("callsOfA"); // watchers of module 5001
    QTest::addColumn<QStringList>("callsOfB"); // watchers of module 5002

    const QByteArray both = twoModules("http://one", "http://two");
    QTest::newRow("A altered") << both << twoModules("http://uno", "http://two")
                               << QStringList{QStringLiteral("1988/5001")} << QStringList();
    QTest::newRow("B altered") << both << twoModules("http://one", "http://dos") << QStringList()
                               << QStringList{QStringLiteral("1988/5002")};
    QTest::newRow("A removed") << both << twoModules(nullptr, "http://two")
                               << QStringList{QStringLiteral("1988/5001")} << QStringList();
    QTest::newRow("A added") << twoModules(nullptr, "http://two") << both
                             << QStringList{QStringLiteral("1988/5001")} << QStringList();
    // Reordered keys, other spacing and a written-out "group": false leave the content the same,
    // so nobody is called.
    QTest::newRow("same content, other layout")
        << both
        << QByteArray(R"({"projects":{"1988":{"group":true,"id":1988,"children":[
              {"data":{"url":"http://one"},"id":5001,"group":false},
              {"id":5002,"data":{"url":"http://two"}}]}}})")
        << QStringList() << QStringList();
    // Project 7 goes, which accounts for the single call. In project 1988, module 5001 moves out
    // of group 10 to the top level but keeps its URL, so a new place in the tree is not reported
    // as a change.
    QTest::newRow("project removed")
        << cfxDocument << twoModules("http://one", "http://two")
        << QStringList{QStringLiteral("7/5001")} << QStringList();
    QTest::newRow("every project removed") << both << QByteArray(R"({"projects": {}})")
                                           << QStringList{QStringLiteral("1988/5001")}
                                           << QStringList{QStringLiteral("1988/5002")};
}

void TestHostServices::cfxWatchOnReload()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, callsOfA);
    QFETCH(QStringList, callsOfB);

    HostCfxCenter center;
    QString error;
    QVERIFY2(center.loadFromJson(before, &error), qPrintable(error));
    CfxWatcher a1, a2, b;
    // The watches are added after the first load, so the lists hold just the calls that the second
    // one causes.
    QVERIFY(center.addWatch(5001, &a1, watchMember));
    QVERIFY(center.addWatch(5001, &a2, watchMember));
    QVERIFY(center.addWatch(5002, &b, watchMember));

    QVERIFY2(center.loadFromJson(after, &error), qPrintable(error));
    QCOMPARE(a1.calls, callsOfA);
    // Two receivers watch the same module, and each must get the full list of calls.
    QCOMPARE(a2.calls, callsOfA);
    QCOMPARE(b.calls, callsOfB);

    // A document that is refused changes nothing.
    QVERIFY(!center.loadFromJson("{", nullptr));
    QCOMPARE(a1.calls, callsOfA);
    QCOMPARE(b.calls, callsOfB);
}

// setProject() reports changes as a load does, but for the one project given. Project 1988 also
// holds module 5001, and is reported just when it is removed itself.
void TestHostServices::cfxWatchOnSetProject()
{
    HostCfxCenter center;
    QVERIFY(center.loadFromJson(cfxDocument, nullptr));
    CfxWatcher watcher;
    QVERIFY(center.addWatch(5001, &watcher, watchMember));

    // The new project 7 has module 5001 with no data at all, where the loaded one had a URL.
    auto project = QSharedPointer<CfxNode>::create(true, 7);
    project->addChild(QSharedPointer<CfxNode>::create(false, 5001));
    center.setProject(7, project);
    QCOMPARE(watcher.calls, QStringList{QStringLiteral("7/5001")}); // its URL went

    center.setProject(1988, nullptr);
    QCOMPARE(watcher.calls, (QStringList{QStringLiteral("7/5001"), QStringLiteral("1988/5001")}));
    center.setProject(1988, nullptr); // nothing left to remove
    QCOMPARE(watcher.calls.size(), 2);
}

void TestHostServices::cfxWatchEndsWithReceiver()
{
    HostCfxCenter center;
    QVERIFY(center.loadFromJson(twoModules("http://one", "http://two"), nullptr));
    auto *gone = new CfxWatcher;
    CfxWatcher staying;
    QVERIFY(center.addWatch(5001, gone, watchMember));
    QVERIFY(center.addWatch(5001, &staying, watchMember));
    // Deleted while its watch is still registered. The reload that follows must leave it out and
    // still call the other watcher of the same module.
    delete gone;

    QVERIFY(center.loadFromJson(twoModules("http://uno", "http://two"), nullptr));
    QCOMPARE(staying.calls, QStringList{QStringLiteral("1988/5001")});

    // A receiver that a watcher before it deletes is not called.
    CfxWatcher killer;
    // On the heap, because the killer deletes it during the reload.
    auto *victim = new CfxWatcher;
    const QPointer<CfxWatcher> victimAlive(victim);
    killer.victim = victim;
    // The order of these two matters: the killer is called first, so the victim is already gone
    // when its turn would come.
    QVERIFY(center.addWatch(5002, &killer, watchMember));
    QVERIFY(center.addWatch(5002, victim, watchMember));
    // The first URL repeats that of the load before, so module 5002 is the one that changes.
    QVERIFY(center.loadFromJson(twoModules("http://uno", "http://dos"), nullptr));
    QCOMPARE(killer.calls, QStringList{QStringLiteral("1988/5002")});
    QVERIFY(!victimAlive);
}

// loadFromFile() does not just read the file but goes on watching it. The steps build on one
// another: each new document is compared with the data that the last successful load left.
void TestHostServices::cfxWatchFile()
{
    const QString path = m_environment.tempPath(QStringLiteral("watched.json"));
    writeFile(path, twoModules("http://one", "http://two"));
    HostCfxCenter center;
    QString error;
    QVERIFY2(center.loadFromFile(path, &error), qPrintable(error));
    QCOMPARE(urlOf(center.getData(1988, 5001)), QStringLiteral("http://one"));
    CfxWatcher a, b;
    QVERIFY(center.addWatch(5001, &a, watchMember));
    QVERIFY(center.addWatch(5002, &b, watchMember));

    // Rewritten in place.
    writeFile(path, twoModules("http://uno", "http://two"));
    // The change is noticed through the event loop, which QTRY_COMPARE runs until the count is
    // right or its time is up.
    QTRY_COMPARE(a.calls.size(), 1);
    QCOMPARE(a.calls.constFirst(), QStringLiteral("1988/5001"));
    QCOMPARE(urlOf(center.getData(1988, 5001)), QStringLiteral("http://uno"));

    // Replaced by renaming a new file over it, twice: the watch goes on with the new file.
    const QString temporary = path + QLatin1String(".new");
    // The URL of module 5002 goes from "two" to "eins" to "un", so each rename must add one call.
    // The second round shows that watching survived the first replacement.
    for (const char *url : {"http://eins", "http://un"}) {
        const int callsBefore = b.calls.size();
        writeFile(temporary, twoModules("http://uno", url));
        // std::rename() is used because QFile::rename() refuses to overwrite an existing file.
        QCOMPARE(std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
        QTRY_COMPARE(b.calls.size(), callsBefore + 1);
        QCOMPARE(urlOf(center.getData(1988, 5002)), QString::fromLatin1(url));
    }
    QCOMPARE(a.calls.size(), 1);

    // A change that cannot be read is reported; the data stay.
    unloadedChanges = 0;
    // Swapped in just for this step, so that the expected warning is counted while other messages
    // still reach the test's own handler.
    previousHandler = qInstallMessageHandler(countUnloadedChanges);
    writeFile(path, "{\"projects\": ");
    QTRY_COMPARE(unloadedChanges, 1);
    qInstallMessageHandler(previousHandler);
    QCOMPARE(urlOf(center.getData(1988, 5001)), QStringLiteral("http://uno"));
    QCOMPARE(a.calls.size(), 1);

    // Mended again.
    writeFile(path, twoModules("http://one", "http://un"));
    QTRY_COMPARE(a.calls.size(), 2);

    QVERIFY(!center.loadFromFile(m_environment.tempPath(QStringLiteral("missing.json")), &error));
    QVERIFY(!error.isEmpty());
}

void TestHostServices::cfxFilters()
{
    HostCfxCenter center;
    // Both signals write to one list, so their order relative to each other is checked as well.
    QStringList events;
    connect(&center, &HostCfxCenter::filterAdded, this,
            [&events](const QString &name, const QVariant &value) {
                events << QStringLiteral("added ") + name + QLatin1Char('=') + value.toString();
            });
    connect(&center, &HostCfxCenter::filterRemoved, this,
            [&events](const QString &name) { events << QStringLiteral("removed ") + name; });

    center.addFilter(QStringLiteral("channel"), QStringLiteral("beta"));
    center.addFilter(QStringLiteral("region"), 86);
    center.removeFilter(QStringLiteral("channel"));
    // Adding a name that is already there replaces its value and reports another addition, with no
    // removal before it. filters() then holds region=44 alone.
    center.addFilter(QStringLiteral("region"), 44);
    QCOMPARE(events, (QStringList{QStringLiteral("added channel=beta"), QStringLiteral("added region=86"),
                                  QStringLiteral("removed channel"), QStringLiteral("added region=44")}));
    QCOMPARE(center.filters(), (QVariantMap{{QStringLiteral("region"), 44}}));
}

void TestHostServices::serviceClients()
{
    ShellProcessHost *host = ShellApplication::processHost();
    QVERIFY(host);
    QVERIFY(!host->cobClient(QString()));

    const QSharedPointer<ShellServiceClient> writer = host->cobClient(QStringLiteral("writer"));
    QVERIFY(writer);
    QCOMPARE(writer->widgetType(), QStringLiteral("writer"));
    // The same name gives the same client, and another name one of its own.
    QCOMPARE(host->cobClient(QStringLiteral("writer")), writer);
    const QSharedPointer<ShellServiceClient> sheet = host->cobClient(QStringLiteral("sheet"));
    QVERIFY(sheet && sheet != writer);

    // The spy can be attached in time because a new client is not connected yet when cobClient()
    // returns; that happens later, through the event loop.
    QSignalSpy connected(writer.data(), &ShellServiceClient::connected);
    QVERIFY(!writer->isConnected());
    QTRY_VERIFY(writer->isConnected());
    // Not waited for: this client was asked for before the wait began, and must be connected by
    // the time the first one is.
    QVERIFY(sheet->isConnected());
    QCOMPARE(connected.count(), 1);
    // Repeating the call on a connected client must not send the signal again.
    writer->setConnected();
    QCOMPARE(connected.count(), 1);
}

void TestHostServices::serviceClientWhenConnected()
{
    // No other test here uses this name, so the client cannot be connected from earlier on when
    // the first check runs.
    const QSharedPointer<ShellServiceClient> client =
        ShellApplication::processHost()->cobClient(QStringLiteral("whenconnected"));
    QStringList order;
    client->whenConnected([&order] { order << QStringLiteral("first"); });
    client->whenConnected([&order] { order << QStringLiteral("second"); });
    QVERIFY(order.isEmpty());
    // Work queued before the connection runs in the order it was handed in, once the client
    // connects.
    QTRY_COMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    client->whenConnected([&order] { order << QStringLiteral("third"); });
    QCOMPARE(order.size(), 3); // at once

    // Work waiting on a client that goes first is dropped.
    bool ran = false;
    {
        ShellServiceClient standalone(QStringLiteral("standalone"));
        standalone.whenConnected([&ran] { ran = true; });
    }
    // Gives a call that was still queued the chance to run, so that dropped work can be told from
    // work that is merely late.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void TestHostServices::serviceClientRefusesWhileNotConnected()
{
    // With a main window on show, the missing connection is what is left to explain the refusal.
    ShellMainWindow window;
    window.show();
    ShellProcessHost *host = ShellApplication::processHost();
    const QSharedPointer<ShellServiceClient> client = host->cobClient(QStringLiteral("early"));
    bool answered = false;
    RpcResponse reply;
    // Filled in beforehand, so that an empty reply later proves the callback delivered one and not
    // that the variable was untouched.
    reply.replyFields.insert(QStringLiteral("result"), QStringLiteral("untouched"));
    client->requestGuideLoginPromptBar(R"({"text": "too early"})", [&](const RpcResponse &response) {
        answered = true;
        reply = response;
    });
    // Even a refusal is not answered from within the request; the callback runs later, from the
    // event loop.
    QVERIFY(!answered);
    QTRY_VERIFY(answered);
    QVERIFY(reply.replyFields.isEmpty());
    QCOMPARE(host->guideLoginBar(), nullptr);

    // The service behind a client is not asked before the connection is up, and is once it is.
    int asked = 0;
    // The second argument takes the place of the service, and here just counts its calls. The
    // client stays unconnected until setConnected() is called by hand.
    ShellServiceClient standalone(QStringLiteral("standalone"), [&asked](const QByteArray &) {
        ++asked;
        return RpcResponse();
    });
    standalone.requestGuideLoginPromptBar("{}", nullptr);
    QCOMPARE(asked, 0);
    standalone.setConnected();
    standalone.requestGuideLoginPromptBar("{}", nullptr);
    // One and not two: the request made too early was refused, not kept for later. No event loop
    // runs in between, so the service is asked within the request itself.
    QCOMPARE(asked, 1);
}

// A context without a usable "text" is no error; the bar then shows its default line. That goes
// for a missing key, another type, broken JSON and empty input alike.
void TestHostServices::guideLoginBarText_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QString>("text"); // empty: the default line

    QTest::newRow("text") << QByteArray(R"({"text": "Sign in to sync"})") << QStringLiteral("Sign in to sync");
    QTest::newRow("no text") << QByteArray(R"({"from": "page"})") << QString();
    QTest::newRow("text not a string") << QByteArray(R"({"text": 5})") << QString();
    QTest::newRow("not JSON") << QByteArray("text") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestHostServices::guideLoginBarText()
{
    QFETCH(QByteArray, context);
    QFETCH(QString, text);

    ShellGuideLoginBar bar;
    const QString defaultText = bar.text();
    QVERIFY(!defaultText.isEmpty());
    // An earlier text is set first, so the fallback rows show the bar going back to its default
    // and not keeping what it had.
    bar.setContext(R"({"text": "before"})");
    bar.setContext(context);
    QCOMPARE(bar.text(), text.isEmpty() ? defaultText : text);
}

// A row presses one button and gives the two arguments that notifyGuideLoginFinished must carry,
// plus whether the user is signed in afterwards.
void TestHostServices::guideLoginBar_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("signedIn");

    QTest::newRow("close") << QStringLiteral("close") << QStringLiteral("close") << QStringLiteral("user") << false;
    QTest::newRow("sign in") << QStringLiteral("sign in") << QStringLiteral("login")
                             << QStringLiteral("success") << true;
}

void TestHostServices::guideLoginBar()
{
    QFETCH(QString, button);
    QFETCH(QString, action);
    QFETCH(QString, reason);
    QFETCH(bool, signedIn);

    ShellApplication *app = ShellApplication::instance();
    // The service and the signed-out account give both rows the same start. The end of the test
    // undoes both.
    app->setCloudSvrProxy(new HostCloudService);
    userAccount()->setSignedIn(false);

    // A second main window gives the bar a wrong place to appear, so the check on bar->window()
    // means something.
    ShellMainWindow other;
    other.show();
    ShellMainWindow window;
    window.show();
    window.activateWindow();
    // The window system grants activation some time later, and the current main window is compared
    // after that.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(ShellApplication::currentMainWindow(), &window);

    ShellProcessHost *host = ShellApplication::processHost();
    const QSharedPointer<ShellServiceClient> client = host->cobClient(QStringLiteral("guidebar"));
    QTRY_VERIFY(client->isConnected());
    QSignalSpy finished(host, &ShellProcessHost::notifyGuideLoginFinished);

    int answers = 0;
    QString result;
    const auto done = [&](const RpcResponse &response) {
        ++answers;
        result = response.replyFields.value(QStringLiteral("result"));
    };
    client->requestGuideLoginPromptBar(R"({"text": "Keep your work safe"})", done);
    QCOMPARE(answers, 0); // queued
    // The bar exists as soon as the request returns, while the answer is still queued. The
    // QPointer later shows when the bar is deleted.
    const QPointer<ShellGuideLoginBar> bar(host->guideLoginBar());
    QVERIFY(bar);
    QCOMPARE(bar->window(), &window);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->text(), QStringLiteral("Keep your work safe"));
    QTRY_COMPARE(answers, 1);
    QCOMPARE(result, QStringLiteral("ok"));

    // At the top of the central area, painted in the window's picture.
    QTRY_VERIFY(bar->height() > 0 && window.centralArea()->y() >= bar->geometry().bottom());
    const QImage image = window.grab().toImage();
    // mapTo() works in logical pixels, while the grabbed image has device pixels. At a ratio of 2
    // the point (3, 10) has to be read at (6, 20).
    const QPoint inside = bar->mapTo(&window, QPoint(3, bar->height() / 2));
    QCOMPARE(image.pixelColor(inside * image.devicePixelRatio()), bar->palette().color(QPalette::Window));
    // If both colours were the same, the check before would also pass with no bar painted at all.
    QVERIFY(bar->palette().color(QPalette::Window) != window.palette().color(QPalette::Window));

    // A second request while it shows replaces its text.
    client->requestGuideLoginPromptBar(R"({"text": "Or sign in later"})", done);
    // The same bar object is kept and updated; a second request must neither stack another bar nor
    // report the first as finished.
    QCOMPARE(host->guideLoginBar(), bar.data());
    QCOMPARE(bar->text(), QStringLiteral("Or sign in later"));
    QTRY_COMPARE(answers, 2);
    QCOMPARE(result, QStringLiteral("ok"));
    QCOMPARE(finished.count(), 0);

    QPushButton *pressed = button == QLatin1String("close") ? bar->closeButton() : bar->signInButton();
    QPushButton *otherButton = pressed == bar->closeButton() ? bar->signInButton() : bar->closeButton();
    // The first click settles the outcome. The other button and a repeated click follow at once,
    // before the event loop runs, and must not add a second report or change the first.
    pressed->click();
    otherButton->click();
    pressed->click();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), action);
    QCOMPARE(finished.at(0).at(1).toString(), reason);
    // The bar is hidden and the host lets go of it immediately, but the object is deleted later
    // from the event loop. That is why its buttons could still be clicked above.
    QVERIFY(!bar->isVisible());
    QCOMPARE(host->guideLoginBar(), nullptr);
    QTRY_VERIFY(!bar);
    // Deleting the bar must not report a second end.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(userAccount()->isSignedIn(), signedIn);
    // Account and cloud service have to agree on the result, whichever button was pressed.
    QCOMPARE(app->cloudSvrProxy()->isSignedIn(), signedIn);

    app->setCloudSvrProxy(nullptr);
    userAccount()->setSignedIn(false);
}

void TestHostServices::guideLoginBarMainWindowGoes()
{
    auto window = std::make_unique<ShellMainWindow>();
    window->show();
    QCOMPARE(ShellApplication::currentMainWindow(), window.get());
    ShellProcessHost *host = ShellApplication::processHost();
    const QSharedPointer<ShellServiceClient> client = host->cobClient(QStringLiteral("guidebar"));
    QTRY_VERIFY(client->isConnected());
    QSignalSpy finished(host, &ShellProcessHost::notifyGuideLoginFinished);

    client->requestGuideLoginPromptBar("{}", nullptr);
    QVERIFY(host->guideLoginBar());
    // The bar goes with its window, and the report has to come during that destruction, as no
    // events are processed before the checks.
    window.reset();
    QCOMPARE(host->guideLoginBar(), nullptr);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("close"));
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("mainwindow"));
    // Lets work that is still queued run, to show that no second report follows from it.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!userAccount()->isSignedIn());
}

void TestHostServices::guideLoginBarWithoutMainWindow()
{
    // Holds because the main windows of the tests before were local to them and are gone.
    QCOMPARE(ShellApplication::currentMainWindow(), nullptr);
    ShellProcessHost *host = ShellApplication::processHost();
    const QSharedPointer<ShellServiceClient> client = host->cobClient(QStringLiteral("guidebar"));
    QTRY_VERIFY(client->isConnected());
    QSignalSpy finished(host, &ShellProcessHost::notifyGuideLoginFinished);

    QString result;
    client->requestGuideLoginPromptBar("{}", [&result](const RpcResponse &response) {
        result = response.replyFields.value(QStringLiteral("result"));
    });
    QCOMPARE(host->guideLoginBar(), nullptr);
    // Unlike the empty reply of an unconnected client, this refusal gives a reason. No bar was
    // shown, so no end is reported either.
    QTRY_COMPARE(result, QStringLiteral("no main window"));
    QCOMPARE(finished.count(), 0);
}

// The classes with Q_OBJECT are declared in this source file, so the moc output has to be included
// at its end, where both are already defined.
KPIVRA_SHELL_TEST_MAIN(TestHostServices)
#include "tst_hostservices.moc"
