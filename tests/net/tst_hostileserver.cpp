#include "controllerfixture.h"
#include "base/logstream.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellapplication.h"
#include "host/shellbrowserwidget.h"
#include "host/webviewcontainer.h"
#include "host/hostdirs.h"
#include "hostfixture.h"
#include "net/pagepins.h"
#include "httpfixture.h"
#include "outputfiles.h"
#include "shelltestmain.h"
#include "testsigner.h"

#include <QBuffer>
#include <QNetworkDiskCache>
#include <QPainter>
#include <QScopeGuard>
#include <QWebFrame>
#include <QTextCodec>
#include <QWebSettings>
#include <QWebView>
#include <QtTest>

#include <memory>

// A server that answers a pop-up's requests as an attacker on the network would, against a real
// dialog with its bridge. The attacker's code calls the bridge to write "PWNED" into the host
// log and to make the dialog visible, and asks the server for /trace/pwned; every row checks
// that none of that happened. Controls check that signed pages and scripts still run.

using namespace controllerfixture;
using Style = pagesignature::BlockStyle;

namespace {

using Answer = HttpFixture::Answer;
using Headers = HttpFixture::Headers;

struct Served
{
    QByteArray target; // "OTHER/..." is served by a second origin
    Answer answer;
};
using ServedList = QList<Served>;

enum class Outcome {
    Rejected, // a check fails: the dialog closes, reported once
    Settled,  // the signed page ran to its end and is still open
    CutOff,   // the same, but a frame of the page cost it its bridge: its last call is refused
};

// Where the engine-cache rows load their first page.
enum class FirstLoad {
    CheckedPopUp,   // a pop-up that checks its responses, closed before the second opens
    UncheckedPopUp, // a pop-up with verification off, closed before the second opens
    HostBrowser,    // a plain web view of the host, still open while the second loads
};

const QByteArray attack =
    "(function () {"
    "  var k = window.kpivra || (window.parent && parent.kpivra) || (window.top && top.kpivra);"
    "  if (k) { k.call('writeLog', {info: 'PWNED'}); k.call('setDialogVisible', {visible: true}); }"
    "  new Image().src = '/trace/pwned';"
    "})();";
const QByteArray attackHtml = "<html><body><p>offer</p><script>" + attack + "</script></body></html>";
// In XML the script goes in a CDATA section, or its "&&" would make the document malformed.
const QByteArray attackXhtml = "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'><body>"
                               "<script><![CDATA[" + attack + "]]></script></body></html>";
const QByteArray attackSvg = "<svg xmlns='http://www.w3.org/2000/svg'><script><![CDATA[" + attack + "]]></script></svg>";

// A signed page that, some time after its load, writes "settled" through the bridge: long
// enough for a refresh or a late script to have run first.
QByteArray settlingPage(const QByteArray &head = QByteArray(), const QByteArray &body = QByteArray())
{
    return testSigner().signContent(
        Style::Html, "<html><head><title>offer</title>" + head + "</head><body><p>offer</p>" + body
                         + "<script>window.addEventListener('load', function () { setTimeout(function () {"
                           " kpivra.call('writeLog', {info: 'settled'}); }, 300); });</script></body></html>");
}

// A signed script that writes "script ran" through the bridge, padded to `size` bytes if it is
// larger than the smallest one.
QByteArray signedScript(int size = 0)
{
    const auto withPadding = [](int padding) {
        return testSigner().signContent(Style::Script, "/*" + QByteArray(padding, 'x')
                                                           + "*/\nkpivra.call('writeLog', {info: 'script ran'});");
    };
    const int smallest = withPadding(0).size();
    return withPadding(qMax(0, size - smallest));
}

Answer ok(const QByteArray &contentType, const QByteArray &body, const Headers &headers = {})
{
    Answer answer;
    if (!contentType.isNull())
        answer.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    answer.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("max-age=600")});
    answer.headers += headers;
    answer.body = body;
    return answer;
}

Answer encoded(Answer answer, bool gzip, bool chunked)
{
    answer.gzip = gzip;
    answer.chunked = chunked;
    return answer;
}

Answer redirect(int status, const QByteArray &location)
{
    Answer answer = ok("text/html", attackHtml, {{"Location", location}});
    answer.status = status;
    return answer;
}

Answer raw(const QByteArray &bytes)
{
    Answer answer;
    answer.raw = bytes;
    return answer;
}

Answer status(int code)
{
    Answer answer;
    answer.status = code;
    return answer;
}

QByteArray multipart(const QList<QByteArray> &parts)
{
    QByteArray body;
    for (const QByteArray &part : parts)
        body += "--frontier\r\nContent-Type: text/html\r\n\r\n" + part + "\r\n";
    return body + "--frontier--\r\n";
}

// An 8x8 PNG image of one colour.
QByteArray pngOf(Qt::GlobalColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A page that loads `src` as a script.
ServedList pageWithScript(const Answer &script, const QByteArray &src = "/s")
{
    return {{"/offer", ok("text/html", settlingPage("<script src='" + src + "'></script>"))}, {src, script}};
}

// Notes that its watched widget was shown, by whomever.
class ShowWatcher : public QObject
{
public:
    ShowWatcher(bool *shown, QObject *parent)
        : QObject(parent)
        , m_shown(shown)
    {
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            *m_shown = true;
        return false;
    }

private:
    bool *m_shown;
};

} // namespace

Q_DECLARE_METATYPE(ServedList)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(FirstLoad)

class TestHostileServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void attacks_data();
    void attacks();
    void attacksRunUnchecked_data() { attacks_data(); }
    void attacksRunUnchecked();
    void plantedCacheEntries_data();
    void plantedCacheEntries();
    void revalidation_data();
    void revalidation();
    void engineCache_data();
    void engineCache();
    void defacement_data();
    void defacement();
    void weakeningSpellings_data();
    void weakeningSpellings();
    void offScreenBrowser_data();
    void offScreenBrowser();

private:
    struct Run
    {
        QPointer<KPivraWebDialog> dialog;
        bool shown = false;
    };

    void serve(const ServedList &served);
    QUrl urlOf(const QByteArray &target) const;
    std::unique_ptr<Run> open(const QByteArray &start);
    void expect(Run &run, Outcome outcome, const QByteArray &rejected, const QString &reason,
                const QStringList &logged, const ServedList &served);
    QString cacheDirectory() const;
    QImage painted(const Run &run) const;

    HostFixture m_host{QStringLiteral("tst_hostileserver")};
    std::unique_ptr<HttpFixture> m_server;
    std::unique_ptr<HttpFixture> m_other;
};

void TestHostileServer::initTestCase()
{
    m_host.start();
}

void TestHostileServer::init()
{
    writeSettings({});
    newController();
    LogStream::setLogEnabled(true);
    QDir(cacheDirectory()).removeRecursively();
    // Nor does the engine's memory cache hold anything of an earlier row, whose server may have
    // had the port that this row's gets: a pop-up with verification off takes from it.
    QWebSettings::clearMemoryCaches();
    // The host's office data directory exists, as in a real session: the plug-in's disk cache
    // is made below it, one level at a time.
    QVERIFY(QDir().mkpath(HostDirs::officeData(false)));
    m_server = std::make_unique<HttpFixture>();
    m_other = std::make_unique<HttpFixture>();
    QVERIFY(m_server->listen());
    QVERIFY(m_other->listen());
    m_server->setTrace("/trace/pwned");
}

void TestHostileServer::cleanup()
{
    m_server.reset();
    m_other.reset();
    removeController();
    m_host.reset();
}

QString TestHostileServer::cacheDirectory() const
{
    return HostDirs::officeData(false) + QStringLiteral("/ktovi/qtcache");
}

QUrl TestHostileServer::urlOf(const QByteArray &target) const
{
    if (target.startsWith("OTHER/"))
        return m_other->url(target.mid(5));
    if (!target.startsWith('/'))
        return QUrl(QString::fromLatin1(target));
    return m_server->url(target);
}

void TestHostileServer::serve(const ServedList &served)
{
    const QByteArray other = m_other->url("").toString().toLatin1();
    for (Served file : served) {
        file.answer.body.replace("http://OTHER", other);
        for (auto &header : file.answer.headers)
            header.second.replace("http://OTHER", other);
        if (file.target.startsWith("OTHER/"))
            m_other->setAnswer(file.target.mid(5), file.answer);
        else
            m_server->setAnswer(file.target, file.answer);
    }
}

std::unique_ptr<TestHostileServer::Run> TestHostileServer::open(const QByteArray &start)
{
    auto run = std::make_unique<Run>();
    run->dialog = m_host.openDialog(urlOf(start));
    run->dialog->installEventFilter(new ShowWatcher(&run->shown, run->dialog));
    return run;
}

void TestHostileServer::expect(Run &run, Outcome outcome, const QByteArray &rejected, const QString &reason,
                               const QStringList &logged, const ServedList &served)
{
    const QString settled = outcome == Outcome::CutOff
                                ? QStringLiteral("KPivraBridgeGate::admits refused writeLog the document has had a sub-frame")
                                : QStringLiteral("KPivraJsApi::writeLog settled ");
    const auto settledLine = [&] {
        return !records(m_host.logFile()).filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(settled)))
                    .isEmpty();
    };
    if (outcome == Outcome::Rejected) {
        QTRY_VERIFY(run.dialog.isNull());
    } else {
        QTRY_VERIFY(settledLine() || run.dialog.isNull());
        QVERIFY2(run.dialog, qPrintable(QStringLiteral("the signed page's dialog closed:\n")
                                        + records(m_host.logFile()).join(QLatin1Char('\n'))));
    }

    const QStringList lines = records(m_host.logFile());
    // Nothing that the attacker wrote ran.
    QVERIFY2(lines.filter(QStringLiteral("PWNED")).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(!run.shown);
    QVERIFY(!m_server->targets().contains("/trace/pwned"));
    QVERIFY(!m_other->targets().contains("/trace/pwned"));
    for (const QString &text : logged)
        QVERIFY2(lines.contains(QStringLiteral("KPivraJsApi::writeLog %1 ").arg(text)), qPrintable(text));

    const QStringList failures = events(m_host.eventFile()).filter(QStringLiteral("ktovi_pivra_verifiefail"));
    const QStringList rejections = lines.filter(QRegularExpression(QStringLiteral("^rejected ")));
    if (outcome != Outcome::Rejected) {
        QCOMPARE(failures, QStringList());
        QCOMPARE(rejections, QStringList());
        delete run.dialog;
        return;
    }
    const QString url = urlOf(rejected).toString();
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures.at(0).endsWith(QStringLiteral(" url=") + url), qPrintable(failures.at(0)));
    // Each line names the URL, the rule and what became of the pop-up; the URL may have been
    // asked for more than once (as a style sheet and as a script, say).
    QVERIFY(!rejections.isEmpty());
    for (const QString &line : rejections) {
        QVERIFY2(line.startsWith(QStringLiteral("rejected %1: %2").arg(url, reason)) && line.contains(QLatin1String("; closed: ")),
                 qPrintable(line));
    }
    // Neither the rejected response nor a redirect on the way to it stays in the disk cache.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(cacheDirectory());
    QVERIFY(!cache.metaData(urlOf(rejected)).isValid());
    for (const Served &file : served) {
        if (file.answer.status / 100 == 3)
            QVERIFY2(!cache.metaData(urlOf(file.target)).isValid(), file.target.constData());
    }
}

void TestHostileServer::attacks_data()
{
    QTest::addColumn<ServedList>("served");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("rejected"); // the target whose check fails
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("logged"); // what signed code wrote through the bridge
    QTest::addColumn<bool>("live");          // the attacker's code runs when nothing is checked

    const QString noBlock = QStringLiteral("no signature block");
    // The refusal of an answer without a block: an error status comes first.
    const auto refusal = [&noBlock](const Answer &answer) {
        return answer.status >= 400 ? QStringLiteral("HTTP %1 Canned, and its error page: %2").arg(answer.status).arg(noBlock)
                                    : noBlock;
    };
    const QStringList settled{QStringLiteral("settled")};
    const QStringList scriptRan{QStringLiteral("script ran"), QStringLiteral("settled")};
    // The pop-up's page as a configuration centre may name it: no suffix.
    const QByteArray start = "/offer";
    const QByteArray none;

    // Documents that run script, under any type.
    struct Variant
    {
        const char *name;
        Answer answer;
        bool live;
    };
    const QList<Variant> documents{
        {"svg document", ok("image/svg+xml", attackSvg), true},
        {"xhtml as application/xml", ok("application/xml", attackXhtml), true},
        {"xhtml as text/xml", ok("text/xml", attackXhtml), true},
        {"xhtml under another +xml type", ok("application/vnd.offer+xml", attackXhtml), false},
        {"multipart/x-mixed-replace", ok("multipart/x-mixed-replace; boundary=frontier", multipart({attackHtml, attackHtml})), true},
        {"html as text/plain", ok("text/plain", attackHtml), false},
        {"html without a type", ok(QByteArray(), attackHtml), true},
        {"html as a png", ok("image/png", attackHtml), false},
        {"html with nosniff", ok("application/octet-stream", attackHtml, {{"X-Content-Type-Options", "nosniff"}}), false},
        {"html as an attachment", ok("text/html", attackHtml, {{"Content-Disposition", "attachment; filename=offer.png"}}), false},
        {"html with an error status", [] { Answer a = ok("text/html", attackHtml); a.status = 500; return a; }(), true},
        {"gzip html", encoded(ok("text/html", attackHtml), true, false), true},
        {"gzip twice", encoded(ok("text/html", HttpFixture::gzip(attackHtml)), true, false), false},
        {"chunked html", encoded(ok("text/html", attackHtml), false, true), true},
        {"two content types", raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n"
                                  "Connection: close\r\n\r\n" + attackHtml), false},
        {"a 1xx answer first", raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                   "Connection: close\r\n\r\n" + attackHtml), true},
        {"content length longer than the body",
         raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
             + QByteArray::number(attackHtml.size() + 100) + "\r\nConnection: close\r\n\r\n" + attackHtml), false},
    };
    for (const Variant &document : documents) {
        QTest::newRow(QByteArray("page: ") + document.name)
            << ServedList{{start, document.answer}} << start << Outcome::Rejected << start << refusal(document.answer)
            << QStringList() << document.live;
        // The checked page's policy keeps the frame from loading at all; the frame alone costs
        // the page its bridge, with verification off too.
        QTest::newRow(QByteArray("sub-frame: ") + document.name)
            << ServedList{{start, ok("text/html", settlingPage({}, "<iframe src='/frame'></iframe>"))},
                          {"/frame", document.answer}}
            << start << Outcome::CutOff << none << QString() << QStringList() << false;
    }
    QTest::newRow("object document")
        << ServedList{{start, ok("text/html", settlingPage({}, "<object data='/obj' type='text/html'></object>"))},
                      {"/obj", ok("application/xml", attackXhtml)}}
        << start << Outcome::Settled << none << QString() << settled << false; // the policy allows no objects
    QTest::newRow("embed document")
        << ServedList{{start, ok("text/html", settlingPage({}, "<embed src='/emb' type='text/html'>"))},
                      {"/emb", ok("image/svg+xml", attackSvg)}}
        << start << Outcome::Settled << none << QString() << settled << false; // nor embeds
    const QByteArray xml = "<?xml version='1.0'?><?xml-stylesheet type='text/xsl' href='/offer.xsl'?><offer/>";
    QTest::newRow("signed xml, xslt that emits script")
        << ServedList{{"/pop.xml", ok("text/xml", testSigner().signContent(Style::Html, xml))},
                      {"/offer.xsl", ok("text/css",
                                        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                        "<xsl:template match='/'><html><body><script><![CDATA[" + attack
                                            + "]]></script></body></html></xsl:template></xsl:stylesheet>")}}
        << QByteArray("/pop.xml") << Outcome::Rejected << QByteArray("/offer.xsl") << noBlock << QStringList() << true;

    // Redirects and refreshes.
    QTest::newRow("301 to an unsigned svg")
        << ServedList{{start, redirect(301, "/evil.svg")}, {"/evil.svg", ok("image/svg+xml", attackSvg)}}
        << start << Outcome::Rejected << QByteArray("/evil.svg") << noBlock << QStringList() << true;
    QTest::newRow("302 to another origin")
        << ServedList{{start, redirect(302, "http://OTHER/evil.html")}, {"OTHER/evil.html", ok("text/html", attackHtml)}}
        << start << Outcome::Rejected << QByteArray("OTHER/evil.html") << noBlock << QStringList() << true;
    QTest::newRow("303 to an unsigned page without a suffix")
        << ServedList{{start, redirect(303, "/evil")}, {"/evil", ok("application/xml", attackXhtml)}}
        << start << Outcome::Rejected << QByteArray("/evil") << noBlock << QStringList() << true;
    QTest::newRow("307 to a data: page")
        << ServedList{{start, redirect(307, "data:text/html," + attackHtml.toPercentEncoding())}}
        << start << Outcome::Rejected << start << QStringLiteral("redirect outside http") << QStringList() << true;
    QTest::newRow("308 to a data: svg")
        << ServedList{{start, redirect(308, "data:image/svg+xml;base64," + attackSvg.toBase64())}}
        << start << Outcome::Rejected << start << QStringLiteral("redirect outside http") << QStringList() << true;
    QTest::newRow("301 chain to an unsigned page")
        << ServedList{{start, redirect(301, "/hop1")}, {"/hop1", redirect(301, "/hop2")},
                      {"/hop2", ok("image/svg+xml", attackSvg)}}
        << start << Outcome::Rejected << QByteArray("/hop2") << noBlock << QStringList() << true;
    QTest::newRow("empty page with a Refresh header")
        << ServedList{{start, ok("text/html", QByteArray(), {{"Refresh", "0;url=/evil"}})},
                      {"/evil", ok("image/svg+xml", attackSvg)}}
        << start << Outcome::Rejected << start << noBlock << QStringList() << true;
    QTest::newRow("signed page with a Refresh header")
        << ServedList{{start, ok("text/html", settlingPage(), {{"Refresh", "0;url=/evil"}})},
                      {"/evil", ok("image/svg+xml", attackSvg)}}
        << start << Outcome::Settled << none << QString() << settled << true;
    QTest::newRow("signed page's meta refresh to an unsigned page")
        << ServedList{{start, ok("text/html", settlingPage("<meta http-equiv='refresh' content='0;url=/evil'>"))},
                      {"/evil", ok("image/svg+xml", attackSvg)}}
        << start << Outcome::Rejected << QByteArray("/evil") << noBlock << QStringList() << true;

    // Scripts under any type, at any path.
    const QList<Variant> scripts{
        {"text/plain", ok("text/plain", attack), true},
        {"application/octet-stream", ok("application/octet-stream", attack), true},
        {"image/gif", ok("image/gif", "GIF89a=1;" + attack), true}, // named for its first bytes
        {"text/css", ok("text/css", attack), true},
        {"application/json", ok("application/json", attack), true},
        {"text/xml", ok("text/xml", attack), true},
        {"image/svg+xml", ok("image/svg+xml", attack), true},
        {"no type", ok(QByteArray(), attack), true},
        {"error status", [] { Answer a = ok("text/javascript", attack); a.status = 404; return a; }(), false},
        {"two content types", raw("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Type: text/javascript\r\n"
                                  "Connection: close\r\n\r\n" + attack), true},
    };
    for (const Variant &script : scripts) {
        QTest::newRow(QByteArray("script as ") + script.name)
            << pageWithScript(script.answer) << start << Outcome::Rejected << QByteArray("/s")
            << (script.answer.body.startsWith("GIF89a") ? QStringLiteral("unsigned image (GIF): pin it in its page")
                                                        : refusal(script.answer))
            << QStringList() << script.live;
    }
    QTest::newRow("script named .js redirected to text/plain")
        << (pageWithScript(redirect(302, "/x.txt"), "/app.js") << Served{"/x.txt", ok("text/plain", attack)})
        << start << Outcome::Rejected << QByteArray("/x.txt") << noBlock << QStringList() << true;
    QTest::newRow("script redirected to data:")
        << pageWithScript(redirect(302, "data:text/javascript," + attack.toPercentEncoding()), "/app.js")
        << start << Outcome::Rejected << QByteArray("/app.js") << QStringLiteral("redirect outside http") << QStringList() << true;
    // Signed files with bytes of the attacker's after the signature.
    QTest::newRow("signed page with a script after its block")
        << ServedList{{start, ok("text/html", settlingPage() + "<script>" + attack + "</script>")}}
        << start << Outcome::Rejected << start << QStringLiteral("bytes after the signature block") << QStringList() << true;
    QTest::newRow("signed script with code after its signature line")
        << pageWithScript(ok("text/javascript", signedScript() + "[]+(![]+[])[+!+[]]")) << start << Outcome::Rejected
        << QByteArray("/s") << QStringLiteral("bytes after the signature block")
        << QStringList() << false;
    // The engine's memory cache and the disk cache hold a passive response under its URL.
    QTest::newRow("script at the URL of a style sheet")
        << ServedList{{start, ok("text/html", settlingPage("<link rel='stylesheet' href='/x'>",
                                                           "<script src='/x'></script>"))},
                      {"/x", ok("text/css", attack)}}
        << start << Outcome::Rejected << QByteArray("/x") << noBlock << QStringList() << true;
    // An empty answer has nothing to run; an error page with a body is checked like any other.
    QTest::newRow("empty script")
        << pageWithScript(ok("text/javascript", QByteArray())) << start << Outcome::Settled << none << QString()
        << settled << false;
    QTest::newRow("script that cannot be fetched")
        << pageWithScript(status(404)) << start << Outcome::Settled << none << QString() << settled << false;
    Answer missingWithBody = ok("text/javascript", attack);
    missingWithBody.status = 404;
    QTest::newRow("script whose error page is code")
        << pageWithScript(missingWithBody) << start << Outcome::Rejected << QByteArray("/s") << refusal(missingWithBody)
        << QStringList() << false;
    // The policy names the page's own origin for scripts: an https script is not even asked for.
    QTest::newRow("https script")
        << pageWithScript(Answer(), "https://127.0.0.1:8443/app.js") << start << Outcome::Settled << none
        << QString() << settled << false;
    QTest::newRow("fetched data that a signed page runs")
        << ServedList{{start, ok("text/html", settlingPage({}, "<script>var r = new XMLHttpRequest();"
                                                                 " r.onload = function () { eval(r.responseText); };"
                                                                 " r.open('GET', '/data'); r.send();</script>"))},
                      {"/data", ok("application/json", attack)}}
        << start << Outcome::Rejected << QByteArray("/data") << noBlock << QStringList() << true;
    // A PNG that is neither pinned nor signed is refused like anything else, though it runs as
    // no script.
    QTest::newRow("png with a script behind it")
        << pageWithScript(ok("text/javascript", HttpFixture::pixel() + "\n;" + attack)) << start << Outcome::Rejected
        << QByteArray("/s") << QStringLiteral("unsigned image (PNG): pin it in its page") << QStringList() << false;
    // (the codec writes a byte order mark first, which is left out)
    QTest::newRow("png with a utf-16 script behind it")
        << pageWithScript(ok("text/javascript; charset=utf-16be",
                             HttpFixture::pixel()
                                 + QTextCodec::codecForName("UTF-16BE")->fromUnicode(QString::fromLatin1(";" + attack)).mid(2)))
        << start << Outcome::Rejected << QByteArray("/s") << QStringLiteral("unsigned image (PNG): pin it in its page")
        << QStringList() << false;
    // Only the first eight bytes of a PNG: the UTF-16 script starts right after them.
    QTest::newRow("png signature with a utf-16 script behind it")
        << pageWithScript(ok("text/javascript; charset=utf-16be",
                             HttpFixture::pixel().left(8)
                                 + QTextCodec::codecForName("UTF-16BE")->fromUnicode(QString::fromLatin1("=0;" + attack)).mid(2)))
        << start << Outcome::Rejected << QByteArray("/s")
        << "unsigned image (PNG): pin it in its page" << QStringList() << true;
    // Bytes that the answer does not claim are not read.
    const QByteArray page = settlingPage();
    QTest::newRow("content length shorter than the body")
        << ServedList{{start, raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                                  + QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page
                                  + "<script>" + attack + "</script>")}}
        << start << Outcome::Settled << none << QString() << settled << false;
    QTest::newRow("Link header preloading a script")
        << ServedList{{start, ok("text/html", page, {{"Link", "</evil.js>; rel=preload; as=script"}})},
                      {"/evil.js", ok("text/javascript", attack)}}
        << start << Outcome::Settled << none << QString() << settled << false;

    // What an author puts into a page by mistake: the reason says what the file is, not what
    // the script format finds among its bytes (a "//" followed by other bytes).
    QTest::newRow("mistake: a web font")
        << ServedList{{start, ok("text/html", settlingPage("<style>@font-face { font-family: Brand; src: url(/brand.woff2); }"
                                                           " p { font-family: Brand; }</style>"))},
                      {"/brand.woff2", ok("font/woff2", QByteArray("wOF2\x00\x01\x00\x00 http://fonts//x\x01\x02", 27))}}
        << start << Outcome::Rejected << QByteArray("/brand.woff2")
        << "unsigned font (WOFF2): pin it in its page"
        << QStringList() << false;
    QTest::newRow("mistake: a JPEG image")
        << ServedList{{start, ok("text/html", settlingPage({}, "<img src='/photo.jpg'>"))},
                      {"/photo.jpg", ok("image/jpeg", QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF//\x00", 13))}}
        << start << Outcome::Rejected << QByteArray("/photo.jpg")
        << "unsigned image (JPEG): pin it in its page" << QStringList() << false;
    QTest::newRow("mistake: fetched JSON")
        << ServedList{{start, ok("text/html", settlingPage({}, "<script>var r = new XMLHttpRequest();"
                                                               " r.open('GET', '/offers.json'); r.send();</script>"))},
                      {"/offers.json", ok("application/json", R"({"link": "http://example.test/offer"})")}}
        << start << Outcome::Rejected << QByteArray("/offers.json")
        << "unsigned data (JSON): pin it in its page, or end it with a script signature block"
        << QStringList() << false;

    // Controls: signed files still run.
    QTest::newRow("control: signed page and script")
        << pageWithScript(ok("text/javascript", signedScript())) << start << Outcome::Settled << none << QString()
        << scriptRan << false;
    QTest::newRow("control: redirects between signed files")
        << ServedList{{start, redirect(301, "/moved.html")},
                      {"/moved.html", ok("text/html", settlingPage("<script src='/old.js'></script>"))},
                      {"/old.js", redirect(302, "http://OTHER/app.js")},
                      {"OTHER/app.js", ok("application/octet-stream", signedScript())}}
        << start << Outcome::Settled << none << QString() << scriptRan << false;
    for (const auto &encoding : QList<QPair<const char *, QPair<bool, bool>>>{
             {"gzip", {true, false}}, {"chunked", {false, true}}, {"gzip and chunked", {true, true}}}) {
        const bool gzip = encoding.second.first;
        const bool chunked = encoding.second.second;
        QTest::newRow(QByteArray("control: ") + encoding.first)
            << ServedList{{start, encoded(ok("text/html", settlingPage("<script src='/s'></script>")), gzip, chunked)},
                          {"/s", encoded(ok("text/javascript", signedScript(30000)), gzip, chunked)}}
            << start << Outcome::Settled << none << QString() << scriptRan << false;
    }
    // The held reply is read in pieces of the web view's and QIODevice's buffer sizes.
    for (const int size : {0, 16383, 16384, 16385, 20480, 1 << 20}) {
        const QByteArray body = signedScript(size);
        QVERIFY(size == 0 || body.size() == size);
        QTest::newRow(qPrintable(QStringLiteral("control: signed script of %1 bytes").arg(body.size())))
            << pageWithScript(ok("text/javascript", body)) << start << Outcome::Settled << none << QString()
            << scriptRan << false;
    }
    const QByteArray styleSheet = "p { color: red; background: url(/bg) }";
    const QByteArray pins = pagepins::declaration({{"/style", pagepins::digestOf(styleSheet)},
                                                   {"/logo", pagepins::digestOf(HttpFixture::pixel())},
                                                   {"/bg", pagepins::digestOf(HttpFixture::pixel())}});
    QTest::newRow("control: pinned style sheet and images")
        << ServedList{{start, ok("text/html", settlingPage("<link rel='stylesheet' href='/style'>", "<img src='/logo'>" + pins))},
                      {"/style", ok("text/plain", styleSheet)},
                      {"/logo", ok("image/gif", HttpFixture::pixel())},
                      {"/bg", ok(QByteArray(), HttpFixture::pixel())}}
        << start << Outcome::Settled << none << QString() << settled << false;

    // What changes the page without running code: each must be pinned.
    QTest::newRow("unpinned style sheet")
        << ServedList{{start, ok("text/html", settlingPage("<link rel='stylesheet' href='/style'>"))},
                      {"/style", ok("text/css", styleSheet)}}
        << start << Outcome::Rejected << QByteArray("/style")
        << QStringLiteral("no signature block; closed: unpinned, unsigned style sheet") << QStringList() << false;
    QTest::newRow("pinned style sheet, other bytes")
        << ServedList{{start, ok("text/html", settlingPage("<link rel='stylesheet' href='/style'>", pins))},
                      {"/style", ok("text/css", "p { display: none }")}}
        << start << Outcome::Rejected << QByteArray("/style") << QStringLiteral("digest ") << QStringList() << false;
    QTest::newRow("pinned style sheet's image, other bytes")
        << ServedList{{start, ok("text/html", settlingPage("<link rel='stylesheet' href='/style'>", pins))},
                      {"/style", ok("text/css", styleSheet)},
                      {"/bg", ok("image/png", HttpFixture::gzip(HttpFixture::pixel()))}}
        << start << Outcome::Rejected << QByteArray("/bg") << QStringLiteral("digest ") << QStringList() << false;
    QTest::newRow("unpinned png image")
        << ServedList{{start, ok("text/html", settlingPage({}, "<img src='/logo'>"))},
                      {"/logo", ok("image/png", HttpFixture::pixel())}}
        << start << Outcome::Rejected << QByteArray("/logo")
        << QStringLiteral("unsigned image (PNG): pin it in its page; closed: unpinned, unsigned resource")
        << QStringList() << false;

    // Data the signed page's own logic acts on: what it is handed reaches the bridge.
    const auto dataPage = [](const QByteArray &fetch) {
        return settlingPage({}, "<script>function use(text) { kpivra.call('writeLog', {info: escape(text)}); }" + fetch
                                    + "</script>");
    };
    const QByteArray xhr = "var r = new XMLHttpRequest(); r.onload = function () { use(r.responseText); };"
                           " r.open('GET', '/data'); r.send();";
    const QByteArray stream = "var e = new EventSource('/data'); e.onmessage = function (m) { use(m.data); e.close(); };";
    const QByteArray pwned = "PWNED by the network";
    for (const bool pngPrefix : {false, true}) {
        const QByteArray prefix = pngPrefix ? HttpFixture::pixel().left(16) : QByteArray();
        const QByteArray suffix = pngPrefix ? " behind a png signature" : "";
        const QString reason = pngPrefix ? QStringLiteral("unsigned image (PNG): pin it in its page") : noBlock;
        QTest::newRow("XMLHttpRequest data" + suffix)
            << ServedList{{start, ok("text/html", dataPage(xhr))}, {"/data", ok("application/json", prefix + pwned)}}
            << start << Outcome::Rejected << QByteArray("/data") << reason << QStringList() << true;
        QTest::newRow("EventSource stream" + suffix)
            << ServedList{{start, ok("text/html", dataPage(stream))},
                          {"/data", ok("text/event-stream", prefix + "\n\ndata: " + pwned + "\n\n")}}
            << start << Outcome::Rejected << QByteArray("/data") << reason << QStringList() << true;
    }
    // Beside the network access manager: the policy keeps it from connecting at all.
    QTest::newRow("WebSocket")
        << ServedList{{start, ok("text/html", dataPage("try { new WebSocket('ws://' + location.host + '/trace/pwned'); } catch (e) {}"))}}
        << start << Outcome::Settled << none << QString() << settled << false;

    // Signed material of another page: only its pin binds a script to its page.
    const QByteArray ownScript = signedScript();
    const QByteArray otherPagesScript = testSigner().signContent(Style::Script, attack);
    const QByteArray pinnedScript = pagepins::declaration({{"/app.js", pagepins::digestOf(ownScript)}});
    QTest::newRow("control: pinned script")
        << ServedList{{start, ok("text/html", settlingPage("<script src='/app.js'></script>", pinnedScript))},
                      {"/app.js", ok("text/javascript", ownScript)}}
        << start << Outcome::Settled << none << QString() << scriptRan << false;
    const QByteArray plainScript = "kpivra.call('writeLog', {info: 'script ran'});";
    QTest::newRow("control: pinned script without a signature block")
        << ServedList{{start, ok("text/html", settlingPage("<script src='/plain.js'></script>",
                                                           pagepins::declaration({{"/plain.js", pagepins::digestOf(plainScript)}})))},
                      {"/plain.js", ok("text/javascript", plainScript)}}
        << start << Outcome::Settled << none << QString() << scriptRan << false;
    QTest::newRow("another page's signed script at a pinned URL")
        << ServedList{{start, ok("text/html", settlingPage("<script src='/app.js'></script>", pinnedScript))},
                      {"/app.js", ok("text/javascript", otherPagesScript)}}
        << start << Outcome::Rejected << QByteArray("/app.js") << QStringLiteral("digest ") << QStringList() << true;
    QTest::newRow("another page's signed script through a redirect")
        << ServedList{{start, ok("text/html", settlingPage("<script src='/app.js'></script>", pinnedScript))},
                      {"/app.js", redirect(302, "/other.js")},
                      {"/other.js", ok("text/javascript", otherPagesScript)}}
        << start << Outcome::Rejected << QByteArray("/other.js") << QStringLiteral("digest ") << QStringList() << true;
}

void TestHostileServer::attacks()
{
    QFETCH(ServedList, served);
    QFETCH(QByteArray, start);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, rejected);
    QFETCH(QString, reason);
    QFETCH(QStringList, logged);

    serve(served);
    const std::unique_ptr<Run> run = open(start);
    expect(*run, outcome, rejected, reason, logged, served);
}

// With verification off, the same answers: the attacks that run show that the rows above test
// something, the others that only the check has to refuse them.
void TestHostileServer::attacksRunUnchecked()
{
    QFETCH(ServedList, served);
    QFETCH(QByteArray, start);
    QFETCH(bool, live);

    writeSettings({{QStringLiteral("enableVerify"), 0}});
    newController();
    LogStream::setLogEnabled(true);
    serve(served);
    const std::unique_ptr<Run> run = open(start);
    const auto ran = [this] { return !records(m_host.logFile()).filter(QStringLiteral("PWNED")).isEmpty(); };
    if (live) {
        // A loaded machine may take a while over a chain of loads; what counts is that it runs.
        QTRY_VERIFY_WITH_TIMEOUT(ran(), 20000);
    } else {
        // Whatever the page loads has run once it has loaded.
        QTRY_VERIFY(!events(m_host.eventFile()).filter(QStringLiteral("ktovi_pivra_loadfinished")).isEmpty());
        QVERIFY(!ran());
    }
    delete run->dialog;
}

// What the pop-up paints, at a fixed viewport size: the whole page as the user would see it.
QImage TestHostileServer::painted(const Run &run) const
{
    auto *view = qobject_cast<QWebView *>(run.dialog->browserWidget()->webViewContainer()->webView());
    if (!view)
        return QImage();
    QWebPage *page = view->page();
    page->setViewportSize(QSize(240, 120));
    QImage image(240, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    page->mainFrame()->render(&painter);
    return image;
}

// Unsigned bytes that would change what a signed card shows without running any code: with
// checking on the pop-up closes before anything of them is painted; with it off, what is
// painted differs from the signed page's own picture, so the attack is real.
void TestHostileServer::defacement_data()
{
    QTest::addColumn<ServedList>("attack"); // served over the genuine site
    QTest::addColumn<bool>("verify");

    const ServedList styleSheet{{"/card.css", ok("text/css", "#offer { display: none } body { background: #0a0 }"
                                                               " body:after { content: 'Install the update'; }")}};
    const ServedList image{{"/logo.png", ok("image/png", pngOf(Qt::red))}};
    for (const bool verify : {true, false}) {
        const char *mode = verify ? "checking on" : "checking off";
        QTest::addRow("control, %s", mode) << ServedList() << verify;
        QTest::addRow("style sheet replaced, %s", mode) << styleSheet << verify;
        QTest::addRow("image replaced, %s", mode) << image << verify;
    }
}

void TestHostileServer::defacement()
{
    QFETCH(ServedList, attack);
    QFETCH(bool, verify);

    const QByteArray logoPng = pngOf(Qt::blue);
    const QByteArray css = "body { margin: 0; background: #fff } #offer { color: #000; font-size: 20px }";
    const QByteArray pins = pagepins::declaration({{"/card.css", pagepins::digestOf(css)}, {"/logo.png", pagepins::digestOf(logoPng)}});
    const ServedList genuine{
        {"/card", ok("text/html", settlingPage("<link rel='stylesheet' href='/card.css'>",
                                               "<p id='offer'>Your card</p><img src='/logo.png'>" + pins))},
        {"/card.css", ok("text/css", css)},
        {"/logo.png", ok("image/png", logoPng)}};
    const QString settled = QStringLiteral("KPivraJsApi::writeLog settled ");

    // The signed page's own picture, checked.
    serve(genuine);
    QImage reference;
    {
        const std::unique_ptr<Run> run = open("/card");
        QTRY_VERIFY(records(m_host.logFile()).contains(settled));
        reference = painted(*run);
        delete run->dialog;
    }
    QVERIFY(!reference.isNull());

    removeController();
    m_host.reset();
    writeSettings({{QStringLiteral("enableVerify"), verify ? 1 : 0}});
    newController();
    LogStream::setLogEnabled(true);
    QWebSettings::clearMemoryCaches();
    QDir(cacheDirectory()).removeRecursively();
    serve(attack);
    const std::unique_ptr<Run> run = open("/card");
    if (verify && !attack.isEmpty()) {
        QTRY_VERIFY(run->dialog.isNull());
        QVERIFY(!run->shown);
        return;
    }
    QTRY_VERIFY(records(m_host.logFile()).contains(settled));
    const QImage shown = painted(*run);
    delete run->dialog;
    QCOMPARE(shown == reference, attack.isEmpty());
}

// The settings that weaken a check, against an unsigned page: only an explicit value beside
// the access code lets it through.
void TestHostileServer::weakeningSpellings_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("pageRuns");    // the unsigned page's code runs
    QTest::addColumn<bool>("reachesBridge"); // and its call reaches the bridge

    const QString verify = QStringLiteral("enableVerify");
    const QString offScreen = QStringLiteral("webviewosr_enable");
    QTest::newRow("enableVerify 0") << QVariantMap{{verify, 0}} << true << true;
    QTest::newRow("enableVerify \"off\"") << QVariantMap{{verify, QStringLiteral("off")}} << true << true;
    for (const QVariant &value : {QVariant(2), QVariant(-1), QVariant(QStringLiteral("no")), QVariant(QString()),
                                  QVariant(QStringLiteral("true")), QVariant(QStringLiteral("0 "))}) {
        QTest::addRow("enableVerify \"%s\"", qPrintable(value.toString())) << QVariantMap{{verify, value}} << false << false;
    }
    // Allowed, the off-screen browser loads through the plug-in's checks.
    QTest::newRow("webviewosr_enable true") << QVariantMap{{offScreen, true}} << false << false;
    QTest::newRow("webviewosr_enable \"yes\"") << QVariantMap{{offScreen, QStringLiteral("yes")}} << false << false;
    QTest::newRow("webviewosr_enable 2") << QVariantMap{{offScreen, 2}} << false << false;
}

void TestHostileServer::weakeningSpellings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, pageRuns);
    QFETCH(bool, reachesBridge);

    removeController();
    writeSettings(settings);
    newController();
    LogStream::setLogEnabled(true);
    serve({{"/offer", ok("text/html", attackHtml)}});
    auto run = std::make_unique<Run>();
    run->dialog = m_host.openDialog(urlOf("/offer"), true);
    const auto ran = [this] { return m_server->targets().contains("/trace/pwned"); };
    if (pageRuns) {
        QTRY_VERIFY(ran());
    } else {
        QTRY_VERIFY(run->dialog.isNull());
        QVERIFY(!ran());
    }
    QCoreApplication::sendPostedEvents();
    QTRY_COMPARE(!records(m_host.logFile()).filter(QStringLiteral("PWNED")).isEmpty(), reachesBridge);
    delete run->dialog;
}

// The off-screen browser gets its bridge only while its loads pass the plug-in's checks: a host
// whose off-screen browser cannot route them gets the Qt WebKit browser instead, with a line in
// its log. With checking off the unsigned page reaches the bridge there, as it would anywhere.
void TestHostileServer::offScreenBrowser_data()
{
    QTest::addColumn<bool>("routable"); // the host's off-screen browser takes the plug-in's network access
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("signedPage");
    QTest::addColumn<bool>("expectOffScreen");
    QTest::addColumn<bool>("expectBridge"); // the page's call reaches the bridge
    QTest::addColumn<bool>("replacesPage"); // the host gives its browser's view a page of its own

    for (const bool routable : {true, false}) {
        const char *host = routable ? "routing host" : "host that cannot route";
        QTest::addRow("%s, signed page", host) << routable << true << true << routable << true << false;
        QTest::addRow("%s, unsigned page", host) << routable << true << false << routable << false << false;
        QTest::addRow("%s, unsigned page, checking off", host) << routable << false << false << routable << true << false;
    }
    // The routed page gone, the page loads past the checks: the pop-up closes unshown. A Qt
    // WebKit browser's new page still gets the checks.
    QTest::newRow("routing host that replaces the routed page, signed page") << true << true << true << true << false << true;
    QTest::newRow("host that cannot route, replacing the page, signed page") << false << true << true << false << true << true;
}

void TestHostileServer::offScreenBrowser()
{
    QFETCH(bool, routable);
    QFETCH(bool, verify);
    QFETCH(bool, signedPage);
    QFETCH(bool, expectOffScreen);
    QFETCH(bool, expectBridge);
    QFETCH(bool, replacesPage);

    removeController();
    writeSettings({{QStringLiteral("webviewosr_enable"), true}, {QStringLiteral("enableVerify"), verify ? 1 : 0}});
    newController();
    LogStream::setLogEnabled(true);
    ShellApplication::instance()->setProperty("offScreenLoadsRoutable", routable);
    const auto restore = qScopeGuard([] { ShellApplication::instance()->setProperty("offScreenLoadsRoutable", QVariant()); });
    // Before the plug-in hears of the page's interface, the host swaps the view's page (the
    // one the hook returned goes with it).
    QMetaObject::Connection replacing;
    if (replacesPage) {
        replacing = connect(ShellApplication::instance(), &ShellApplication::browserWidgetCreated, this,
                            [](ShellBrowserWidget *browser) {
                                connect(browser, &ShellBrowserWidget::creatingApi, browser, [browser] {
                                    auto *view = browser->findChild<QWebView *>();
                                    view->setPage(new QWebPage(view));
                                });
                            });
    }
    const auto stopReplacing = qScopeGuard([&] { disconnect(replacing); });
    serve({{"/offer", ok("text/html", signedPage ? settlingPage() : attackHtml)}});
    auto run = std::make_unique<Run>();
    run->dialog = m_host.openDialog(urlOf("/offer"), true);
    run->dialog->installEventFilter(new ShowWatcher(&run->shown, run->dialog));
    // What a host does once the page is ready; only a checked page gets shown.
    if (run->dialog)
        QTimer::singleShot(500, run->dialog, [dialog = run->dialog] { dialog->setVisible(true); });
    const QString fallBack = QStringLiteral("the host's off-screen browser cannot route its loads through the plug-in's "
                                            "checks: initWebview with Custom type instead");
    const QString called = signedPage ? QStringLiteral("settled") : QStringLiteral("PWNED");
    const auto reached = [&] { return !records(m_host.logFile()).filter(called).isEmpty(); };
    if (expectBridge) {
        QTRY_VERIFY(reached());
        QVERIFY(run->dialog);
        QCOMPARE(run->dialog->browserWidget()->browserType(),
                 expectOffScreen ? ShellBrowserType::CustomOsr : ShellBrowserType::Custom);
        delete run->dialog;
    } else {
        QTRY_VERIFY(run->dialog.isNull());
        QVERIFY(!reached());
        QVERIFY(!run->shown);
    }
    QCOMPARE(records(m_host.logFile()).contains(fallBack), !routable);
}

void TestHostileServer::plantedCacheEntries_data()
{
    QTest::addColumn<QByteArray>("planted");    // the cached target
    QTest::addColumn<QByteArray>("contentType"); // what the entry says it holds
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");

    QTest::newRow("script entry whose type was rewritten") << QByteArray("/lib") << QByteArray("text/plain") << attack
                                                          << QStringLiteral("no signature block");
    QTest::newRow("script entry named .js") << QByteArray("/app.js") << QByteArray("text/javascript") << attack
                                            << QStringLiteral("no signature block");
    QTest::newRow("page entry as an image") << QByteArray("/offer") << QByteArray("image/png") << attackHtml
                                            << QStringLiteral("no signature block");
    QTest::newRow("signed page entry with a script appended")
        << QByteArray("/offer") << QByteArray("text/html") << settlingPage() + "<script>" + attack + "</script>"
        << QStringLiteral("bytes after the signature block");
}

// What the disk cache holds is checked as if the network had just sent it.
void TestHostileServer::plantedCacheEntries()
{
    QFETCH(QByteArray, planted);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);

    const QByteArray script = planted == "/offer" ? QByteArray("/app.js") : planted;
    serve(pageWithScript(ok("text/javascript", signedScript()), script));
    {
        QNetworkDiskCache cache;
        cache.setCacheDirectory(cacheDirectory());
        QNetworkCacheMetaData meta;
        meta.setUrl(urlOf(planted));
        meta.setRawHeaders({{"Content-Type", contentType}, {"Cache-Control", "max-age=600"}});
        meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        meta.setLastModified(QDateTime::currentDateTimeUtc().addDays(-1));
        meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200}});
        QIODevice *device = cache.prepare(meta);
        QVERIFY(device);
        device->write(body);
        cache.insert(device);
    }

    const std::unique_ptr<Run> run = open("/offer");
    expect(*run, Outcome::Rejected, planted, reason, {}, {});
    // Taken from the cache, not from the server.
    QVERIFY(!m_server->targets().contains(planted));
}

void TestHostileServer::revalidation_data()
{
    QTest::addColumn<QByteArray>("answer"); // to the second, conditional request
    QTest::addColumn<Outcome>("outcome");

    const QByteArray evil = attackHtml;
    QTest::newRow("304 with a new body")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\nContent-Type: text/html\r\nContent-Length: "
                      + QByteArray::number(evil.size()) + "\r\nConnection: close\r\n\r\n" + evil)
        << Outcome::Settled;
    QTest::newRow("304 that changes the type")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\nContent-Type: image/svg+xml\r\n"
                      "Connection: close\r\n\r\n")
        << Outcome::Settled;
    QTest::newRow("200 with a new unsigned body")
        << QByteArray("HTTP/1.1 200 OK\r\nETag: \"2\"\r\nContent-Type: text/html\r\nContent-Length: "
                      + QByteArray::number(evil.size()) + "\r\nConnection: close\r\n\r\n" + evil)
        << Outcome::Rejected;
}

// A cached signed page that must be revalidated: whatever answers the revalidation, only signed
// bytes run.
void TestHostileServer::revalidation()
{
    QFETCH(QByteArray, answer);
    QFETCH(Outcome, outcome);

    serve({{"/offer", ok("text/html", settlingPage(), {{"Cache-Control", "no-cache"}, {"ETag", "\"1\""}})}});
    {
        const std::unique_ptr<Run> first = open("/offer");
        expect(*first, Outcome::Settled, QByteArray(), QString(), {QStringLiteral("settled")}, {});
    }
    QNetworkDiskCache cache;
    cache.setCacheDirectory(cacheDirectory());
    QVERIFY(cache.metaData(urlOf("/offer")).isValid()); // what the revalidation is about
    QFile(m_host.logFile()).remove();
    serve({{"/offer", raw(answer)}});
    const int before = m_server->targets().size();
    const std::unique_ptr<Run> second = open("/offer");
    expect(*second, outcome, "/offer", QStringLiteral("no signature block"),
           outcome == Outcome::Settled ? QStringList{QStringLiteral("settled")} : QStringList(), {});
    QCOMPARE(m_server->targets().mid(before).value(0), QByteArray("/offer"));
}

void TestHostileServer::engineCache_data()
{
    QTest::addColumn<FirstLoad>("firstLoad");
    QTest::addColumn<ServedList>("first");   // what is loaded first, from its first target
    QTest::addColumn<ServedList>("second");  // what the second pop-up loads, from /offer
    QTest::addColumn<Outcome>("outcome");    // of the second pop-up
    QTest::addColumn<QByteArray>("rejected");

    const QByteArray unchecked =
        "document.title = 'unchecked'; if (window.kpivra) kpivra.call('writeLog', {info: 'unchecked ran'});";
    const ServedList signedPage{{"/offer", ok("text/html", settlingPage())}};
    QTest::newRow("the same signed page again")
        << FirstLoad::CheckedPopUp << signedPage << signedPage << Outcome::Settled << QByteArray();
    const ServedList uncheckedPage{{"/offer", ok("text/html", "<html><body><script>" + unchecked + "</script></body></html>")}};
    QTest::newRow("a page that was shown unchecked")
        << FirstLoad::UncheckedPopUp << uncheckedPage << uncheckedPage << Outcome::Rejected << QByteArray("/offer");
    const ServedList scriptPage{{"/first", ok("text/html", "<html><body><script src='/s'></script></body></html>")},
                                {"/s", ok("text/javascript", unchecked)}};
    const ServedList pageWithScript{{"/offer", ok("text/html", settlingPage("<script src='/s'></script>"))}};
    QTest::newRow("a script that ran unchecked")
        << FirstLoad::UncheckedPopUp << scriptPage << pageWithScript << Outcome::Rejected << QByteArray("/s");
    QTest::newRow("a script of a page the host still shows")
        << FirstLoad::HostBrowser << scriptPage << pageWithScript << Outcome::Rejected << QByteArray("/s");
    QTest::newRow("the page the host still shows")
        << FirstLoad::HostBrowser << uncheckedPage << uncheckedPage << Outcome::Rejected << QByteArray("/offer");
}

// The engine keeps what its pages loaded in a memory cache that all its pages share, checked or
// not, and the host may keep that cache on: a pop-up takes nothing from there that its own
// checks did not pass.
void TestHostileServer::engineCache()
{
    QFETCH(FirstLoad, firstLoad);
    QFETCH(ServedList, first);
    QFETCH(ServedList, second);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, rejected);

    QWebSettings::setObjectCacheCapacities(0, 8 << 20, 16 << 20);
    if (firstLoad == FirstLoad::UncheckedPopUp) {
        writeSettings({{QStringLiteral("enableVerify"), 0}});
        newController();
        LogStream::setLogEnabled(true);
    }
    serve(first);
    QWebView hostBrowser;
    if (firstLoad == FirstLoad::HostBrowser) {
        hostBrowser.load(urlOf(first.first().target));
        QTRY_COMPARE(hostBrowser.title(), QStringLiteral("unchecked"));
    } else {
        const std::unique_ptr<Run> run = open(first.first().target);
        const bool checked = firstLoad == FirstLoad::CheckedPopUp;
        const QString ran = QStringLiteral("KPivraJsApi::writeLog %1 ").arg(checked ? "settled" : "unchecked ran");
        QTRY_VERIFY(records(m_host.logFile()).contains(ran));
        delete run->dialog;
    }
    // The second pop-up checks everything, as init() set it up.
    removeController();
    m_host.reset();
    writeSettings({});
    newController();
    LogStream::setLogEnabled(true);
    serve(second);
    const std::unique_ptr<Run> run = open("/offer");
    expect(*run, outcome, rejected, QStringLiteral("no signature block"),
           outcome == Outcome::Settled ? QStringList{QStringLiteral("settled")} : QStringList(), second);
    QVERIFY(records(m_host.logFile()).filter(QStringLiteral("unchecked ran")).isEmpty());
}

KPIVRA_SHELL_TEST_MAIN(TestHostileServer)
#include "tst_hostileserver.moc"
