#include "httpfixture.h"
#include "shelltestmain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QWebFrame>
#include <QWebPage>
#include <QtTest>

// What Qt WebKit tells a network access manager about the requests of a page. The plug-in
// decides from these requests which responses are checked and how (KPivraRequestHandler::
// checkFor); when the engine changes, these rows fail first.

namespace {

struct Seen
{
    QString url;
    QByteArray accept;
    QPointer<QObject> origin;
    QList<int> attributes; // attributes the engine set on the request
};

// Passes every request on, noting what came with it.
class RecordingManager : public QNetworkAccessManager
{
public:
    QList<Seen> seen;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        Seen entry;
        entry.url = request.url().toString();
        entry.accept = request.rawHeader("Accept");
        entry.origin = request.originatingObject();
        for (int attribute = 0; attribute <= QNetworkRequest::User + 100; ++attribute) {
            if (request.attribute(QNetworkRequest::Attribute(attribute)).isValid())
                entry.attributes.append(attribute);
        }
        seen.append(entry);
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    }
};

} // namespace

class TestWebKitRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void localSchemesBypassTheManager();
    void svgAsImageRunsNoScript();
    void fetchersBesideTheManager_data();
    void fetchersBesideTheManager();

private:
    QList<Seen> seenFor(const QByteArray &target) const;

    HttpFixture m_server;
    RecordingManager m_manager;
    QWebPage m_page;
};

// One page that makes every kind of request the engine knows, loaded once.
void TestWebKitRequests::initTestCase()
{
    QVERIFY(m_server.listen());
    const QByteArray page =
        "<html><head><title>probe</title>"
        "<link rel='stylesheet' href='/style.css'>"
        "<link rel='icon' href='/icon.png'>"
        "<script src='/script.js'></script>"
        "<style>@font-face { font-family: F; src: url(/font.ttf); } p { font-family: F; }</style>"
        "</head><body><p>text</p>"
        "<img src='/image.png'>"
        "<img src='/redirect.png'>"
        "<img src='/image.svg'>"
        "<iframe src='/frame.html'></iframe>"
        "<object data='/object.html' type='text/html'></object>"
        "<embed src='/embed.html' type='text/html'>"
        "<iframe src='/doc.xml'></iframe>"
        "<iframe src='/document.svg'></iframe>"
        "<iframe src='data:text/html,<p>data</p>'></iframe>"
        "<iframe src='about:blank'></iframe>"
        "<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>"
        "<video src='/video.webm' autoplay></video>"
        "<script>var x = new XMLHttpRequest(); x.open('GET', '/xhr.json'); x.send();"
        "new Image().src = URL.createObjectURL(new Blob(['x']));</script>"
        "<script src='/redirect.js'></script>"
        "<script>window.onload = function () { document.title = 'loaded'; };</script>"
        "</body></html>";
    m_server.setContent("/probe.html", "text/html", page);
    m_server.setContent("/style.css", "text/css", "p { color: red }");
    m_server.setContent("/script.js", "text/javascript", "var s = 1;");
    m_server.setContent("/frame.html", "text/html", "<p>frame</p>");
    m_server.setContent("/object.html", "text/html", "<p>object</p>");
    m_server.setContent("/embed.html", "text/html", "<p>embed</p>");
    m_server.setContent("/doc.xml", "text/xml",
                        "<?xml version='1.0'?><?xml-stylesheet type='text/xsl' href='/style.xsl'?><doc/>");
    m_server.setContent("/style.xsl", "text/xsl",
                        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                        "<xsl:template match='/'><html><body>x</body></html></xsl:template></xsl:stylesheet>");
    // The same script in an SVG image and in an SVG document; each asks for its own trace.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                           "<script>var r = new XMLHttpRequest(); r.open('GET', '/trace/' + location.pathname.substr(1));"
                           " r.send();</script><rect width='10' height='10'/></svg>";
    m_server.setContent("/image.svg", "image/svg+xml", svg);
    m_server.setContent("/document.svg", "image/svg+xml", svg);
    m_server.setContent("/xhr.json", "application/json", "{}");
    HttpFixture::Answer redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/redirected.png"}};
    m_server.setAnswer("/redirect.png", redirect);
    redirect.headers = {{"Location", "/redirected.js"}};
    m_server.setAnswer("/redirect.js", redirect);
    m_server.setContent("/redirected.js", "text/javascript", "var r = 1;");

    m_page.setNetworkAccessManager(&m_manager);
    m_page.mainFrame()->load(m_server.url("/probe.html"));
    QTRY_COMPARE(m_page.mainFrame()->title(), QStringLiteral("loaded"));
    // The SVG document's script has run; its image twin had the same time.
    QTRY_VERIFY(m_server.targets().contains("/trace/document.svg"));
    QTRY_VERIFY(!seenFor("/font.ttf").isEmpty());
}

QList<Seen> TestWebKitRequests::seenFor(const QByteArray &target) const
{
    QList<Seen> found;
    const QString url = m_server.url(target).toString();
    for (const Seen &entry : m_manager.seen) {
        if (entry.url == url)
            found.append(entry);
    }
    return found;
}

void TestWebKitRequests::requests_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("mainFrame"); // else a child frame of the main frame

    const QByteArray document = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    const QByteArray any = "*/*";
    QTest::newRow("main frame document") << QByteArray("/probe.html") << document << true;
    QTest::newRow("iframe document") << QByteArray("/frame.html") << document << false;
    QTest::newRow("object document") << QByteArray("/object.html") << document << false;
    QTest::newRow("embed document") << QByteArray("/embed.html") << document << false;
    QTest::newRow("xml document") << QByteArray("/doc.xml") << document << false;
    QTest::newRow("svg document") << QByteArray("/document.svg") << document << false;
    QTest::newRow("xslt style sheet")
        << QByteArray("/style.xsl")
        << QByteArray("text/xml, application/xml, application/xhtml+xml, text/xsl, application/rss+xml, application/atom+xml")
        << false;
    QTest::newRow("css style sheet") << QByteArray("/style.css") << QByteArray("text/css,*/*;q=0.1") << true;
    // Scripts, images, fonts and XMLHttpRequest cannot be told apart.
    QTest::newRow("script") << QByteArray("/script.js") << any << true;
    QTest::newRow("image") << QByteArray("/image.png") << any << true;
    QTest::newRow("svg image") << QByteArray("/image.svg") << any << true;
    QTest::newRow("font") << QByteArray("/font.ttf") << any << true;
    QTest::newRow("XMLHttpRequest") << QByteArray("/xhr.json") << any << true;
    QTest::newRow("script of an svg document") << QByteArray("/trace/document.svg") << any << false;
    // A redirect comes back to the manager as a new request with the same headers.
    QTest::newRow("redirected image") << QByteArray("/redirected.png") << any << true;
    QTest::newRow("redirected script") << QByteArray("/redirected.js") << any << true;
}

void TestWebKitRequests::requests()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, accept);
    QFETCH(bool, mainFrame);

    const QList<Seen> seen = seenFor(target);
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).accept, accept);
    // Every request names the frame it is made for; no attribute tells more.
    auto *frame = qobject_cast<QWebFrame *>(seen.at(0).origin.data());
    QVERIFY(frame);
    QCOMPARE(frame == m_page.mainFrame(), mainFrame);
    if (!mainFrame)
        QCOMPARE(frame->parentFrame(), m_page.mainFrame());
    QCOMPARE(seen.at(0).attributes, QList<int>());
}

// data:, about: and blob: URLs are loaded by the engine itself; favicons and media are not
// fetched at all.
void TestWebKitRequests::localSchemesBypassTheManager()
{
    for (const Seen &entry : qAsConst(m_manager.seen))
        QVERIFY2(entry.url.startsWith(m_server.url("/").toString()), qPrintable(entry.url));
    QVERIFY(seenFor("/icon.png").isEmpty());
    QVERIFY(seenFor("/video.webm").isEmpty());

    // In the main frame too.
    for (const QString &url : {QStringLiteral("data:text/html,<title>data</title>"), QStringLiteral("about:blank")}) {
        RecordingManager manager;
        QWebPage page;
        page.setNetworkAccessManager(&manager);
        QSignalSpy loaded(&page, &QWebPage::loadFinished);
        page.mainFrame()->load(QUrl(url));
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(manager.seen.size(), 0);
    }
}

void TestWebKitRequests::svgAsImageRunsNoScript()
{
    QVERIFY(m_server.targets().contains("/image.svg"));
    QVERIFY(!m_server.targets().contains("/trace/image.svg"));
}

// The ways a page's script fetches data: which go through the network access manager (and so
// through the plug-in's checks), and which reach the server beside it, where only the page's
// content policy stops them.
void TestWebKitRequests::fetchersBesideTheManager_data()
{
    QTest::addColumn<QByteArray>("script"); // run in a fresh page; `origin` is the server's
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("throughManager");

    QTest::newRow("XMLHttpRequest") << QByteArray("var x = new XMLHttpRequest(); x.open('GET', '/f/xhr'); x.send();")
                                    << QByteArray("/f/xhr") << true;
    QTest::newRow("EventSource") << QByteArray("new EventSource('/f/events');") << QByteArray("/f/events") << true;
    QTest::newRow("WebSocket") << QByteArray("new WebSocket('ws://' + location.host + '/f/socket');")
                               << QByteArray("/f/socket") << false;
    QTest::newRow("link prefetch")
        << QByteArray("var l = document.createElement('link'); l.rel = 'prefetch'; l.href = '/f/prefetch';"
                      "document.head.appendChild(l);")
        << QByteArray("/f/prefetch") << true;
}

void TestWebKitRequests::fetchersBesideTheManager()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, target);
    QFETCH(bool, throughManager);

    HttpFixture server;
    QVERIFY(server.listen());
    server.setContent("/page.html", "text/html", "<html><head></head><body><p>x</p></body></html>");
    server.setContent(target, "text/plain", "data");
    RecordingManager manager;
    QWebPage page;
    page.setNetworkAccessManager(&manager);
    QSignalSpy loaded(&page, &QWebPage::loadFinished);
    page.mainFrame()->load(server.url("/page.html"));
    QTRY_COMPARE(loaded.count(), 1);
    page.mainFrame()->evaluateJavaScript(QString::fromUtf8(script));
    QTRY_VERIFY(server.targets().contains(target));
    bool seen = false;
    for (const Seen &entry : qAsConst(manager.seen))
        seen = seen || entry.url == server.url(target).toString();
    QCOMPARE(seen, throughManager);
}

KPIVRA_SHELL_TEST_MAIN(TestWebKitRequests)
#include "tst_webkitrequests.moc"
