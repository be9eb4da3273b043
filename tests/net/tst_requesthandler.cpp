/*
 * Feeds a request handler with finished replies and bodies, and checks which ones it lets through
 * and what it reports. One test derives the kind of check from a request's Accept header; the
 * others pass a reply to the handler and read the outcome from its finished and replyVerified
 * signals. Small bodies get their verdict before verifyReply() returns, while large ones count as
 * pending until the event loop delivers it. A signed page also leaves its pins in the handler,
 * where they decide on later replies until another page replaces them.
 */
#include "enginerequest.h"
#include "fakereply.h"
#include "host/hostlog.h"
#include "net/kpivrarequesthandler.h"
#include "net/pagepins.h"
#include "schedulerhold.h"
#include "shelltestmain.h"
#include "testsigner.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Check = KPivraRequestHandler::Check;

// The reply carries only a URL, status 200 and at most one header. The body under test is not in
// it: the tests pass that to verifyReply() as a separate argument.
std::unique_ptr<FakeReply> finishedReply(const QString &url, const QByteArray &contentType)
{
    auto reply = std::make_unique<FakeReply>(QUrl(url));
    QList<QPair<QByteArray, QByteArray>> headers;
    // A null array means no header at all. An empty but non-null one would still send
    // Content-Type, with an empty value.
    if (!contentType.isNull())
        headers.append({QByteArrayLiteral("Content-Type"), contentType});
    reply->announce(200, headers);
    reply->finishWith();
    return reply;
}

// Sixteen bytes, the start of an image file. Rows below use them whole, or cut to the first 8 or 6
// bytes to get a damaged start.
const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

} // namespace


// QtTest runs the private slots in the order of their declaration and calls each slot once per row
// of the slot with the same name and the ending _data. Every slot builds its own handler, so no
// pins or pending checks pass from one to the next.
class TestRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can record a signal's argument only if its type is known to the meta-type system.
    // Without this the reply pointer in replyVerified could not be read back from the spies.
    void initTestCase() { qRegisterMetaType<QNetworkReply *>(); }
    void checkFromTheRequest_data();
    void checkFromTheRequest();
    void whichRepliesAreChecked_data();
    void whichRepliesAreChecked();
    void pinsDecide_data();
    void pinsDecide();
    void rejectedWithoutABody();
    void sameUrlTwice();
    void replyGoneBeforeVerdict();
};

// Each row pairs an Accept value with the check it must select. The comparison is with the full
// header value: a value that merely contains text/css or image types falls back to Resource.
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
    // The trailing part matters: this exact value selects StyleSheet, while the bare text/css of
    // the last row selects Resource.
    QTest::newRow("css style sheet") << QByteArray("text/css,*/*;q=0.1") << Check::StyleSheet;
    QTest::newRow("script, image, font, XMLHttpRequest") << QByteArray("*/*") << Check::Resource;
    // A default-constructed array is null, which the test reads as an order to leave the header
    // out.
    QTest::newRow("no Accept") << QByteArray() << Check::Resource;
    QTest::newRow("image Accept of other engines")
        << QByteArray("image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5") << Check::Resource;
    QTest::newRow("css in another spelling") << QByteArray("text/css") << Check::Resource;
}

void TestRequestHandler::checkFromTheRequest()
{
    QFETCH(QByteArray, accept);
    QFETCH(Check, check);

    // The path names an image in every row, including those that expect Page or StyleSheet, so
    // only the header can account for the result.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:1/logo.png")));
    if (!accept.isNull())
        request.setRawHeader("Accept", accept);
    QCOMPARE(KPivraRequestHandler::checkFor(request), check);
}

// The rows vary URL, declared type and content independently of the check, to show that the check
// alone chooses the verifier. Wherever expectChecked is false, the reply must pass without any
// signature.
void TestRequestHandler::whichRepliesAreChecked_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<Check>("check");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("expectChecked");
    // Selects the signature format that must be accepted: true for the page format, false for the
    // script format. It has no effect on the verdict of an unchecked row.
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
    // A data URL has no server behind it, yet its content needs a page signature like any other
    // page.
    QTest::newRow("data URL of a page") << QStringLiteral("data:text/html,<p>x</p>") << QByteArray("text/html")
                                        << Check::Page << page << true << true;
    QTest::newRow("script named as a page") << server + QStringLiteral("/page.html") << QByteArray("text/html")
                                            << Check::Resource << page << true << false;
    QTest::newRow("script as plain text") << server + QStringLiteral("/s?x") << QByteArray("text/plain")
                                          << Check::Resource << page << true << false;
    QTest::newRow("script without a type") << server + QStringLiteral("/s") << QByteArray() << Check::Resource
                                           << page << true << false;
    // Nothing to run in an empty body, but nothing to show in an empty page either.
    QTest::newRow("empty script") << server + QStringLiteral("/app.js") << QByteArray("text/javascript")
                                  << Check::Resource << QByteArray() << false << false;
    // Expected as checked but with no content to sign, so the test sends it bare and expects a
    // refusal with both formats. The empty script above passes instead.
    QTest::newRow("empty page") << server + QStringLiteral("/pop.html") << QByteArray("text/html")
                                << Check::Page << QByteArray() << true << true;
    QTest::newRow("gif for a script request") << server + QStringLiteral("/logo.gif") << QByteArray("image/gif")
                                              << Check::Resource << QByteArray("GIF89a=1;") << true << false;
    // Nor does an image pass for its format: an XMLHttpRequest or a stream may take it.
    QTest::newRow("png for a script request") << server + QStringLiteral("/app.js") << QByteArray("text/javascript")
                                              << Check::Resource << png << true << false;
    // Eight bytes of the image start followed by script text, so the body begins like an image but
    // does not go on as one.
    QTest::newRow("png signature without the IHDR chunk header")
        << server + QStringLiteral("/logo.png") << QByteArray("image/png") << Check::Resource
        << png.left(8) + QByteArray("=1;") << true << false;
    QTest::newRow("png signature cut short") << server + QStringLiteral("/logo.png") << QByteArray("image/png")
                                             << Check::Resource << png.left(6) << true << false;
    // Unpinned, a style sheet passes only as a signed script would.
    QTest::newRow("style sheet") << server + QStringLiteral("/style.css") << QByteArray("text/html") << Check::StyleSheet
                                 << page << true << false;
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
    // Exactly one of the two formats may pass for a checked row. A style sheet, for example, has
    // expectHtml false, so Script must pass and Html must fail.
    const Style matching = expectHtml ? Style::Html : Style::Script;
    const Style other = matching == Style::Html ? Style::Script : Style::Html;

    for (const bool large : {false, true}) {
        // There is no large form of an empty body, so such rows run the small pass only.
        if (large && content.isEmpty())
            continue;
        const QByteArray sized = large ? checkedOnTheScheduler(content) : content;
        for (const Style style : {matching, other}) {
            // A new handler for every size and format keeps the signal counts at one and makes
            // sure that no pins from an accepted page affect the next verdict.
            KPivraRequestHandler handler;
            QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
            QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);
            const std::unique_ptr<FakeReply> reply = finishedReply(url, contentType);

            // Rows that are not checked, and empty ones, go in unsigned. For these both rounds of
            // the format loop send the same bytes.
            const QByteArray body = expectChecked && !sized.isEmpty() ? testSigner().signContent(style, sized) : sized;
            handler.verifyReply(reply.get(), body, check);
            // The verdict of a large body arrives through the event loop, so nothing may have been
            // emitted yet. The wait has to come before the common checks below, which expect a
            // settled handler.
            if (expectChecked && large) {
                QCOMPARE(handler.pendingCount(), 1);
                QCOMPARE(finished.count(), 0);
                QVERIFY(finished.wait());
            }
            QCOMPARE(handler.pendingCount(), 0);
            QCOMPARE(finished.count(), 1);
            // Three cases: an unchecked reply passes; a checked one passes if its format matches;
            // a checked empty one fails. The empty page thus gives false even in the matching
            // round, because its content is empty.
            const bool expectOk = !expectChecked || (style == matching && !content.isEmpty());
            QCOMPARE(finished.at(0).at(0).toBool(), expectOk);
            QCOMPARE(finished.at(0).at(1).toUrl(), QUrl(url));
            // The third argument describes the check that was made. It must hold text for a
            // checked reply, whether it passed or failed, and be empty for an unchecked one.
            QCOMPARE(finished.at(0).at(2).toString().isEmpty(), !expectChecked);
            // Both signals must be emitted once and agree: finished identifies the reply by its
            // URL, replyVerified by its pointer.
            QCOMPARE(verified.count(), 1);
            QCOMPARE(verified.at(0).at(0).value<QNetworkReply *>(), reply.get());
            QCOMPARE(verified.at(0).at(1).toBool(), expectOk);
        }
    }
}

// A signed page's pins against the replies that follow it: a pinned URL passes with its
// digest only, whatever its signature; an unpinned one only with a script signature, or empty
// where that shows nothing.
void TestRequestHandler::pinsDecide_data()
{
    QTest::addColumn<QByteArray>("page");   // signed, served at http://127.0.0.1:1/site/pop.html
    QTest::addColumn<QString>("url");
    QTest::addColumn<Check>("check");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("refusal"); // the end of the log line's reason; empty: passes

    const QByteArray css = "p { color: red }";
    // The digest pinned below is taken over this whole signed text, signature block included, so a
    // script with another signature block would no longer match its pin.
    const QByteArray script = testSigner().signContent(pagesignature::BlockStyle::Script, "var a = 1;");
    const QByteArray otherScript = testSigner().signContent(pagesignature::BlockStyle::Script, "var a = 2;");
    // The names are resolved against the page at /site/pop.html: style.css becomes
    // /site/style.css, ../lib/app.js becomes /lib/app.js, and /data.json stays at the root of the
    // server.
    const QByteArray pinned = "<p>offer</p>" + pagepins::declaration({{"style.css", pagepins::digestOf(css)},
                                                                       {"../lib/app.js", pagepins::digestOf(script)},
                                                                       {"/data.json", pagepins::digestOf("{}")},
                                                                       {"empty.txt", pagepins::digestOf("")}});
    const QString site = QStringLiteral("http://127.0.0.1:1/site/");
    const QString altered = QStringLiteral("closed: altered style sheet");
    QTest::newRow("pinned style sheet") << pinned << site + "style.css" << Check::StyleSheet << css << QString();
    QTest::newRow("pinned style sheet, other bytes") << pinned << site + "style.css" << Check::StyleSheet
                                                     << QByteArray("p { display: none }") << altered;
    // A pin also covers an empty body: if the file was pinned with content, nothing at all counts
    // as altered.
    QTest::newRow("pinned style sheet, empty") << pinned << site + "style.css" << Check::StyleSheet << QByteArray()
                                               << altered;
    QTest::newRow("pin by a path above the page") << pinned << QStringLiteral("http://127.0.0.1:1/lib/app.js")
                                                  << Check::Resource << script << QString();
    // This script is validly signed and would pass at an unpinned URL, as a later row shows. At a
    // pinned one the signature does not help, so one signed script cannot stand in for another.
    QTest::newRow("another page's signed script at a pinned URL")
        << pinned << QStringLiteral("http://127.0.0.1:1/lib/app.js") << Check::Resource << otherScript
        << QStringLiteral("closed: altered resource");
    QTest::newRow("pinned data by an absolute path") << pinned << QStringLiteral("http://127.0.0.1:1/data.json")
                                                     << Check::Resource << QByteArray("{}") << QString();
    QTest::newRow("pinned data, other bytes") << pinned << QStringLiteral("http://127.0.0.1:1/data.json")
                                              << Check::Resource << QByteArray("{\"admin\":1}")
                                              << QStringLiteral("closed: altered resource");
    // A fragment is never sent to the server and names the same resource, so it is left out when
    // the pin is looked up. A query, as in the next row, does make another URL.
    QTest::newRow("a pinned URL with a fragment") << pinned << site + "style.css#x" << Check::StyleSheet << css
                                                  << QString();
    QTest::newRow("a pinned URL with a query is another URL") << pinned << site + "style.css?x" << Check::StyleSheet
                                                              << css << QStringLiteral("closed: unpinned, unsigned style sheet");
    // An empty file can be pinned too. It then has to stay empty: the single byte of the next row
    // is refused.
    QTest::newRow("pinned empty file, empty") << pinned << site + "empty.txt" << Check::Resource << QByteArray()
                                              << QString();
    QTest::newRow("pinned empty file, bytes") << pinned << site + "empty.txt" << Check::Resource << QByteArray("x")
                                              << QStringLiteral("closed: altered resource");
    QTest::newRow("unpinned signed script") << pinned << site + "other.js" << Check::Resource << otherScript
                                            << QString();
    // The expected text names the kind of image as well as the refusal. The image bytes get a hint
    // in the log, not a pass.
    QTest::newRow("unpinned image") << pinned << site + "logo.png" << Check::Resource << png
                                    << QStringLiteral("unsigned image (PNG): pin it in its page; closed: unpinned, unsigned resource");
    QTest::newRow("unpinned style sheet") << pinned << site + "more.css" << Check::StyleSheet << css
                                          << QStringLiteral("closed: unpinned, unsigned style sheet");
    // An empty unpinned resource has nothing to run and passes, while an empty unpinned style
    // sheet is refused, as in the next row.
    QTest::newRow("unpinned, empty") << pinned << site + "nothing" << Check::Resource << QByteArray() << QString();
    QTest::newRow("unpinned style sheet, empty") << pinned << site + "more.css" << Check::StyleSheet << QByteArray()
                                                 << QStringLiteral("closed: unpinned, unsigned style sheet");
    // The attribute lists two digests separated by a space and only the second fits the file, so
    // one match in the list is enough.
    QTest::newRow("integrity attribute")
        << "<link rel='stylesheet' href='style.css' integrity='sha384-x " + pagepins::digestOf(css) + "'>"
        << site + "style.css" << Check::StyleSheet << css << QString();
    QTest::newRow("integrity attribute of a script")
        << "<script src=\"/lib/app.js\" integrity=\"" + pagepins::digestOf(script) + "\"></script>"
        << QStringLiteral("http://127.0.0.1:1/lib/app.js") << Check::Resource << otherScript
        << QStringLiteral("closed: altered resource");
    QTest::newRow("integrity inside a comment pins nothing")
        << "<!-- <link href='style.css' integrity='" + pagepins::digestOf(css) + "'> -->" << site + "style.css"
        << Check::StyleSheet << css << QStringLiteral("closed: unpinned, unsigned style sheet");
}

// Sends a signed page first, so that its pins are in place, then the reply of the row, and
// compares both the verdict and the reason in the log. For replies that passed, a second page
// without pins follows and the same reply is tried again.
void TestRequestHandler::pinsDecide()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, url);
    QFETCH(Check, check);
    QFETCH(QByteArray, body);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    // The log must go to this file before the handler is used, or the refusal would not be found
    // in it below.
    HostLog::setLogFile(dir.filePath(QStringLiteral("host.log")));
    KPivraRequestHandler handler;
    QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
    const std::unique_ptr<FakeReply> pageReply = finishedReply(QStringLiteral("http://127.0.0.1:1/site/pop.html"), "text/html");
    handler.verifyReply(pageReply.get(), testSigner().signContent(pagesignature::BlockStyle::Html, page), Check::Page);
    // These bodies are small, so the count can be compared right after each call, without waiting.
    // The page has to pass before its pins can be relied on.
    QCOMPARE(finished.count(), 1);
    QVERIFY(finished.at(0).at(0).toBool());

    // No Content-Type is sent: the verdict must follow from the URL, the body and the check.
    const std::unique_ptr<FakeReply> reply = finishedReply(url, QByteArray());
    handler.verifyReply(reply.get(), body, check);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.at(1).at(0).toBool(), refusal.isEmpty());
    QFile log(dir.filePath(QStringLiteral("host.log")));
    // Trimming removes the line end after the record, so that endsWith() can compare the reason
    // with the last visible characters.
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).trimmed() : QString();
    // Logging leaves the file before the checks below, since a failed one returns from the
    // function at once and the temporary directory goes with it.
    HostLog::setLogFile(QString());
    if (refusal.isEmpty()) {
        QVERIFY2(!logged.contains(QLatin1String("rejected")), qPrintable(logged));
    } else {
        QVERIFY2(logged.contains(QStringLiteral("rejected %1: ").arg(url)) && logged.endsWith(refusal), qPrintable(logged));
    }

    // The next page's pins replace them: what the first page pinned is refused.
    if (!refusal.isEmpty())
        return;
    const std::unique_ptr<FakeReply> nextPage = finishedReply(QStringLiteral("http://127.0.0.1:1/site/next.html"), "text/html");
    handler.verifyReply(nextPage.get(), testSigner().signContent(pagesignature::BlockStyle::Html, "<p>next</p>"), Check::Page);
    const std::unique_ptr<FakeReply> again = finishedReply(url, QByteArray());
    handler.verifyReply(again.get(), body, check);
    QCOMPARE(finished.count(), 4);
    // Without pins, an empty body passes only as a Resource, and other content only with a script
    // signature block. So the pinned app.js still passes by its own signature, whereas style.css
    // and the {} of data.json, accepted a moment ago, are now refused.
    const bool passesUnpinned = body.isEmpty() ? check == Check::Resource
                                               : pagesignature::finalBlockStart(pagesignature::BlockStyle::Script, body) >= 0;
    QCOMPARE(finished.at(3).at(0).toBool(), passesUnpinned);
}

// A reply refused before any body is read must give its result at once, through the same two
// signals as a checked one.
void TestRequestHandler::rejectedWithoutABody()
{
    KPivraRequestHandler handler;
    QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
    QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);
    const std::unique_ptr<FakeReply> reply = finishedReply(QStringLiteral("data:"), "text/plain");

    // Differs from the reply's own URL on purpose: finished has to report the URL passed in here,
    // not the one the reply holds.
    const QUrl asked(QStringLiteral("https://127.0.0.1:1/app.js"));
    handler.rejectReply(reply.get(), asked, QStringLiteral("https refused"));
    QCOMPARE(handler.pendingCount(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0), (QVariantList{false, asked, QStringLiteral("https refused")}));
    QCOMPARE(verified.count(), 1);
    QCOMPARE(verified.at(0).at(1).toBool(), false);
}

// Two checks under way for the same URL must not be merged or mistaken for each other: each reply
// gets its own result.
void TestRequestHandler::sameUrlTwice()
{
    KPivraRequestHandler handler;
    QList<int> pendingAtResult;
    QList<QThread *> resultThreads;
    connect(&handler, &KPivraRequestHandler::finished, this, [&](bool bOk) {
        // A failure here leaves only the lambda, before anything is appended, so the wait for two
        // results below then runs into its timeout.
        QVERIFY(!bOk);
        // Read inside the slot to catch the order of steps: a check must already be off the count
        // when its result is announced, which gives 1 and then 0.
        pendingAtResult.append(handler.pendingCount());
        resultThreads.append(QThread::currentThread());
    });

    const QString url = QStringLiteral("http://127.0.0.1:1/page.html");
    const std::unique_ptr<FakeReply> first = finishedReply(url, "text/html");
    const std::unique_ptr<FakeReply> second = finishedReply(url, "text/html");
    const QByteArray unsignedPage = checkedOnTheScheduler("<p>unsigned</p>");
    handler.verifyReply(first.get(), unsignedPage, Check::Page);
    handler.verifyReply(second.get(), unsignedPage, Check::Page);
    // The event loop has not run since the two calls, so neither result can have been delivered.
    QCOMPARE(handler.pendingCount(), 2);

    QTRY_COMPARE(pendingAtResult.size(), 2);
    QCOMPARE(pendingAtResult, (QList<int>{1, 0}));
    QCOMPARE(resultThreads, (QList<QThread *>{qApp->thread(), qApp->thread()}));
}

// The page may drop a reply while its body is still being checked. The check must then end
// normally without touching the deleted reply.
void TestRequestHandler::replyGoneBeforeVerdict()
{
    KPivraRequestHandler handler;
    QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
    QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);

    std::unique_ptr<FakeReply> reply = finishedReply(QStringLiteral("http://127.0.0.1:1/app.js"), "text/javascript");
    // The large form is needed: a small body would have its verdict before the reply is deleted.
    handler.verifyReply(reply.get(), checkedOnTheScheduler("unsigned();"), Check::Resource);
    reply.reset();

    // finished carries no pointer to the reply, so it is still emitted. replyVerified would have
    // to pass the deleted one and must stay silent.
    QVERIFY(finished.wait());
    QCOMPARE(handler.pendingCount(), 0);
    QCOMPARE(verified.count(), 0);
}

// The class is declared in a source file, so its moc output has to be included here, after the
// declaration.
KPIVRA_SHELL_TEST_MAIN(TestRequestHandler)
#include "tst_requesthandler.moc"
