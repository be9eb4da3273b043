/*
 * Feeds finished fake replies to a KPivraRequestHandler and compares its verdicts, signals and
 * pending count with what is expected. The kind of check comes from the request's Accept header,
 * and together with the body it decides whether a signature is needed. Small bodies are decided
 * inside verifyReply(); bodies enlarged by checkedOnTheScheduler() are decided later, so those
 * tests must run the event loop before they read a result. Handlers, spies and replies are local
 * to a test or round, which keeps counts from carrying over.
 */
#include "enginerequest.h"
#include "fakereply.h"
#include "net/kpivrarequesthandler.h"
#include "schedulerhold.h"
#include "shelltestmain.h"
#include "testsigner.h"

#include <QtTest>

#include <memory>

namespace {

using Check = KPivraRequestHandler::Check;

// A null contentType leaves the header out, whereas an empty but non-null one would still be
// announced as an empty header. The caller keeps ownership of the reply: the handler is handed a
// bare pointer, so the reply has to outlive the check unless its loss is what is being tested.
std::unique_ptr<FakeReply> finishedReply(const QString &url, const QByteArray &contentType)
{
    auto reply = std::make_unique<FakeReply>(QUrl(url));
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!contentType.isNull())
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
    reply->announce(200, headers);
    reply->finishWith();
    return reply;
}

// Sixteen bytes, enough to count as a PNG in a script request. The rows below shorten it to 8
// bytes, which drops the IHDR chunk header, and to 6, which cuts into the signature; both shorter
// forms are checked like other content.
const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace


class TestRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy keeps signal arguments as QVariants, so the pointer type carried by replyVerified
    // has to be registered before the first spy is made.
    void initTestCase() { qRegisterMetaType<QNetworkReply *>(); }
    void checkFromTheRequest_data();
    void checkFromTheRequest();
    void whichRepliesAreChecked_data();
    void whichRepliesAreChecked();
    void rejectedWithoutABody();
    void sameUrlTwice();
    void replyGoneBeforeVerdict();
};

void TestRequestHandler::checkFromTheRequest_data()
{
    QTest::addColumn<QByteArray>("accept"); // null: no Accept header
    QTest::addColumn<Check>("check");

    // What Qt WebKit sends (tst_webkitrequests); nothing else counts, in any spelling.
    QTest::newRow("frame document")
        << QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8") << Check::Page;
    QTest::newRow("xslt style sheet")
        << QByteArray("text/xml, application/xml, application/xhtml+xml, text/xsl, application/rss+xml, application/atom+xml")
        << Check::Page;
    QTest::newRow("css style sheet") << QByteArray("text/css,*/*;q=0.1") << Check::Passive;
    QTest::newRow("script, image, font, XMLHttpRequest") << QByteArray("*/*") << Check::Script;
    QTest::newRow("no Accept") << QByteArray() << Check::Script;
    QTest::newRow("image Accept of other engines")
        << QByteArray("image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5") << Check::Script;
    QTest::newRow("css in another spelling") << QByteArray("text/css") << Check::Script;
}

void TestRequestHandler::checkFromTheRequest()
{
    QFETCH(QByteArray, accept);
    QFETCH(Check, check);

    // The path ends in .png in every row although the expected results differ, so the answer
    // cannot come from the URL.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/logo.png")));
    if (!accept.isNull())
        request.setRawHeader("Accept", accept);
    QCOMPARE(KPivraRequestHandler::checkFor(request), check);
}

void TestRequestHandler::whichRepliesAreChecked_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<Check>("check");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expectChecked");
    QTest::addColumn<bool>("expectHtml"); // the page verifier, else the script one

    const QString server = QStringLiteral("http://127.0.0.1:1");
    const QByteArray page = "<p>offer</p>\n";
    // Neither the path nor the declared type counts, nor the scheme.
    QTest::newRow("page") << server + QStringLiteral("/pop/page.html") << QByteArray("text/html") << Check::Page
                          << page << true << true;
    QTest::newRow("page named as an image") << server + QStringLiteral("/logo.png") << QByteArray("image/png")
                                            << Check::Page << page << true << true;
    QTest::newRow("page that is a png") << server + QStringLiteral("/") << QByteArray("image/png") << Check::Page
                                        << png << true << true;
    QTest::newRow("data URL of a page") << QStringLiteral("data:text/html,<p>x</p>") << QByteArray("text/html")
                                        << Check::Page << page << true << true;
    QTest::newRow("script named as a page") << server + QStringLiteral("/page.html") << QByteArray("text/html")
                                            << Check::Script << page << true << false;
    QTest::newRow("script as plain text") << server + QStringLiteral("/s?x") << QByteArray("text/plain")
                                          << Check::Script << page << true << false;
    QTest::newRow("script without a type") << server + QStringLiteral("/s") << QByteArray() << Check::Script
                                           << page << true << false;
    // Nothing to run in an empty body, but nothing to show in an empty page either.
    QTest::newRow("empty script") << server + QStringLiteral("/app.js") << QByteArray("text/javascript")
                                  << Check::Script << QByteArray() << false << false;
    // The test leaves an empty body unsigned, so both rounds send the same thing and must fail:
    // expectOk is false whichever style is tried.
    QTest::newRow("empty page") << server + QStringLiteral("/pop.html") << QByteArray("text/html")
                                << Check::Page << QByteArray() << true << true;
    // These bytes look like the start of a GIF and are also a valid script, an assignment to a
    // variable named GIF89a, so such a beginning cannot excuse the body from the check.
    QTest::newRow("gif for a script request") << server + QStringLiteral("/logo.gif") << QByteArray("image/gif")
                                              << Check::Script << QByteArray("GIF89a=1;") << true << false;
    // A PNG cannot run as a script.
    QTest::newRow("png for a script request") << server + QStringLiteral("/app.js") << QByteArray("text/javascript")
                                              << Check::Script << png << false << false;
    QTest::newRow("png signature without the IHDR chunk header")
        << server + QStringLiteral("/logo.png") << QByteArray("image/png") << Check::Script
        << png.left(8) + QByteArray("=1;") << true << false;
    QTest::newRow("png signature cut short") << server + QStringLiteral("/logo.png") << QByteArray("image/png")
                                             << Check::Script << png.left(6) << true << false;
    QTest::newRow("style sheet") << server + QStringLiteral("/style.css") << QByteArray("text/html") << Check::Passive
                                 << page << false << false;
}

// Each checked case with a body signed as the expected verifier wants it, which must pass, and
// with one signed in the other format, which must fail; each small, checked before verifyReply()
// returns, and large, checked on the host's scheduler. An unchecked one passes at once either way.
void TestRequestHandler::whichRepliesAreChecked()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, contentType);
    QFETCH(Check, check);
    QFETCH(QByteArray, content);
    QFETCH(bool, expectChecked);
    QFETCH(bool, expectHtml);

    using Style = pagesignature::BlockStyle;
    const Style matching = expectHtml ? Style::Html : Style::Script;
    const Style other = matching == Style::Html ? Style::Script : Style::Html;

    for (const bool large : {false, true}) {
        // Enlarging would turn the empty body into a non-empty one and lose the case, so it runs
        // in the small form only.
        if (large && content.isEmpty())
            continue;
        const QByteArray sized = large ? checkedOnTheScheduler(content) : content;
        for (const Style style : {matching, other}) {
            KPivraRequestHandler handler;
            QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
            QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);
            const std::unique_ptr<FakeReply> reply = finishedReply(url, contentType);

            const QByteArray body = expectChecked && !sized.isEmpty() ? testSigner().signContent(style, sized) : sized;
            handler.verifyReply(reply.get(), body, check);
            // Straight after the call a large body must still be pending with no signal sent.
            // Checking that first matters: wait() looks for a new signal, and would time out had
            // the verdict already been given.
            if (expectChecked && large) {
                QCOMPARE(handler.pendingCount(), 1);
                QCOMPARE(finished.count(), 0);
                QVERIFY(finished.wait());
            }
            QCOMPARE(handler.pendingCount(), 0);
            QCOMPARE(finished.count(), 1);
            // An unchecked reply passes in both rounds. A checked one passes with the matching
            // style and a non-empty body: a signed page gives true for Html and false for Script.
            const bool expectOk = !expectChecked || (style == matching && !content.isEmpty());
            QCOMPARE(finished.at(0).at(0).toBool(), expectOk);
            QCOMPARE(finished.at(0).at(1).toUrl(), QUrl(url));
            // The explanation is empty exactly for replies that were not checked; a check that
            // passes supplies text too.
            QCOMPARE(finished.at(0).at(2).toString().isEmpty(), !expectChecked);
            QCOMPARE(verified.count(), 1);
            QCOMPARE(verified.at(0).at(0).value<QNetworkReply *>(), reply.get());
            QCOMPARE(verified.at(0).at(1).toBool(), expectOk);
        }
    }
}

void TestRequestHandler::rejectedWithoutABody()
{
    KPivraRequestHandler handler;
    QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
    QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);
    // The reply's own URL differs from the one asked for below, which shows that finished reports
    // the URL passed to rejectReply() and not the reply's.
    const std::unique_ptr<FakeReply> reply = finishedReply(QStringLiteral("data:"), "text/plain");

    const QUrl asked(QStringLiteral("https://127.0.0.1:1/app.js"));
    handler.rejectReply(reply.get(), asked, QStringLiteral("https refused"));
    QCOMPARE(handler.pendingCount(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0), (QVariantList{false, asked, QStringLiteral("https refused")}));
    QCOMPARE(verified.count(), 1);
    QCOMPARE(verified.at(0).at(1).toBool(), false);
}

void TestRequestHandler::sameUrlTwice()
{
    KPivraRequestHandler handler;
    QList<int> pendingAtResult;
    QList<QThread *> resultThreads;
    connect(&handler, &KPivraRequestHandler::finished, this, [&](bool bOk) {
        QVERIFY(!bOk);
        pendingAtResult.append(handler.pendingCount());
        resultThreads.append(QThread::currentThread());
    });

    const QString url = QStringLiteral("http://127.0.0.1:1/page.html");
    const std::unique_ptr<FakeReply> first = finishedReply(url, "text/html");
    const std::unique_ptr<FakeReply> second = finishedReply(url, "text/html");
    const QByteArray unsignedPage = checkedOnTheScheduler("<p>unsigned</p>");
    handler.verifyReply(first.get(), unsignedPage, Check::Page);
    handler.verifyReply(second.get(), unsignedPage, Check::Page);
    QCOMPARE(handler.pendingCount(), 2);

    QTRY_COMPARE(pendingAtResult.size(), 2);
    // The count drops before finished is sent: the first result sees 1 check left and the second
    // 0. Lowering it afterwards would give 2 and 1, and tracking checks by URL would merge the
    // two.
    QCOMPARE(pendingAtResult, (QList<int>{1, 0}));
    QCOMPARE(resultThreads, (QList<QThread *>{qApp->thread(), qApp->thread()}));
}

void TestRequestHandler::replyGoneBeforeVerdict()
{
    KPivraRequestHandler handler;
    QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
    QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);

    std::unique_ptr<FakeReply> reply = finishedReply(QStringLiteral("http://127.0.0.1:1/app.js"), "text/javascript");
    handler.verifyReply(reply.get(), checkedOnTheScheduler("unsigned();"), Check::Script);
    // Destroying the reply while its check is pending must not cost the verdict: finished still
    // comes and the count returns to 0, but replyVerified stays silent because there is no reply
    // left to pass on.
    reply.reset();

    QVERIFY(finished.wait());
    QCOMPARE(handler.pendingCount(), 0);
    QCOMPARE(verified.count(), 0);
}

KPIVRA_SHELL_TEST_MAIN(TestRequestHandler)
#include "tst_requesthandler.moc"
