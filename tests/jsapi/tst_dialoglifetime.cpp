// How pop-ups made by pages end: whichever way a pop-up ends, it goes with its browser, view and
// bridge, and none of them goes while the pop-up's own page is inside a call.

#include "controllerfixture.h"
#include "core/kpivra.h"
#include "core/pluginexports.h"
#include "dialog/kpivrawebdialog.h"
#include "host/hostlog.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "host/webviewcontainer.h"
#include "jsapi/kpivrajsapi.h"
#include "pagecall.h"
#include "pages/pageserver.h"
#include "popuppage.h"
#include "shelltestmain.h"
#include "testenvironment.h"

#include <QApplication>
#include <QJsonObject>
#include <QPointer>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <memory>

using namespace controllerfixture;

namespace {

// Everything of one pop-up that must go with it.
struct PopupParts
{
    // Each pointer turns null by itself when its object is destroyed, so the parts can be watched
    // without keeping them alive.
    QPointer<KPivraWebDialog> dialog;
    QPointer<ShellBrowserWidget> browser;
    QPointer<QWidget> view;
    QPointer<QObject> bridge;

    // Also true of parts that were never filled in, so a test must first check that they were
    // there.
    bool allGone() const { return !dialog && !browser && !view && !bridge; }
};

} // namespace

// Each data row names one way to end a pop-up. openChild() has the opener's page make the pop-up
// and notes its parts, end() carries the way out, and the test then waits until the parts are
// gone. The opener stays open meanwhile, which shows that only the pop-up was released.
class TestDialogLifetime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyWayReleasesThePopup_data();
    void everyWayReleasesThePopup();
    void openAndCloseCycles_data();
    void openAndCloseCycles();

private:
    // A pop-up that the opener's page makes with createDialog, its page loaded; its id.
    PopupParts openChild(QString *id);
    // Ends the pop-up in the named way; for its own page and another page, true once that
    // page's call has been answered.
    bool end(const QString &way, const QString &id, PopupParts &child);

    // Declared first and so destroyed last: the log path is built from it, and the server's pages
    // lie in its directory.
    TestEnvironment m_environment{QStringLiteral("tst_dialoglifetime")};
    const QString m_log = m_environment.tempPath(QStringLiteral("host.log"));
    std::unique_ptr<PageServer> m_server;
    QString m_pageUrl;
    std::unique_ptr<ShellMainWindow> m_window;
    QPointer<KPivraWebDialog> m_opener;
};

void TestDialogLifetime::initTestCase()
{
    HostLog::setLogFile(m_log);
    QString error;
    m_server = pagecall::serveLoadMarkedPage(m_environment.tempPath(QStringLiteral("pages")),
                                             "<body><p>lifetime</p>", &m_pageUrl, &error);
    QVERIFY2(m_server, qPrintable(error));
    m_window = std::make_unique<ShellMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestDialogLifetime::init()
{
    // The test pages are not signed.
    writeSettings({{QStringLiteral("enableVerify"), 0}});
    newController();
    // The opener is made directly, not through the registry; only the pop-ups under test come from
    // a page call.
    m_opener = new KPivraWebDialog(m_window.get());
    QVERIFY(popuppage::open(m_opener, m_pageUrl));
}

void TestDialogLifetime::cleanup()
{
    removeController();
    delete m_opener.data();
    // Deletions that are still queued need the event loop; a dialog left over would upset the next
    // test's count of the window's dialogs.
    QTRY_COMPARE(m_window->findChildren<KPivraWebDialog *>().size(), 0);
}

PopupParts TestDialogLifetime::openChild(QString *id)
{
    const QJsonObject created = popuppage::call(
        m_opener, QStringLiteral("createDialog"),
        QStringLiteral("{url: '%1', isShow: true, isModal: false, useOffScreenRendering: false}").arg(m_pageUrl));
    *id = created.value(QStringLiteral("id")).toString();
    PopupParts child;
    child.dialog = KPivra::instance() ? KPivra::instance()->dialogRegistry().getWebDialog(*id) : nullptr;
    // On failure all parts stay null, which the callers check. Success means that the browser and
    // its frame exist, so the pointers can be followed below.
    if (!child.dialog || !popuppage::waitForBridge(child.dialog))
        return {};
    child.browser = child.dialog->browserWidget();
    child.view = child.browser->webViewContainer()->webView();
    child.bridge = child.browser->jsApi();
    return child;
}

bool TestDialogLifetime::end(const QString &way, const QString &id, PopupParts &child)
{
    // The answer reaches the page through its title, which the view reports at once.
    const auto callAndWatch = [](KPivraWebDialog *caller, const QString &arguments) {
        // A new title for each call, "answered 1", then "answered 2": the opener's page lives
        // through several cycles, and the title of an earlier answer must not count for a later
        // one.
        static int calls = 0;
        const QString title = QStringLiteral("answered %1").arg(++calls);
        auto *view = qobject_cast<QWebView *>(caller->browserWidget()->webViewContainer()->webView());
        // Shared, because the connection may still set the flag after this function has returned,
        // and the caller reads it after the view has gone.
        auto answered = std::make_shared<bool>(false);
        QObject::connect(view, &QWebView::titleChanged, [answered, title](const QString &now) {
            if (now == title)
                *answered = true;
        });
        // Returns before the answer is there. A rejected call never sets the title, so the flag
        // stays false and the caller's wait decides.
        popuppage::frame(caller)->evaluateJavaScript(
            QStringLiteral("kpivra.call('closeDialog', %1).then(function () { document.title = '%2'; });")
                .arg(arguments, title));
        return answered;
    };
    if (way == QLatin1String("own page")) {
        // Whether the answer came before the pop-up went.
        const auto answered = callAndWatch(child.dialog, QStringLiteral("{}"));
        auto answeredFirst = std::make_shared<bool>(false);
        // Freezes the flag at the moment the dialog is destroyed.
        connect(child.dialog, &QObject::destroyed, [answered, answeredFirst] { *answeredFirst = *answered; });
        // False both for a pop-up that is still there after ten seconds and for one that went
        // before its page had the answer.
        return QTest::qWaitFor([&] { return !child.dialog; }, 10000) && *answeredFirst;
    }
    if (way == QLatin1String("another page by id")) {
        const auto answered = callAndWatch(m_opener, QStringLiteral("{id: '%1'}").arg(id));
        // Waits for the answer alone; the caller checks that the pop-up goes.
        return QTest::qWaitFor([&] { return *answered; }, 10000);
    }
    if (way == QLatin1String("heartbeat")) {
        // Registers the monitor and sends no heartbeat afterwards. A failed call gives an empty
        // object too, so the real proof is that the pop-up goes within the time the test allows.
        return popuppage::call(child.dialog, QStringLiteral("regHeartbeatMonitor"), QStringLiteral("{interval: 1000}"))
               == QJsonObject();
    }
    if (way == QLatin1String("host closes it")) {
        child.dialog->close();
        return true;
    }
    if (way == QLatin1String("next host message")) {
        AcceptHostMessage(0, 0, u"again", 0, nullptr);
        return true;
    }
    if (way == QLatin1String("exit query")) {
        AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
        return true;
    }
    // A name that matches no branch fails the test, where returning true would hide a mistyped
    // row.
    return false;
}

void TestDialogLifetime::everyWayReleasesThePopup_data()
{
    QTest::addColumn<QString>("way");
    // The row's label is only for the report; the string after it is the key that end() compares,
    // so the two places must agree.
    QTest::newRow("its own page") << QStringLiteral("own page");
    QTest::newRow("another page, by id") << QStringLiteral("another page by id");
    QTest::newRow("the heartbeat") << QStringLiteral("heartbeat");
    QTest::newRow("the host closes it") << QStringLiteral("host closes it");
    QTest::newRow("the host's next message") << QStringLiteral("next host message");
    QTest::newRow("the host's exit query") << QStringLiteral("exit query");
}

void TestDialogLifetime::everyWayReleasesThePopup()
{
    QFETCH(QString, way);
    // Counted before the pop-up exists, so that the same number at the end means no window was
    // left behind.
    const int topLevels = QApplication::topLevelWidgets().size();
    QString id;
    PopupParts child = openChild(&id);
    // Without this check a pop-up that was never made would pass as completely released.
    QVERIFY(child.dialog && child.browser && child.view && child.bridge);

    QVERIFY2(end(way, id, child), "the call that closed the pop-up was not answered before it went");
    // Longer than the usual five seconds of QTRY_VERIFY, as the heartbeat needs about two seconds
    // before the pop-up goes.
    QTRY_VERIFY_WITH_TIMEOUT(child.allGone(), 6000);
    // The way may have ended the controller as well, and then there is no registry to ask.
    if (KPivra *controller = KPivra::instance())
        QVERIFY(!controller->dialogRegistry().getWebDialog(id));
    QVERIFY(m_opener);
    // The whole list is compared, so a second dialog under the window fails as surely as a missing
    // opener.
    QCOMPARE(m_window->findChildren<KPivraWebDialog *>(), QList<KPivraWebDialog *>{m_opener.data()});
    QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);
}

void TestDialogLifetime::openAndCloseCycles_data()
{
    // The same rows, so that a way added there is also run in cycles.
    everyWayReleasesThePopup_data();
}

// Many pop-ups one after the other, for the sanitizer build's leak check at exit: whatever one
// cycle left behind would be reported there.
void TestDialogLifetime::openAndCloseCycles()
{
    QFETCH(QString, way);
    if (way == QLatin1String("heartbeat"))
        QSKIP("two seconds per cycle; the single case above covers it");
    for (int cycle = 0; cycle < 5; ++cycle) {
        // openChild() looks the pop-up up in the controller's registry, so a cycle that ended
        // without a controller needs a new one before the next.
        if (!KPivra::instance())
            newController();
        QString id;
        PopupParts child = openChild(&id);
        // The pop-up must have existed, or the wait for its parts to go would prove nothing.
        QVERIFY(child.dialog);
        QVERIFY(end(way, id, child));
        QTRY_VERIFY(child.allGone());
    }
}

KPIVRA_SHELL_TEST_MAIN(TestDialogLifetime)
#include "tst_dialoglifetime.moc"
