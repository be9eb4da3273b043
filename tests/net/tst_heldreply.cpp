/*
 * Tests KPivraHeldReply, which keeps the body of a network reply back until a verdict, release()
 * or reject(), is given. The first tests drive a FakeReply step by step and count the held reply's
 * signals with a Reader. The last two fetch a page from an HttpFixture through
 * KPivraNetworkAccessMgr and its request handler, while a SchedulerHold keeps the check from
 * running until the waiting state has been looked at.
 */
#include "controllerfixture.h"
#include "fakereply.h"
#include "host/webviewcontainer.h"
#include "enginerequest.h"
#include "httpfixture.h"
#include "net/kpivraheldreply.h"
#include "net/kpivranetworkaccessmgr.h"
#include "net/kpivrarequesthandler.h"
#include "schedulerhold.h"
#include "shelltestmain.h"
#include "testenvironment.h"
#include "testsigner.h"

#include <QtTest>

#include <memory>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The two ways in which a check can end for a held reply.
enum class Verdict { Release, Reject };

// What a reader of a held reply sees, signal by signal.
struct Reader
{
    // Build it before the signals of interest are emitted, as a spy counts from its construction
    // on. The reply must be a KPivraHeldReply: for another type the cast gives null and `held`
    // would count nothing.
    explicit Reader(QNetworkReply *reply)
        : metaData(reply, &QNetworkReply::metaDataChanged)
        , readyRead(reply, &QIODevice::readyRead)
        , errors(reply, &QNetworkReply::errorOccurred)
        , finished(reply, &QNetworkReply::finished)
        , held(qobject_cast<KPivraHeldReply *>(reply), &KPivraHeldReply::bodyReceived)
    {
    }

    QSignalSpy metaData;
    QSignalSpy readyRead;
    QSignalSpy errors;
    QSignalSpy finished;
    // bodyReceived(): the download is over and the reply now waits for its verdict.
    QSignalSpy held;
};

} // namespace

// QTest keeps column values in QVariants, so a type of our own has to be declared before
// addColumn() and QFETCH can use it. The macro specialises a Qt template and therefore stands
// outside the anonymous namespace.
Q_DECLARE_METATYPE(Verdict)

class TestHeldReply : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void bodyWaitsForTheVerdict_data();
    void bodyWaitsForTheVerdict();
    void statusRedirectAndProgress_data();
    void statusRedirectAndProgress();
    void headersThePageNeverSees_data();
    void headersThePageNeverSees();
    void abort_data();
    void abort();
    void readerAbortsWhileReading();
    void overTheNetwork_data();
    void overTheNetwork();
    void handlerReplacedWhileChecking();

private:
    TestEnvironment m_environment{QStringLiteral("tst_heldreply")};
};

void TestHeldReply::initTestCase()
{
    // The spies store signal arguments as QVariants, which needs these types registered:
    // errorOccurred() carries the first, and the manager's finished() the second, which
    // overTheNetwork() reads back.
    qRegisterMetaType<QNetworkReply::NetworkError>();
    qRegisterMetaType<QNetworkReply *>();
}

void TestHeldReply::cleanup()
{
    // Runs after each row, failed ones included, so that the controller made by overTheNetwork()
    // does not outlive its row.
    controllerfixture::removeController();
}

void TestHeldReply::bodyWaitsForTheVerdict_data()
{
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("released") << Verdict::Release;
    QTest::newRow("rejected") << Verdict::Reject;
}

void TestHeldReply::bodyWaitsForTheVerdict()
{
    QFETCH(Verdict, verdict);

    // Nothing connects to this address; the fake reply merely carries the URL.
    auto *network = new FakeReply(QUrl(QStringLiteral("http://127.0.0.1:1/page.html")));
    KPivraHeldReply reply(network, nullptr);
    Reader reader(&reply);

    network->announce(200, {{"Content-Type", "text/html"}});
    // Metadata is there at once, and announced with the body: the web view reads the headers
    // once, and those of a released reply carry the page policy.
    QCOMPARE(reader.metaData.count(), 0);
    QCOMPARE(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply.header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("text/html"));
    QCOMPARE(reply.request().url(), network->request().url());

    // Sent in two pieces, so that heldBody() has to show them joined in order.
    network->receive("<html><p>");
    network->receive("offer</p></html>");
    network->finishWith();
    QCOMPARE(reader.held.count(), 1);
    QCOMPARE(reply.heldBody(), QByteArray("<html><p>offer</p></html>"));
    // Nothing of the body before the verdict.
    QCOMPARE(reply.bytesAvailable(), 0);
    // An actual read, besides bytesAvailable(): 25 bytes are held by now, and still none may come
    // out.
    QCOMPARE(reply.read(100), QByteArray());
    QCOMPARE(reader.readyRead.count(), 0);
    QCOMPARE(reader.finished.count(), 0);
    QVERIFY(!reply.isFinished());

    if (verdict == Verdict::Release) {
        reply.release();
        QCOMPARE(reader.metaData.count(), 1);
        // The fake network announced nothing but a Content-Type, so this header was added on the
        // held reply's side.
        QVERIFY(reply.rawHeader("Content-Security-Policy").startsWith("script-src "));
        QCOMPARE(reader.readyRead.count(), 1);
        QCOMPARE(reply.error(), QNetworkReply::NoError);
        // A read of nothing into no buffer, as QIODevice and the web view make them.
        QCOMPARE(reply.read(nullptr, 0), qint64(0));
        // peek() must leave the bytes where they are, since the readAll() after it expects the
        // whole body, first six bytes included.
        QCOMPARE(reply.peek(6), QByteArray("<html>"));
        QCOMPARE(reply.readAll(), QByteArray("<html><p>offer</p></html>"));
    } else {
        reply.reject();
        // A rejected reply announces neither metadata nor data; the reader learns of it from the
        // error and finished() alone.
        QCOMPARE(reader.metaData.count(), 0);
        QCOMPARE(reader.readyRead.count(), 0);
        QCOMPARE(reply.error(), QNetworkReply::ContentAccessDenied);
        QCOMPARE(reader.errors.count(), 1);
        QCOMPARE(reply.bytesAvailable(), 0);
        QCOMPARE(reply.readAll(), QByteArray());
    }
    QCOMPARE(reader.finished.count(), 1);
    QVERIFY(reply.isFinished());

    // A second verdict changes nothing.
    reply.release();
    // With both calls, each row gets its own verdict a second time and the opposite one as well.
    reply.reject();
    QCOMPARE(reader.finished.count(), 1);
}

void TestHeldReply::statusRedirectAndProgress_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QUrl>("redirectTarget");
    // What the fake network finishes with; the reader must get the same error, but only after the
    // verdict.
    QTest::addColumn<QNetworkReply::NetworkError>("networkError");
    QTest::addColumn<QByteArray>("expectHeldBody");

    const QByteArray body = "<p>Not here</p>";
    QTest::newRow("error status: body and error after the verdict")
        << 404 << QUrl() << QNetworkReply::ContentNotFoundError << body;
    // The web view follows a redirect without reading its body, so there is nothing to check.
    QTest::newRow("redirect: target passed on, body dropped")
        << 302 << QUrl(QStringLiteral("http://127.0.0.1:1/moved.html")) << QNetworkReply::NoError << QByteArray();
}

void TestHeldReply::statusRedirectAndProgress()
{
    QFETCH(int, status);
    QFETCH(QUrl, redirectTarget);
    QFETCH(QNetworkReply::NetworkError, networkError);
    QFETCH(QByteArray, expectHeldBody);

    auto *network = new FakeReply(QUrl(QStringLiteral("http://127.0.0.1:1/page.html")));
    KPivraHeldReply reply(network, nullptr);
    Reader reader(&reply);
    QSignalSpy download(&reply, &QNetworkReply::downloadProgress);
    QSignalSpy upload(&reply, &QNetworkReply::uploadProgress);

    network->announce(status, {{"Content-Type", "text/html"}}, redirectTarget);
    QCOMPARE(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // announce() sets no attribute for an invalid target, and the missing attribute reads back as
    // an empty QUrl, which equals the column's value in the row without a redirect.
    QCOMPARE(reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(), redirectTarget);
    // Progress is not held back: both signals, emitted here by hand because FakeReply sends none
    // itself, must arrive before the verdict with their numbers unchanged. 15 is the length of the
    // body received.
    emit network->uploadProgress(3, 3);
    network->receive("<p>Not here</p>");
    emit network->downloadProgress(15, 15);
    QCOMPARE(upload.count(), 1);
    QCOMPARE(upload.at(0), (QVariantList{qint64(3), qint64(3)}));
    QCOMPARE(download.count(), 1);
    QCOMPARE(download.at(0), (QVariantList{qint64(15), qint64(15)}));

    network->finishWith(networkError);
    // A redirect, too, reports its body as received, though an empty one, and so waits for a
    // verdict like other replies.
    QCOMPARE(reader.held.count(), 1);
    QCOMPARE(reply.heldBody(), expectHeldBody);
    QCOMPARE(reader.errors.count(), 0); // the error, too, waits for the verdict

    reply.release();
    QCOMPARE(reply.error(), networkError);
    // Releasing passes on how the transfer ended rather than making it a success: the 404 row gets
    // its one error signal now, and its body can still be read below.
    QCOMPARE(reader.errors.count(), networkError == QNetworkReply::NoError ? 0 : 1);
    QCOMPARE(reply.readAll(), expectHeldBody);
    QCOMPARE(reader.finished.count(), 1);
}

void TestHeldReply::headersThePageNeverSees_data()
{
    QTest::addColumn<QUrl>("redirectTarget");
    // Whether the reader gets to see the Location header and the redirect attribute.
    QTest::addColumn<bool>("expectTargetShown");

    QTest::newRow("no redirect") << QUrl() << false;
    QTest::newRow("redirect over http") << QUrl(QStringLiteral("/moved.html")) << true;
    QTest::newRow("redirect to https") << QUrl(QStringLiteral("https://127.0.0.1:1/moved.html")) << true;
    QTest::newRow("redirect to data:") << QUrl(QStringLiteral("data:text/html,<p>x</p>")) << false;
    QTest::newRow("redirect to javascript:") << QUrl(QStringLiteral("javascript:run()")) << false;
    QTest::newRow("redirect to a file") << QUrl(QStringLiteral("file:///tmp/page.html")) << false;
}

// A Refresh header would navigate a checked page away, and the web view loads a redirect target
// outside http without asking the manager: neither reaches it. Every other header does.
void TestHeldReply::headersThePageNeverSees()
{
    QFETCH(QUrl, redirectTarget);
    QFETCH(bool, expectTargetShown);

    auto *network = new FakeReply(QUrl(QStringLiteral("http://127.0.0.1:1/page.html")));
    KPivraHeldReply reply(network, nullptr);
    Headers headers{{"Content-Type", "text/html"}, {"Refresh", "0;url=/evil.html"}, {"X-Offer", "1"}};
    // A row with a target is answered as a real redirect, with status 302, a Location header and
    // the attribute; the row without one is a plain 200 page.
    if (redirectTarget.isValid())
        headers.append({"Location", redirectTarget.toEncoded()});
    network->announce(redirectTarget.isValid() ? 302 : 200, headers, redirectTarget);

    QVERIFY(!reply.hasRawHeader("Refresh"));
    QCOMPARE(reply.rawHeader("X-Offer"), QByteArray("1"));
    // The target travels by two ways, attribute and header, and hiding just one of them would
    // still give it to the reader.
    QCOMPARE(reply.attribute(QNetworkRequest::RedirectionTargetAttribute).isValid(), expectTargetShown);
    QCOMPARE(reply.hasRawHeader("Location"), expectTargetShown);
    // redirectTarget() reports the target even where the reader is not shown it, resolved against
    // the reply's URL. Absolute targets such as data: come out unchanged.
    QCOMPARE(reply.redirectTarget(),
             redirectTarget.isValid() ? network->url().resolved(redirectTarget) : QUrl());
}

void TestHeldReply::abort_data()
{
    QTest::addColumn<bool>("whileChecking");
    QTest::newRow("while downloading") << false;
    QTest::newRow("while the check runs") << true;
}

void TestHeldReply::abort()
{
    QFETCH(bool, whileChecking);

    auto *network = new FakeReply(QUrl(QStringLiteral("http://127.0.0.1:1/app.js")));
    KPivraHeldReply reply(network, nullptr);
    Reader reader(&reply);
    network->announce(200, {{"Content-Type", "text/javascript"}});
    network->receive("run();");
    // Finishing hands the body over for checking, so the abort below meets a reply whose verdict
    // is still due.
    if (whileChecking)
        network->finishWith();

    reply.abort();
    // Asked only while downloading: FakeReply::abort() returns early once finished and would leave
    // the flag unset. The fake is read after the abort, so this relies on the held reply not
    // deleting it on the spot.
    if (!whileChecking)
        QVERIFY(network->wasAborted());
    // The cancelled download is not handed on for checking.
    QCOMPARE(reader.held.count(), whileChecking ? 1 : 0);
    QCOMPARE(reply.error(), QNetworkReply::OperationCanceledError);
    // Unlike an error from the network, the reader's own cancellation is reported at once, without
    // a verdict.
    QCOMPARE(reader.errors.count(), 1);
    QCOMPARE(reader.finished.count(), 1);
    QCOMPARE(reply.bytesAvailable(), 0);

    // A verdict that arrives afterwards finds nothing to deliver.
    reply.release();
    QCOMPARE(reader.readyRead.count(), 0);
    QCOMPARE(reader.finished.count(), 1);
}

void TestHeldReply::readerAbortsWhileReading()
{
    auto *network = new FakeReply(QUrl(QStringLiteral("http://127.0.0.1:1/page.html")));
    KPivraHeldReply reply(network, nullptr);
    Reader reader(&reply);
    // Sender and receiver live in one thread, so the slot is called directly: abort() runs inside
    // release(), while that call is still delivering.
    connect(&reply, &QIODevice::readyRead, &reply, &KPivraHeldReply::abort);
    network->announce(200, {{"Content-Type", "text/html"}});
    network->receive("<p>offer</p>");
    network->finishWith();

    reply.release();
    // Both release() and the nested abort() have reason to finish the reply. It must finish once,
    // and the cancellation must remain as its error.
    QCOMPARE(reader.finished.count(), 1);
    QCOMPARE(reply.error(), QNetworkReply::OperationCanceledError);
}

void TestHeldReply::overTheNetwork_data()
{
    QTest::addColumn<bool>("signedPage");
    QTest::newRow("signed page") << true;
    QTest::newRow("tampered page") << false;
}

// Through the manager and a real network reply: while the check waits for a free thread, the
// reply has finished on the network and its reader still has nothing.
void TestHeldReply::overTheNetwork()
{
    QFETCH(bool, signedPage);

    controllerfixture::writeSettings({});
    controllerfixture::newController();
    HttpFixture server;
    QVERIFY(server.listen());
    // The blanks are added before signing, so the signature covers them and the signed page is
    // still long enough to be checked on the scheduler.
    QByteArray page = testSigner().signContent(pagesignature::BlockStyle::Html, checkedOnTheScheduler("<p>offer</p>"));
    // The replacement has the same length, so the page keeps its size while its text no longer
    // matches the signature.
    if (!signedPage)
        page.replace("offer", "other");
    server.setContent("/page.html", "text/html", page);

    WebViewContainer container(nullptr);
    KPivraNetworkAccessMgr manager(nullptr, &container, nullptr);
    auto handler = std::make_shared<KPivraRequestHandler>();
    manager.setRequestHandler(handler);

    // Taken before the request goes out; otherwise the check could be over before the waiting
    // state is looked at.
    auto hold = std::make_unique<SchedulerHold>();
    QVERIFY(hold->engaged());
    QSignalSpy networkFinished(&manager, &QNetworkAccessManager::finished);
    const std::unique_ptr<QNetworkReply> reply(manager.get(engineRequest(server.url("/page.html"), KPivraRequestHandler::Check::Page)));
    Reader reader(reply.get());
    // The server lives in this thread as well: wait() runs the event loop in which it and the
    // manager exchange their bytes.
    QVERIFY(reader.held.wait());
    QCOMPARE(handler->pendingCount(), 1);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->bytesAvailable(), 0);
    QCOMPARE(reader.readyRead.count(), 0);
    QCOMPARE(reader.finished.count(), 0);
    // The manager's own finished() has to wait for the verdict too, or its listeners would take
    // the reply as complete.
    QCOMPARE(networkFinished.count(), 0);

    hold->release();
    // wait() sees only signals emitted from here on, so the test counts on the verdict arriving
    // through the event loop and not from within hold->release().
    QVERIFY(reader.finished.wait());
    QCOMPARE(handler->pendingCount(), 0);
    // The manager reports the reply that its reader sees, once.
    QCOMPARE(networkFinished.count(), 1);
    // It must be the held reply handed out by get(), not the network reply behind it.
    QCOMPARE(networkFinished.at(0).at(0).value<QNetworkReply *>(), reply.get());
    if (signedPage) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), page);
    } else {
        QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
        QCOMPARE(reply->readAll(), QByteArray());
    }
}

void TestHeldReply::handlerReplacedWhileChecking()
{
    HttpFixture server;
    QVERIFY(server.listen());
    server.setContent("/page.html", "text/html", testSigner().signContent(pagesignature::BlockStyle::Html, checkedOnTheScheduler("<p>offer</p>")));
    KPivraNetworkAccessMgr manager(nullptr, nullptr, nullptr);
    manager.setRequestHandler(std::make_shared<KPivraRequestHandler>());

    // Not released by hand: the destructor does it, after reader and reply are gone, so the
    // waiting check gets no thread while the lines below run.
    SchedulerHold hold;
    QVERIFY(hold.engaged());
    const std::unique_ptr<QNetworkReply> reply(manager.get(engineRequest(server.url("/page.html"), KPivraRequestHandler::Check::Page)));
    Reader reader(reply.get());
    QVERIFY(reader.held.wait());

    // The first handler's verdict can no longer arrive.
    manager.setRequestHandler(std::make_shared<KPivraRequestHandler>());
    // Looked at without a wait: replacing the handler has to reject the waiting reply within the
    // call itself, or its reader would stay without an end.
    QCOMPARE(reader.finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
}

KPIVRA_SHELL_TEST_MAIN(TestHeldReply)
#include "tst_heldreply.moc"
