#include "fakereply.h"
#include "net/kpivrarequesthandler.h"
#include "shelltestmain.h"
#include "testsigner.h"

#include <QtTest>

#include <memory>

namespace {

enum class Check { None, Html, Js };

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

} // namespace

Q_DECLARE_METATYPE(Check)

class TestRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QNetworkReply *>(); }
    void whichRepliesAreChecked_data();
    void whichRepliesAreChecked();
    void sameUrlTwice();
    void replyGoneBeforeVerdict();
};

void TestRequestHandler::whichRepliesAreChecked_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("contentType"); // null: no Content-Type header
    QTest::addColumn<Check>("check");

    const QString server = QStringLiteral("http://127.0.0.1:1");
    // The path decides first, in any letter case, whatever the declared type.
    QTest::newRow("page") << server + QStringLiteral("/pop/page.html") << QByteArray("text/html") << Check::Html;
    QTest::newRow("page suffix in capitals") << server + QStringLiteral("/PAGE.HTML") << QByteArray("image/png") << Check::Html;
    QTest::newRow("htm in mixed case") << server + QStringLiteral("/page.Htm") << QByteArray("text/css") << Check::Html;
    QTest::newRow("script suffix in capitals") << server + QStringLiteral("/app.JS") << QByteArray("text/plain") << Check::Js;
    QTest::newRow("query string does not count")
        << server + QStringLiteral("/page.html?next=logo.png") << QByteArray("image/png") << Check::Html;
    QTest::newRow("suffix only in the query")
        << server + QStringLiteral("/logo.png?next=page.html") << QByteArray("image/png") << Check::None;
    QTest::newRow("percent-encoded suffix") << server + QStringLiteral("/page%2Ehtml") << QByteArray("image/png") << Check::Html;
    // Without a suffix, what a fetched reply declares itself to be.
    QTest::newRow("page at /") << server + QStringLiteral("/") << QByteArray("text/html; charset=utf-8") << Check::Html;
    QTest::newRow("xhtml") << server + QStringLiteral("/doc") << QByteArray("application/xhtml+xml") << Check::Html;
    QTest::newRow("script by type") << server + QStringLiteral("/s?x") << QByteArray("application/javascript") << Check::Js;
    QTest::newRow("script type in capitals")
        << server + QStringLiteral("/s") << QByteArray("Text/JavaScript; charset=utf-8") << Check::Js;
    QTest::newRow("legacy script type") << server + QStringLiteral("/s") << QByteArray("application/x-javascript") << Check::Js;
    QTest::newRow("no type: the web view would sniff it") << server + QStringLiteral("/") << QByteArray() << Check::Html;
    QTest::newRow("unknown type") << server + QStringLiteral("/x") << QByteArray("unknown/unknown") << Check::Html;
    // Everything else passes at once.
    QTest::newRow("image") << server + QStringLiteral("/logo.png") << QByteArray("image/png") << Check::None;
    QTest::newRow("style") << server + QStringLiteral("/style.css") << QByteArray("text/css") << Check::None;
    QTest::newRow("json") << server + QStringLiteral("/data") << QByteArray("application/json") << Check::None;
    QTest::newRow("refused https") << QStringLiteral("data:") << QByteArray("text/plain;charset=US-ASCII") << Check::None;
    // Local content is the page's or the host's own: only its path counts.
    QTest::newRow("data URL of a page") << QStringLiteral("data:text/html,<p>x</p>") << QByteArray("text/html") << Check::None;
    QTest::newRow("local file without type") << QStringLiteral("file:///tmp/pop/logo") << QByteArray() << Check::None;
    QTest::newRow("local page file") << QStringLiteral("file:///tmp/pop/page.html") << QByteArray() << Check::Html;
}

// Each case twice: with a body signed as the expected check wants it, which must pass, and with
// one signed in the other format, which only passes when it is not checked at all.
void TestRequestHandler::whichRepliesAreChecked()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, contentType);
    QFETCH(Check, check);

    using Style = pagesignature::BlockStyle;
    const QByteArray content = "<p>offer</p>\n";
    const Style matching = check == Check::Js ? Style::Script : Style::Html;
    const Style other = matching == Style::Html ? Style::Script : Style::Html;

    for (const Style style : {matching, other}) {
        KPivraRequestHandler handler;
        QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
        QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);
        const std::unique_ptr<FakeReply> reply = finishedReply(url, contentType);

        handler.verifyReply(reply.get(), testSigner().signContent(style, content));
        if (check == Check::None) {
            QCOMPARE(handler.pendingCount(), 0);
            QCOMPARE(finished.count(), 1); // at once
        } else {
            QCOMPARE(handler.pendingCount(), 1);
            QCOMPARE(finished.count(), 0);
            QVERIFY(finished.wait());
            QCOMPARE(handler.pendingCount(), 0);
        }
        const bool expectOk = check == Check::None || style == matching;
        QCOMPARE(finished.at(0).at(0).toBool(), expectOk);
        QCOMPARE(finished.at(0).at(1).toUrl(), QUrl(url));
        QCOMPARE(finished.at(0).at(2).toString().isEmpty(), check == Check::None);
        QCOMPARE(verified.count(), 1);
        QCOMPARE(verified.at(0).at(0).value<QNetworkReply *>(), reply.get());
        QCOMPARE(verified.at(0).at(1).toBool(), expectOk);
    }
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
    handler.verifyReply(first.get(), "<p>unsigned</p>");
    handler.verifyReply(second.get(), "<p>unsigned</p>");
    QCOMPARE(handler.pendingCount(), 2);

    QTRY_COMPARE(pendingAtResult.size(), 2);
    QCOMPARE(pendingAtResult, (QList<int>{1, 0}));
    QCOMPARE(resultThreads, (QList<QThread *>{qApp->thread(), qApp->thread()}));
}

void TestRequestHandler::replyGoneBeforeVerdict()
{
    KPivraRequestHandler handler;
    QSignalSpy finished(&handler, &KPivraRequestHandler::finished);
    QSignalSpy verified(&handler, &KPivraRequestHandler::replyVerified);

    std::unique_ptr<FakeReply> reply = finishedReply(QStringLiteral("http://127.0.0.1:1/app.js"), "text/javascript");
    handler.verifyReply(reply.get(), "unsigned();");
    reply.reset();

    QVERIFY(finished.wait());
    QCOMPARE(handler.pendingCount(), 0);
    QCOMPARE(verified.count(), 0);
}

KPIVRA_SHELL_TEST_MAIN(TestRequestHandler)
#include "tst_requesthandler.moc"
