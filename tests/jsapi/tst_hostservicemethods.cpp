#include "controllerfixture.h"
#include "core/kpivra.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostaccount.h"
#include "host/hostaccountservice.h"
#include "host/hostcfxcenter.h"
#include "host/hostcloudservice.h"
#include "host/hostinfo.h"
#include "host/hostlog.h"
#include "host/hostpluginsettings.h"
#include "host/shellapplication.h"
#include "host/shellguideloginbar.h"
#include "host/shellmainwindow.h"
#include "host/shellpluginsettings.h"
#include "host/shellprocesshost.h"
#include "host/shellserviceclient.h"
#include "pagecall.h"
#include "popuppage.h"
#include "pages/pageserver.h"
#include "platform/copydata.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QDataStream>
#include <QJsonDocument>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace controllerfixture;

namespace {

// Turns expected JSON text into an object, so that answers are compared by content and not by key
// order or spacing. Text that is no JSON object yields an empty one, so an expected literal must
// be valid JSON to mean anything.
QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// The configuration centre's data in the tests: project 0 is a single module, project 1988 the
// parent page (module 5001) and a second module.
QByteArray cfxDocument(const QString &pageUrl, int secondModuleValue)
{
    // The values go in one after the other: the URL fills %1, then the number fills %2. With 1 and
    // then 2 as the number, module 5002 changes from {"n": 1} to {"n": 2} while everything else
    // stays equal, which is the single change the watch test relies on.
    return QStringLiteral(R"({"projects": {
        "0": {"id": 0, "data": {"zero": true}},
        "1988": {"id": 1988, "group": true, "children": [
            {"id": 5001, "data": {"url": "%1"}},
            {"id": 5002, "data": {"n": %2}}]}}})")
        .arg(pageUrl)
        .arg(secondModuleValue)
        .toUtf8();
}

// A host state that a guide-login row sets up before the page asks for the bar.
enum class LoginHost { Ready, SignedIn, NoAccountService, SwitchedOff, NoMainWindow, NoTab, UntypedTab, NoProcessHost };

// The class and window name the app-centre endpoints are opened with. Both have to match: an
// endpoint with this class but another window name is expected to hear nothing.
const char appCentreClass[] = "{317997EE-152D-4B70-8116-5B6CE6C02A0C}";
const char appCentreWindow[] = "__KAPPCENTER_WINDOW__";

// What an app-centre endpoint received, the payload decoded as the app-centre does.
struct Bubble
{
    // The number that arrives beside the data; showBubble() expects 3.
    quint32 tag = 0;
    // Kept as a variant so that the test can check the type that was streamed as well as the
    // content.
    QVariant payload;
};

} // namespace

// Lets the enum travel through QVariant, which addColumn() and QFETCH need. The macro specialises
// a global template, so it has to stand outside the namespace.
Q_DECLARE_METATYPE(LoginHost)

// The bridge's methods that reach the host's services: the configuration centre, the
// guide-login prompt bar, the app-centre plug-in and the sign-in record.
class TestHostServiceMethods : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void addWatchCfxModule_data();
    void addWatchCfxModule();
    void watchedChangesReachTheParentPage();
    void getCfxConfigurationData_data();
    void getCfxConfigurationData();
    void cfxFilters_data();
    void cfxFilters();
    void showGuideLoginPromptBar_data();
    void showGuideLoginPromptBar();
    void loginBarEndReachesTheParentPage();
    void checkPluginCompatible_data();
    void checkPluginCompatible();
    void getLoginConfigInfo_data();
    void getLoginConfigInfo();
    void showBubble();
    void showBubbleWithoutListener();
    void fetchInfoList();

private:
    // Returns null when the window isn't exposed in time, so callers wrap it in QVERIFY. See the
    // definition for the difference between a null and an empty tab type.
    ShellMainWindow *openMainWindow(const QString &tabType = QStringLiteral("writer"));
    KPivraWebDialog *openDialog(QWidget *parent);
    // The parent pop-up of the current main window, created through the controller, with its
    // page ready.
    KPivraWebDialog *openParentDialog();
    // Keeps the records of exactly one tag, in log order. The tag is escaped and anchored at the
    // line start, and a blank or the line end must follow it, so a longer method name that begins
    // with the same text doesn't match.
    QStringList recordsOf(const QString &tag) const
    {
        return records(m_log).filter(
            QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(tag) + QLatin1String("( |$)")));
    }

    // Has to stay above m_log, whose initialiser asks it for a path: members are initialised in
    // the order of their declaration.
    TestEnvironment m_environment{QStringLiteral("tst_hostservicemethods")};
    const QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
    // Lives as long as the test object, since the pop-ups of every test load their page from it.
    std::unique_ptr<PageServer> m_server;
    QString m_pageUrl;
    // A widget that is no main window, so that a test can have none.
    std::unique_ptr<QWidget> m_holder;
    // Set by openMainWindow() and reset by cleanup(); null in tests that open no main window.
    std::unique_ptr<ShellMainWindow> m_window;
    // Every pop-up a test opened, for cleanup() to delete. The pointers are guarded because a
    // pop-up may already have gone together with its parent or the controller; its entry is then
    // null.
    QList<QPointer<KPivraWebDialog>> m_dialogs;
};

// Runs once. A failure here, such as a page server that can't start, makes Qt Test skip all the
// tests.
void TestHostServiceMethods::initTestCase()
{
    HostLog::setLogFile(m_log);
    QString error;
    m_server = pagecall::serveLoadMarkedPage(m_environment.tempPath(QStringLiteral("pages")),
                                             "<body><p>host services test</p>", &m_pageUrl, &error);
    QVERIFY2(m_server, qPrintable(error));
    m_holder = std::make_unique<QWidget>();
}

void TestHostServiceMethods::init()
{
    // The test pages are not signed.
    writeSettings({{QStringLiteral("needLog"), true}, {QStringLiteral("enableVerify"), 0}});
    QString error;
    // A new centre for each row, so that neither a changed value nor the null centre of an earlier
    // row carries over. Every row starts with module 5002 at {"n": 1}.
    HostApplication::instance()->setCfxCenter(new HostCfxCenter);
    QVERIFY2(HostCfxCenter::getInstance()->loadFromJson(cfxDocument(m_pageUrl, 1), &error), qPrintable(error));
    newController();
    // Comes last, so that records written while the fixture was being set up don't count in a
    // test's comparison.
    QFile::remove(m_log);
}

// Qt Test runs this after a failed row too, which is why host state is put back here and not at
// the end of each test. The controller goes first, then the pop-ups, then the main window.
void TestHostServiceMethods::cleanup()
{
    removeController();
    for (const QPointer<KPivraWebDialog> &dialog : qAsConst(m_dialogs))
        delete dialog.data();
    m_dialogs.clear();
    // The guide-login bar sits inside this window and is destroyed with it, so the next row starts
    // without a bar.
    m_window.reset();
    // A new service with a signed-out account under the empty name undoes both the row that signs
    // that account in and the row that removes the service.
    auto *accounts = new HostAccountService;
    accounts->addAccount(QString());
    HostApplication::instance()->setAccountService(accounts);
    ShellApplication::instance()->setCloudSvrProxy(nullptr);
    // Only a missing process host is replaced. One that a test installed stays in place for the
    // tests after it, together with its connection setting.
    if (!ShellApplication::processHost())
        ShellApplication::instance()->setProcessHost(new ShellProcessHost);
    // Clears what the rows stored: the guide-login switch, the last sign-in record and the
    // "kappcenter" group. Left behind, they would change the answers of later rows.
    HostPluginSettings(QSettings::UserScope).clear();
    ShellPluginSettings().clear();
}

// A null tab type gives a window without tabs, while an empty one gives a tab whose type is empty.
// The test is isNull() and not isEmpty() to keep these two apart: QString() is null,
// QStringLiteral("") is not. A window from an earlier call in the same test is destroyed by the
// assignment.
ShellMainWindow *TestHostServiceMethods::openMainWindow(const QString &tabType)
{
    m_window = std::make_unique<ShellMainWindow>();
    if (!tabType.isNull())
        m_window->addTab(QStringLiteral("Document"), tabType);
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window.get()) ? m_window.get() : nullptr;
}

KPivraWebDialog *TestHostServiceMethods::openDialog(QWidget *parent)
{
    auto *dialog = new KPivraWebDialog(parent);
    // Noted before the page is opened, so that a pop-up whose page fails to load is deleted as
    // well.
    m_dialogs << dialog;
    return popuppage::open(dialog, m_pageUrl) ? dialog : nullptr;
}

KPivraWebDialog *TestHostServiceMethods::openParentDialog()
{
    // Needs the controller, which is used here without a check, so call this before
    // removeController(). The main window has to be open too, as the pop-up is made for the
    // current one. A null result is caught below, and its null entry in the list does no harm.
    KPivraWebDialog *dialog = KPivra::instance()->dialogRegistry().ensureParentDialog(ShellApplication::currentMainWindow());
    m_dialogs << dialog;
    return dialog && popuppage::waitForBridge(dialog) ? dialog : nullptr;
}

// The first three rows all answer "ok", although only the first sets a watch; the controller's
// records are what tells them apart. They are compared character by character, including the
// double blank in "addWatch  cfxcomb module" and the blank at the end.
void TestHostServiceMethods::addWatchCfxModule_data()
{
    QTest::addColumn<bool>("controller");
    QTest::addColumn<bool>("cfxCenter");
    QTest::addColumn<bool>("parentExists");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("controllerRecords");

    const QString tag = QStringLiteral("KPivra::addWatchCfxModule");
    QTest::newRow("parent pop-up open") << true << true << true << "ok"
                                        << QStringList{tag + ' ', tag + QLatin1String(" addWatch  cfxcomb module ")};
    QTest::newRow("parent pop-up created by the call: no watch")
        << true << true << false << "ok" << QStringList{tag + ' ', tag + QLatin1String(" addWatch cfxcomb on create ")};
    // Without a centre the controller leaves the same records as for a parent pop-up it has just
    // created, even though the pop-up was already open.
    QTest::newRow("no configuration centre") << true << false << true << "ok"
                                             << QStringList{tag + ' ', tag + QLatin1String(" addWatch cfxcomb on create ")};
    QTest::newRow("no controller") << false << true << true << "instance fail" << QStringList();
}

void TestHostServiceMethods::addWatchCfxModule()
{
    QFETCH(bool, controller);
    QFETCH(bool, cfxCenter);
    QFETCH(bool, parentExists);
    QFETCH(QString, result);
    QFETCH(QStringList, controllerRecords);

    QVERIFY(openMainWindow());
    // Parented to the holder and not to the main window, so this pop-up is a different one from
    // the parent pop-up the controller keeps for that window.
    KPivraWebDialog *caller = openDialog(m_holder.get());
    QVERIFY(caller);
    // The parent pop-up is opened before anything is taken away, since opening it goes through the
    // controller that a row may remove next.
    if (parentExists)
        QVERIFY(openParentDialog());
    if (!cfxCenter)
        HostApplication::instance()->setCfxCenter(nullptr);
    if (!controller)
        removeController();
    // Opening the parent pop-up may leave records of its own; only those of the call below are to
    // be compared.
    QFile::remove(m_log);

    // Arguments are written as script literals, with unquoted keys, because the page evaluates
    // them. The expected answer, in contrast, has to be strict JSON.
    QCOMPARE(popuppage::call(caller, QStringLiteral("addWatchCfxModule"), QStringLiteral("{moduleId: 5002}")),
             object(QStringLiteral(R"({"result":"%1"})").arg(result)));
    QCOMPARE(recordsOf(QStringLiteral("KPivra::addWatchCfxModule")), controllerRecords);
    // With no controller to log anything, the bridge itself records the failure: its entry record,
    // then "fail".
    if (!controller)
        QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::addWatchCfxModule")),
                 QStringList({QStringLiteral("KPivraJsApi::addWatchCfxModule "),
                              QStringLiteral("KPivraJsApi::addWatchCfxModule fail ")}));
}

// The parent pop-up is opened before the call, because a pop-up that the call itself creates gets
// no watch. Both pages listen before the data changes, so that neither can miss the event.
void TestHostServiceMethods::watchedChangesReachTheParentPage()
{
    QVERIFY(openMainWindow());
    KPivraWebDialog *parent = openParentDialog();
    QVERIFY(parent);
    KPivraWebDialog *caller = openDialog(m_holder.get());
    QVERIFY(caller);
    popuppage::listen(parent, {QStringLiteral("event.kpivra.cfxconfigurationchange")});
    popuppage::listen(caller, {QStringLiteral("event.kpivra.cfxconfigurationchange")});
    QCOMPARE(popuppage::call(caller, QStringLiteral("addWatchCfxModule"), QStringLiteral("{moduleId: 5002}")),
             object(QStringLiteral(R"({"result":"ok"})")));

    QString error;
    // Loading the document again with 2 changes module 5002 alone, so exactly one event is
    // expected. It names project 1988 although the call gave only the module number.
    QVERIFY2(HostCfxCenter::getInstance()->loadFromJson(cfxDocument(m_pageUrl, 2), &error), qPrintable(error));
    const QStringList expected{
        QStringLiteral(R"(event.kpivra.cfxconfigurationchange {"callstatus":"ok","moduleId":5002,"projectId":1988})")};
    // The event reaches the page asynchronously, hence the retrying comparison. Once the parent
    // has heard it, the caller's list can be checked.
    QTRY_COMPARE(popuppage::heard(parent), expected);
    // Whichever page asked, only the parent pop-up's page hears of changes.
    QCOMPARE(popuppage::heard(caller), QStringList());
}

// The configuration is JSON text inside the JSON answer, hence the escaped quotes. Parsing the
// answer leaves that inner text a plain string, so its key order and spacing do count:
// "moduleGroup" has to come before "moduleGroupId".
void TestHostServiceMethods::getCfxConfigurationData_data()
{
    QTest::addColumn<bool>("cfxCenter");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("answer"); // PAGE stands for the page URL
    QTest::addColumn<QString>("outcome");

    const QString tag = QStringLiteral("KPivraJsApi::getCfxConfigurationData ");
    QTest::newRow("module of a project")
        << true << "{projectId: 1988, moduleId: 5002}"
        << R"({"result":"ok","configuration":"{\"moduleId\":5002,\"value\":{\"n\":1}}"})" << tag + "success ";
    // Without a module number the answer lists all children of the project, here 5001 and 5002,
    // each with its value.
    QTest::newRow("a whole project")
        << true << "{projectId: 1988}"
        << R"({"result":"ok","configuration":"{\"moduleGroup\":[{\"moduleId\":5001,\"value\":{\"url\":\"PAGE\"}},{\"moduleId\":5002,\"value\":{\"n\":1}}],\"moduleGroupId\":1988}"})"
        << tag + "success ";
    // A missing project number means project 0, a single module and no group. Module 0 is then the
    // project itself, and its value is {"zero":true}.
    QTest::newRow("no project: project 0")
        << true << "{moduleId: 0}" << R"({"result":"ok","configuration":"{\"moduleId\":0,\"value\":{\"zero\":true}}"})"
        << tag + "success ";
    QTest::newRow("unknown module") << true << "{projectId: 1988, moduleId: 7}" << R"({"result":"data error"})"
                                    << tag + "data fail ";
    QTest::newRow("unknown project") << true << "{projectId: 77}" << R"({"result":"data error"})" << tag + "data fail ";
    QTest::newRow("no configuration centre") << false << "{projectId: 1988}" << R"({"result":"instance error"})"
                                             << tag + "instance fail ";
}

void TestHostServiceMethods::getCfxConfigurationData()
{
    QFETCH(bool, cfxCenter);
    QFETCH(QString, arguments);
    QFETCH(QString, answer);
    QFETCH(QString, outcome);

    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);
    if (!cfxCenter)
        HostApplication::instance()->setCfxCenter(nullptr);
    // Puts the served page's URL in place of PAGE; rows without the word pass through unchanged.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("getCfxConfigurationData"), arguments),
             object(answer.replace(QLatin1String("PAGE"), m_pageUrl)));
    // One call leaves exactly two records, the entry and the outcome. This holds because init()
    // emptied the log and the test calls the method once.
    QCOMPARE(recordsOf(QStringLiteral("KPivraJsApi::getCfxConfigurationData")),
             QStringList({QStringLiteral("KPivraJsApi::getCfxConfigurationData "), outcome}));
}

void TestHostServiceMethods::cfxFilters_data()
{
    QTest::addColumn<bool>("cfxCenter");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("changes"); // as the configuration centre saw them, in order

    // The page names b before a, yet a is expected first: filters are handled in the order of
    // their names. The value 1 shows up as the text "1".
    QTest::newRow("added in name order") << true << "addCfxFilter" << "{filters: {b: 1, a: 'x'}}" << "ok"
                                         << QStringList{"add a x", "add b 1"};
    QTest::newRow("removed in name order, values ignored")
        << true << "removeCfxFilter" << "{filters: {b: 1, a: null}}" << "ok" << QStringList{"remove a", "remove b"};
    // From here on, whatever is no object with at least one entry (an array, a number, an empty
    // object or a missing argument) gets the same answer and must not change a filter.
    QTest::newRow("array") << true << "addCfxFilter" << "{filters: ['a', 'b']}" << "filters empty" << QStringList();
    QTest::newRow("number") << true << "addCfxFilter" << "{filters: 5}" << "filters empty" << QStringList();
    QTest::newRow("empty object") << true << "removeCfxFilter" << "{filters: {}}" << "filters empty" << QStringList();
    QTest::newRow("missing") << true << "addCfxFilter" << "{}" << "filters empty" << QStringList();
    QTest::newRow("no configuration centre") << false << "addCfxFilter" << "{filters: {a: 1}}" << "instance error"
                                             << QStringList();
}

void TestHostServiceMethods::cfxFilters()
{
    QFETCH(bool, cfxCenter);
    QFETCH(QString, method);
    QFETCH(QString, arguments);
    QFETCH(QString, result);
    QFETCH(QStringList, changes);

    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);
    // Fetched and connected while the centre is still installed, since the last row takes it away
    // before the call. The signals append to one list, so additions and removals are compared in
    // the order they happened.
    HostCfxCenter *center = HostCfxCenter::getInstance();
    QStringList seen;
    connect(center, &HostCfxCenter::filterAdded, this, [&seen](const QString &name, const QVariant &value) {
        seen << QStringLiteral("add %1 %2").arg(name, value.toString());
    });
    connect(center, &HostCfxCenter::filterRemoved, this,
            [&seen](const QString &name) { seen << QStringLiteral("remove ") + name; });
    if (!cfxCenter)
        HostApplication::instance()->setCfxCenter(nullptr);

    QCOMPARE(popuppage::call(dialog, method, arguments), object(QStringLiteral(R"({"result":"%1"})").arg(result)));
    QCOMPARE(seen, changes);
}

// An empty failure record marks the row in which the bar has to appear. The context is a string
// that holds JSON, not an object, hence the quotes around its braces.
void TestHostServiceMethods::showGuideLoginPromptBar_data()
{
    QTest::addColumn<LoginHost>("host");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("failureRecord");

    const QString context = QStringLiteral(R"({context: '{"text":"Sign in to keep your files"}'})");
    const QString refused = QStringLiteral("the enableShowGuideLoginPromptBar in Registry is false");
    QTest::newRow("shown") << LoginHost::Ready << context << "ok" << "";
    // Three different causes (signed in, no account service, switched off) end in the same answer
    // and the same record, so a caller can't tell them apart.
    QTest::newRow("signed in") << LoginHost::SignedIn << context << "guide login is false" << refused;
    QTest::newRow("no account service") << LoginHost::NoAccountService << context << "guide login is false" << refused;
    QTest::newRow("switched off in the settings")
        << LoginHost::SwitchedOff << context << "guide login is false" << refused;
    QTest::newRow("empty context") << LoginHost::Ready << "{context: ''}" << "params empty" << "jsonParams is empty";
    QTest::newRow("no context") << LoginHost::Ready << "{}" << "params empty" << "jsonParams is empty";
    QTest::newRow("no main window") << LoginHost::NoMainWindow << context << "pmw is empty" << "pmw is empty";
    QTest::newRow("no page") << LoginHost::NoTab << context << "pg is empty" << "pg is empty";
    // The client is looked up in the process host by the page's type. An empty type and a missing
    // process host both leave no client, and so give the same result.
    QTest::newRow("page of no type") << LoginHost::UntypedTab << context << "cob is empty" << "cob is empty";
    QTest::newRow("no process host") << LoginHost::NoProcessHost << context << "cob is empty" << "cob is empty";
}

void TestHostServiceMethods::showGuideLoginPromptBar()
{
    QFETCH(LoginHost, host);
    QFETCH(QString, arguments);
    QFETCH(QString, result);
    QFETCH(QString, failureRecord);

    if (host != LoginHost::NoMainWindow) {
        // Picks the tab: a null string for no tab, an empty one for a tab without a type, "writer"
        // for every other state.
        QVERIFY(openMainWindow(host == LoginHost::NoTab        ? QString()
                               : host == LoginHost::UntypedTab ? QStringLiteral("")
                                                               : QStringLiteral("writer")));
    }
    HostAccountService *accounts = HostApplication::instance()->accountService();
    // The empty name stands for the account that cleanup() adds to each new service.
    if (host == LoginHost::SignedIn)
        accounts->getAccount(QString())->setSignedIn(true);
    if (host == LoginHost::NoAccountService)
        HostApplication::instance()->setAccountService(nullptr);
    if (host == LoginHost::SwitchedOff) {
        HostPluginSettings settings(QSettings::UserScope);
        settings.setValue(QStringLiteral("kpivra/enableShowGuideLoginPromptBar"), false);
    }
    if (host == LoginHost::NoProcessHost)
        ShellApplication::instance()->setProcessHost(nullptr);
    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);

    QCOMPARE(popuppage::call(dialog, QStringLiteral("showGuideLoginPromptBar"), arguments),
             object(QStringLiteral(R"({"result":"%1"})").arg(result)));
    const QStringList logged = recordsOf(QStringLiteral("KPivraJsApi::showGuideLoginPromptBar"));
    if (failureRecord.isEmpty()) {
        // The bar shows once the new client has connected.
        QTRY_VERIFY(ShellApplication::processHost()->guideLoginBar());
        QCOMPARE(ShellApplication::processHost()->guideLoginBar()->text(), QStringLiteral("Sign in to keep your files"));
        QVERIFY(m_window->isAncestorOf(ShellApplication::processHost()->guideLoginBar()));
    } else {
        QCOMPARE(logged.last(), QStringLiteral("KPivraJsApi::showGuideLoginPromptBar %1 ").arg(failureRecord));
        // Gives a bar that was wrongly requested time to appear; checking its absence at once
        // would prove little.
        QTest::qWait(20);
        // In the row without a process host there is nothing to ask for a bar.
        if (ShellProcessHost *processHost = ShellApplication::processHost())
            QVERIFY(!processHost->guideLoginBar());
    }
}

// Follows one bar through its life: requested while the client isn't connected, shown on
// connection, given a new text, then closed by the user, with the reason reported to the parent
// page.
void TestHostServiceMethods::loginBarEndReachesTheParentPage()
{
    // A process host whose service is still starting: its clients wait to be connected.
    auto *processHost = new ShellProcessHost;
    processHost->setClientsConnect(false);
    ShellApplication::instance()->setProcessHost(processHost);
    // Replaces the controller from init(), which was created while the earlier process host was
    // installed.
    newController();
    QVERIFY(openMainWindow());
    KPivraWebDialog *parent = openParentDialog();
    QVERIFY(parent);
    popuppage::listen(parent, {QStringLiteral("event.kpivra.loginbarclosereason")});

    // Asked before the client is connected: the request waits for the connection.
    QCOMPARE(popuppage::call(parent, QStringLiteral("showGuideLoginPromptBar"),
                             QStringLiteral(R"({context: '{"text":"first"}'})")),
             object(R"({"result":"ok"})"));
    // "writer" is the default tab type of openMainWindow(), so this is the client that holds the
    // waiting request.
    const QSharedPointer<ShellServiceClient> client = processHost->cobClient(QStringLiteral("writer"));
    QVERIFY(!client->isConnected());
    // Time in which a bar could appear too early: the request has been answered "ok", but nothing
    // may show before the connection.
    QTest::qWait(20);
    QVERIFY(!processHost->guideLoginBar());
    // Connecting delivers the waiting request directly, so the bar is checked on the next line
    // without a retry.
    client->setConnected();
    QVERIFY(processHost->guideLoginBar());
    QCOMPARE(processHost->guideLoginBar()->text(), QStringLiteral("first"));

    // Once connected, a request goes out at once.
    QCOMPARE(popuppage::call(parent, QStringLiteral("showGuideLoginPromptBar"),
                             QStringLiteral(R"({context: '{"text":"second"}'})")),
             object(R"({"result":"ok"})"));
    QCOMPARE(processHost->guideLoginBar()->text(), QStringLiteral("second"));

    // Closing by the button is what produces the action "close" with the reason "user".
    processHost->guideLoginBar()->closeButton()->click();
    QTRY_COMPARE(popuppage::heard(parent),
                 QStringList{QStringLiteral(R"(event.kpivra.loginbarclosereason {"action":"close","reason":"user"})")});
}

// The rows trace a chain of decisions. Without a true SupportKtoviOptimize the answer is no. With
// it, a plug-in version is enough, whatever it says; failing that, the packet version must equal
// the suite's own. So "2.1" as plug-in version passes, while the suite version with ".1" added as
// packet version fails, just as a missing one does.
void TestHostServiceMethods::checkPluginCompatible_data()
{
    QTest::addColumn<QVariantMap>("registered"); // the "kappcenter" group
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QString>("lastRecord");

    // Read from the host rather than written out, so that the matching row stays right when the
    // suite's version changes.
    const QString version = HostInfo::version();
    QTest::newRow("nothing registered") << QVariantMap() << false << "not SupportKtoviOptimize ";
    QTest::newRow("plug-in version, not supported")
        << QVariantMap{{"SupportKtoviOptimize", false}, {"PluginVersion", "2.1"}} << false << "not SupportKtoviOptimize ";
    QTest::newRow("supported with a plug-in version")
        << QVariantMap{{"SupportKtoviOptimize", true}, {"PluginVersion", "2.1"}} << true
        << "regPluginVersion not empty, SupportKtoviOptimize ";
    QTest::newRow("supported, packet of this suite version")
        << QVariantMap{{"SupportKtoviOptimize", true}, {"PacketVersion", version}} << true << "SupportKtoviOptimize ";
    QTest::newRow("supported, packet of another version")
        << QVariantMap{{"SupportKtoviOptimize", true}, {"PacketVersion", version + QLatin1String(".1")}} << false
        << "regPacketVersion not match, not SupportKtoviOptimize ";
    QTest::newRow("supported, no version at all") << QVariantMap{{"SupportKtoviOptimize", true}} << false
                                                  << "regPacketVersion not match, not SupportKtoviOptimize ";
    // The stored flag may also be the text "true".
    QTest::newRow("supported as text") << QVariantMap{{"SupportKtoviOptimize", "true"}, {"PluginVersion", "1"}} << true
                                       << "regPluginVersion not empty, SupportKtoviOptimize ";
}

void TestHostServiceMethods::checkPluginCompatible()
{
    QFETCH(QVariantMap, registered);
    QFETCH(bool, compatible);
    QFETCH(QString, lastRecord);

    {
        // The block ends the settings object, and its open group, before the page makes its call.
        ShellPluginSettings settings;
        settings.beginGroup(QStringLiteral("kappcenter"));
        for (auto it = registered.constBegin(); it != registered.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);

    // SupportKtoviOptimize in the answer is the verdict, not the stored flag: with the packet of
    // another version the flag is stored as true but answered as false.
    QCOMPARE(popuppage::call(dialog, QStringLiteral("checkPluginCompatible")),
             QJsonObject({{QStringLiteral("result"), compatible ? QStringLiteral("ok") : QStringLiteral("fail")},
                          {QStringLiteral("SupportKtoviOptimize"), compatible}}));
    const QStringList logged = recordsOf(QStringLiteral("KPivraJsApi::checkPluginCompatible"));
    // Only the group's record and the last one are pinned down; records between them are free to
    // change.
    QVERIFY(logged.contains(QStringLiteral("KPivraJsApi::checkPluginCompatible kappcenter ")));
    QCOMPARE(logged.last(), QStringLiteral("KPivraJsApi::checkPluginCompatible ") + lastRecord);
}

// Two independent answers are tested. A sign-in record exists only when it is complete: one absent
// value or one empty value is enough for false. Forced sign-in depends on the cloud service alone,
// as the last row shows with no record at all.
void TestHostServiceMethods::getLoginConfigInfo_data()
{
    QTest::addColumn<QVariantMap>("lastLogin"); // the "officespace/loginwin/new" group
    QTest::addColumn<int>("cloud");             // 0 none, 1 without forced sign-in, 2 with
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("forceLogin");

    const QVariantMap complete{{"last_login_userid", "u-17"},
                               {"last_login_user_name", "Mira"},
                               {"last_login_type", "mail"},
                               {"last_login_user_avatar", "http://127.0.0.1/a.png"}};
    // The variants are copies, so removing or emptying a value leaves the complete record intact
    // for its own rows.
    QVariantMap noAvatar = complete;
    noAvatar.remove(QStringLiteral("last_login_user_avatar"));
    QVariantMap emptyName = complete;
    emptyName.insert(QStringLiteral("last_login_user_name"), QString());

    QTest::newRow("complete record") << complete << 0 << true << false;
    QTest::newRow("no avatar") << noAvatar << 0 << false << false;
    QTest::newRow("empty name") << emptyName << 0 << false << false;
    QTest::newRow("no record") << QVariantMap() << 0 << false << false;
    QTest::newRow("cloud service without forced sign-in") << complete << 1 << true << false;
    QTest::newRow("forced sign-in") << QVariantMap() << 2 << false << true;
}

void TestHostServiceMethods::getLoginConfigInfo()
{
    QFETCH(QVariantMap, lastLogin);
    QFETCH(int, cloud);
    QFETCH(bool, exists);
    QFETCH(bool, forceLogin);

    {
        HostPluginSettings settings(QSettings::UserScope);
        settings.beginGroup(QStringLiteral("officespace/loginwin/new"));
        for (auto it = lastLogin.constBegin(); it != lastLogin.constEnd(); ++it)
            settings.setValue(it.key(), it.value());
    }
    // For 0 no service is installed, and the answer must then be that sign-in isn't forced. 1 and
    // 2 install one with the switch off and on.
    if (cloud > 0) {
        auto *service = new HostCloudService;
        service->setEnableForceLogin(cloud == 2);
        ShellApplication::instance()->setCloudSvrProxy(service);
    }
    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);

    QCOMPARE(popuppage::call(dialog, QStringLiteral("getLoginConfigInfo")),
             QJsonObject({{QStringLiteral("isLoginInfoExists"), exists},
                          {QStringLiteral("isForceLogin"), forceLogin},
                          {QStringLiteral("result"), QStringLiteral("ok")}}));
}

// Opens two endpoints under the app-centre's names and one under another window name, to show that
// a bubble goes to every match and to nothing else.
void TestHostServiceMethods::showBubble()
{
    const QString className = QString::fromLatin1(appCentreClass);
    const QString windowName = QString::fromLatin1(appCentreWindow);
    platform::CopyDataEndpoint first(className, windowName);
    platform::CopyDataEndpoint second(className, windowName);
    platform::CopyDataEndpoint other(className, QStringLiteral("__OTHER_WINDOW__"));
    QVERIFY(first.isListening() && second.isListening() && other.isListening());
    QList<Bubble> received;
    QStringList receivers;
    const QList<QPair<platform::CopyDataEndpoint *, QString>> endpoints{
        {&first, QStringLiteral("first")}, {&second, QStringLiteral("second")}, {&other, QStringLiteral("other")}};
    for (const auto &endpoint : endpoints) {
        // Copied for the lambda, which runs long after this turn of the loop has ended.
        const QString name = endpoint.second;
        connect(endpoint.first, &platform::CopyDataEndpoint::received, this,
                [&received, &receivers, name](quint32 tag, const QByteArray &data) {
                    // Reads with the stream's default version, so the payload has to be written in
                    // a format that version understands.
                    QDataStream stream(data);
                    Bubble bubble;
                    bubble.tag = tag;
                    stream >> bubble.payload;
                    // Both lists grow together, so the entry at one index in each belongs to the
                    // same delivery.
                    received << bubble;
                    receivers << name;
                });
    }
    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);

    QCOMPARE(popuppage::call(dialog, QStringLiteral("showBubble"), QStringLiteral("{title: 'Saved', count: 2, nested: {a: [1]}}")),
             QJsonObject());
    // Waits for the two expected deliveries, then a little longer, so that a third one, a repeat
    // or one to the other window, would still be noticed by the comparison below.
    QTRY_COMPARE(received.size(), 2);
    QTest::qWait(50);
    // Both app-centre endpoints took the same message, in their order: tag 3, the arguments as
    // texts in a hash. The other window heard nothing.
    QCOMPARE(receivers, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
    const QVariantHash expected{{QStringLiteral("title"), QStringLiteral("Saved")},
                                {QStringLiteral("count"), QStringLiteral("2")},
                                {QStringLiteral("nested"), QStringLiteral(R"({"a":[1]})")}};
    for (const Bubble &bubble : qAsConst(received)) {
        QCOMPARE(bubble.tag, quint32(3));
        QCOMPARE(bubble.payload.userType(), int(QMetaType::QVariantHash));
        QCOMPARE(bubble.payload.toHash(), expected);
    }
}

// The only endpoint has the right class but another window name. The page gets the same empty
// answer as when a bubble is delivered, so the answer doesn't tell whether anyone was listening.
void TestHostServiceMethods::showBubbleWithoutListener()
{
    const QString className = QString::fromLatin1(appCentreClass);
    platform::CopyDataEndpoint other(className, QStringLiteral("__OTHER_WINDOW__"));
    QVERIFY(other.isListening());
    QSignalSpy received(&other, &platform::CopyDataEndpoint::received);
    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);

    QCOMPARE(popuppage::call(dialog, QStringLiteral("showBubble"), QStringLiteral("{title: 'Saved'}")), QJsonObject());
    QTest::qWait(50);
    QCOMPARE(received.count(), 0);
}

// With nothing set up for it, the method answers "ok" and an empty list. The key reponseList is
// compared exactly as it is spelled here.
void TestHostServiceMethods::fetchInfoList()
{
    KPivraWebDialog *dialog = openDialog(m_holder.get());
    QVERIFY(dialog);
    QCOMPARE(popuppage::call(dialog, QStringLiteral("fetchInfoList")), object(R"({"callstatus":"ok","reponseList":[]})"));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it, as the last line does.
KPIVRA_SHELL_TEST_MAIN(TestHostServiceMethods)
#include "tst_hostservicemethods.moc"
