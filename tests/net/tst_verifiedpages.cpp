#include "controllerfixture.h"
#include "core/kpivra.h"
#include "base/logstream.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "hostfixture.h"
#include "httpfixture.h"
#include "net/kpivrarequesthandler.h"
#include "outputfiles.h"
#include "schedulerhold.h"
#include "shelltestmain.h"
#include "testsigner.h"

#include <QWebView>
#include <QtTest>

#include <memory>

using namespace controllerfixture;
using Style = pagesignature::BlockStyle;

namespace {

struct Served
{
    Served(const QByteArray &target, const QByteArray &contentType, const QByteArray &body,
           const QByteArray &redirectTo = QByteArray())
        : target(target)
        , contentType(contentType)
        , body(body)
        , redirectTo(redirectTo)
    {
    }

    QByteArray target;
    QByteArray contentType;
    QByteArray body;
    QByteArray redirectTo; // a 302 answer to there, with body as its unsigned text
};
using ServedList = QList<Served>;

// Absent creates no controller and leaves the settings empty; the other two write enableVerify as
// 1 or 0 before a controller is created.
enum class Controller { Absent, VerifyOn, VerifyOff };

// Each script of these pages leaves two traces when it runs: a page title ending in " ran", and
// a request for an image below /trace/ on the server.
QByteArray pageWithInlineScript()
{
    // The title starts as "page" and gets its " ran" from the script alone, so the page being
    // shown and its script having run can be told apart.
    return "<html><head><title>page</title></head><body><p>offer</p>"
           "<script>document.title = 'page ran'; new Image().src = '/trace/page';</script>"
           "</body></html>";
}

QByteArray pageLoading(const QByteArray &scriptTarget)
{
    // The page's signature covers the script's address but not its code, so the script needs a
    // signature of its own.
    return "<html><head><title>page</title></head><body><p>offer</p>"
           "<script src='" + scriptTarget + "'></script></body></html>";
}

const QByteArray script = "document.title = 'script ran'; new Image().src = '/trace/script';";

QByteArray signedAs(Style style, const QByteArray &content)
{
    return testSigner().signContent(style, content);
}

// One function serves both kinds of body: pages contain "offer" and the script contains "script
// ran". The replacements are as long as the originals, and the signature is left as it was, so it
// no longer fits the content.
QByteArray tampered(QByteArray signedContent)
{
    return signedContent.replace("offer", "other").replace("script ran", "script RAN");
}

QList<QByteArray> traces(const HttpFixture &server)
{
    QList<QByteArray> traces;
    for (const QByteArray &target : server.targets()) {
        if (target.startsWith("/trace/"))
            traces.append(target);
    }
    return traces;
}

} // namespace

Q_DECLARE_METATYPE(ServedList)
Q_DECLARE_METATYPE(Controller)

class TestVerifiedPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesAndScripts_data();
    void pagesAndScripts();
    void showingWaitsForTheCheck();
    void verdicts_data();
    void verdicts();

private:
    QList<QJsonObject> eventsNamed(const QString &name) const;

    HostFixture m_host{QStringLiteral("tst_verifiedpages")};
};

void TestVerifiedPages::initTestCase()
{
    m_host.start();
}

void TestVerifiedPages::init()
{
    // Clears what the previous row wrote, so that a row without settings of its own runs with the
    // defaults.
    writeSettings({});
}

void TestVerifiedPages::cleanup()
{
    removeController();
    m_host.reset();
}

// Gives the whole event objects, so that the caller can compare single fields, one of them by its
// start.
QList<QJsonObject> TestVerifiedPages::eventsNamed(const QString &name) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &event : jsonLines(m_host.eventFile())) {
        if (event.value(QStringLiteral("name")).toString() == name)
            found.append(event);
    }
    return found;
}

void TestVerifiedPages::pagesAndScripts_data()
{
    QTest::addColumn<Controller>("controller");
    QTest::addColumn<ServedList>("served");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QStringList>("expectTitles"); // those that scripts set
    QTest::addColumn<QList<QByteArray>>("expectTraces");
    QTest::addColumn<QByteArray>("expectFailed"); // the target whose check fails, if any
    QTest::addColumn<QString>("expectExtra");     // how the failure's explanation starts

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray js = "text/javascript";
    const QList<QByteArray> none;
    const QStringList noTitles;

    QTest::newRow("signed page and script run")
        << Controller::VerifyOn
        << ServedList{{"/pop.html", html, signedAs(Style::Html, pageLoading("/app.js"))},
                      {"/app.js", js, signedAs(Style::Script, script)}}
        << QByteArray("/pop.html") << QStringList{QStringLiteral("script ran")}
        << QList<QByteArray>{"/trace/script"} << QByteArray() << QString();
    QTest::newRow("signed page at /")
        << Controller::VerifyOn << ServedList{{"/", html, signedAs(Style::Html, pageWithInlineScript())}}
        << QByteArray("/") << QStringList{QStringLiteral("page ran")}
        << QList<QByteArray>{"/trace/page"} << QByteArray() << QString();
    // The 302 answer carries an unsigned body, yet no failure is expected: the page it leads to is
    // what gets checked.
    QTest::newRow("redirect to a signed page")
        << Controller::VerifyOn
        << ServedList{{"/old.html", html, "<p>Moved</p>", "/pop.html"},
                      {"/pop.html", html, signedAs(Style::Html, pageWithInlineScript())}}
        << QByteArray("/old.html") << QStringList{QStringLiteral("page ran")} << QList<QByteArray>{"/trace/page"}
        << QByteArray() << QString();
    // " md5:" at the start means that a block was found but did not hold; the unsigned bodies
    // below have no block and give "sign pos not find".
    QTest::newRow("tampered page")
        << Controller::VerifyOn << ServedList{{"/pop.html", html, tampered(signedAs(Style::Html, pageWithInlineScript()))}}
        << QByteArray("/pop.html") << noTitles << none << QByteArray("/pop.html") << QStringLiteral(" md5:");
    QTest::newRow("unsigned page in capitals")
        << Controller::VerifyOn << ServedList{{"/POP.HTML", html, pageWithInlineScript()}}
        << QByteArray("/POP.HTML") << noTitles << none << QByteArray("/POP.HTML") << QStringLiteral("sign pos not find");
    QTest::newRow("unsigned page at /")
        << Controller::VerifyOn << ServedList{{"/", html, pageWithInlineScript()}}
        << QByteArray("/") << noTitles << none << QByteArray("/") << QStringLiteral("sign pos not find");
    QTest::newRow("unsigned page without a type")
        << Controller::VerifyOn << ServedList{{"/", QByteArray(), pageWithInlineScript()}}
        << QByteArray("/") << noTitles << none << QByteArray("/") << QStringLiteral("sign pos not find");
    // The page itself passes, but its script fails, and that alone closes the dialog. The event
    // then names /app.js and not the page.
    QTest::newRow("signed page, tampered script")
        << Controller::VerifyOn
        << ServedList{{"/pop.html", html, signedAs(Style::Html, pageLoading("/app.js"))},
                      {"/app.js", js, tampered(signedAs(Style::Script, script))}}
        << QByteArray("/pop.html") << noTitles << none << QByteArray("/app.js")
        << QStringLiteral(" md5:");
    QTest::newRow("signed page, unsigned script without a suffix")
        << Controller::VerifyOn
        << ServedList{{"/pop.html", html, signedAs(Style::Html, pageLoading("/s?x"))},
                      {"/s?x", "application/javascript", script}}
        << QByteArray("/pop.html") << noTitles << none << QByteArray("/s?x")
        << QStringLiteral("sign pos not find");
    QTest::newRow("verification off: unsigned page runs")
        << Controller::VerifyOff << ServedList{{"/pop.html", html, pageWithInlineScript()}}
        << QByteArray("/pop.html") << QStringList{QStringLiteral("page ran")}
        << QList<QByteArray>{"/trace/page"} << QByteArray() << QString();
    QTest::newRow("no controller: settings off, unchecked")
        << Controller::Absent << ServedList{{"/pop.html", html, pageWithInlineScript()}}
        << QByteArray("/pop.html") << QStringList{QStringLiteral("page ran")}
        << QList<QByteArray>{"/trace/page"} << QByteArray() << QString();
}

void TestVerifiedPages::pagesAndScripts()
{
    QFETCH(Controller, controller);
    QFETCH(ServedList, served);
    QFETCH(QByteArray, start);
    QFETCH(QStringList, expectTitles);
    QFETCH(QList<QByteArray>, expectTraces);
    QFETCH(QByteArray, expectFailed);
    QFETCH(QString, expectExtra);

    if (controller != Controller::Absent) {
        writeSettings({{QStringLiteral("enableVerify"), controller == Controller::VerifyOn ? 1 : 0}});
        newController();
        LogStream::setLogEnabled(true);
    }
    HttpFixture server;
    QVERIFY(server.listen());
    for (const Served &file : qAsConst(served)) {
        HttpFixture::Answer answer;
        if (!file.contentType.isEmpty())
            answer.headers.append({"Content-Type", file.contentType});
        if (!file.redirectTo.isEmpty()) {
            answer.status = 302;
            answer.headers.append({"Location", file.redirectTo});
        }
        answer.body = file.body;
        server.setAnswer(file.target, answer);
    }
    server.setTrace("/trace/page");
    server.setTrace("/trace/script");

    QPointer<KPivraWebDialog> dialog = m_host.openDialog(server.url(start));
    // The browser's view exists at once; it loads from the event loop on.
    auto *view = dialog->findChild<QWebView *>();
    QVERIFY(view);
    QStringList titles;
    connect(view, &QWebView::titleChanged, this, [&titles](const QString &title) {
        if (title.endsWith(QLatin1String(" ran"), Qt::CaseInsensitive))
            titles.append(title);
    });

    if (expectFailed.isEmpty()) {
        QTRY_COMPARE(traces(server), expectTraces);
        QTRY_COMPARE(titles, expectTitles);
        // Nothing waits for a check any more.
        dialog->show();
        QVERIFY(dialog->isVisible());
        delete dialog;
    } else {
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(titles, expectTitles);
        QCOMPARE(traces(server), expectTraces);
    }

    const QList<QJsonObject> failures = eventsNamed(QStringLiteral("ktovi_pivra_verifiefail"));
    QCOMPARE(failures.size(), expectFailed.isEmpty() ? 0 : 1);
    if (!expectFailed.isEmpty()) {
        const QJsonObject fields = failures.at(0).value(QStringLiteral("fields")).toObject();
        QCOMPARE(fields.value(QStringLiteral("url")).toString(), server.url(expectFailed).toString());
        QCOMPARE(fields.value(QStringLiteral("pb")).toString(), QStringLiteral("1000"));
        QVERIFY2(fields.value(QStringLiteral("extra")).toString().startsWith(expectExtra),
                 qPrintable(fields.value(QStringLiteral("extra")).toString()));
        // A rejected page postpones new pop-up requests.
        QVERIFY(!KPivra::instance()->canRequest());
    }
    const bool disabledRecord = records(m_host.logFile()).contains(QStringLiteral("KPivraWebDialog::onCreatingApi disableVerify "));
    QCOMPARE(disabledRecord, controller == Controller::VerifyOff);
}

// While the check of a large page waits for a free thread, the page has nothing to show and the dialog
// refuses to become visible; once the check has passed it shows.
void TestVerifiedPages::showingWaitsForTheCheck()
{
    newController();
    LogStream::setLogEnabled(true);
    HttpFixture server;
    QVERIFY(server.listen());
    server.setContent("/pop.html", "text/html", signedAs(Style::Html, checkedOnTheScheduler(pageWithInlineScript())));
    server.setTrace("/trace/page");

    auto hold = std::make_unique<SchedulerHold>();
    QVERIFY(hold->engaged());
    QPointer<KPivraWebDialog> dialog = m_host.openDialog(server.url("/pop.html"));
    const std::unique_ptr<KPivraWebDialog> owner(dialog);
    auto *view = dialog->findChild<QWebView *>();
    QVERIFY(view);
    // The page's reply has finished, and its check is queued.
    QTRY_VERIFY(dialog->requestHandler() && dialog->requestHandler()->pendingCount() == 1);
    m_host.clearFiles();

    dialog->show();
    QVERIFY(dialog->isHidden());
    QCOMPARE(records(m_host.logFile()).filter(QStringLiteral("KPivraWebDialog::setVisible")),
             QStringList{QStringLiteral("KPivraWebDialog::setVisible can not set visible ")});
    QCOMPARE(events(m_host.eventFile()), QStringList{QStringLiteral("ktovi_pivra_setvisiblefail pb=1000")});
    QVERIFY(view->title().isEmpty());
    QVERIFY(traces(server).isEmpty());
    // Hiding is never refused.
    dialog->setVisible(false);
    QVERIFY(dialog->isHidden());

    hold->release();
    QTRY_COMPARE(view->title(), QStringLiteral("page ran"));
    dialog->show();
    QVERIFY(dialog->isVisible());
}

void TestVerifiedPages::verdicts_data()
{
    QTest::addColumn<bool>("bOk");
    QTest::addColumn<bool>("postponed");
    QTest::addColumn<bool>("expectClosed");
    QTest::addColumn<int>("expectRestarts");

    QTest::newRow("passed: nothing changes") << true << false << false << 0;
    QTest::newRow("failed: closes and postpones") << false << false << true << 1;
    QTest::newRow("failed while postponed: closes, not restarted") << false << true << true << 0;
}

void TestVerifiedPages::verdicts()
{
    QFETCH(bool, bOk);
    QFETCH(bool, postponed);
    QFETCH(bool, expectClosed);
    QFETCH(int, expectRestarts);

    newController();
    LogStream::setLogEnabled(true);
    // Starts the postponement beforehand. Its log record is removed by clearFiles() below, so
    // expectRestarts counts just the restarts caused by the verdicts.
    if (postponed)
        KPivra::instance()->resetInvalidReqResetElapsed();
    QPointer<KPivraWebDialog> dialog = new KPivraWebDialog(m_host.window());
    dialog->show();
    m_host.clearFiles();

    // Two verdicts of one page, as a page and its script may fail together: the second one
    // changes nothing once the first has closed the dialog.
    const QUrl url(QStringLiteral("http://127.0.0.1:1/pop.html"));
    dialog->onRequestHandlerFinished(bOk, url, QStringLiteral(" md5:abc sign:def"));
    // The dialog still exists here even when the first verdict was a failure, because it is
    // destroyed later, from the event loop.
    dialog->onRequestHandlerFinished(bOk, url, QStringLiteral(" md5:abc sign:def"));
    const QString record = QStringLiteral("KPivraWebDialog::onRequestHandlerFinished %1 %2 ")
                               .arg(bOk ? QStringLiteral("true") : QStringLiteral("false"), url.toString());
    // Both calls are logged, but a failure yields one event and at most one restart, which shows
    // that the second verdict had no further effect.
    QCOMPARE(records(m_host.logFile()).filter(QStringLiteral("KPivraWebDialog::onRequestHandlerFinished")),
             (QStringList{record, record}));
    QCOMPARE(records(m_host.logFile()).filter(QStringLiteral("KPivra::resetInvalidReqResetElapsed")).size(), expectRestarts);
    // The space after "extra=" belongs to the explanation itself.
    QCOMPARE(events(m_host.eventFile()),
             bOk ? QStringList()
                 : QStringList{QStringLiteral("ktovi_pivra_verifiefail extra= md5:abc sign:def pb=1000 url=")
                               + url.toString()});
    if (expectClosed) {
        QTRY_VERIFY(dialog.isNull());
    } else {
        QVERIFY(dialog->isVisible());
        delete dialog;
    }
}

KPIVRA_SHELL_TEST_MAIN(TestVerifiedPages)
#include "tst_verifiedpages.moc"
