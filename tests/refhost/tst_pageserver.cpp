/*
 * Checks a local page server at two levels. A table of raw request heads is fed straight to
 * PageRequestHandler, which needs no network, and a few real requests then go through PageServer
 * over a loopback socket. Both levels read the same temporary tree of pages, built once when the
 * test object is made and left unchanged by the tests. Each table row carries a request and the
 * status, type and body expected for it, and a single test function turns these into checks on the
 * parsed reply and on its serialised bytes.
 */
#include "pages/pagerequesthandler.h"
#include "pages/pageserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char pngText[] = "\x89PNG\r\n\x1a\n\0\xff\x01 binary";
// The length is passed explicitly because the text holds a NUL byte: a constructor that looks for
// the terminator would stop after 8 of the 18 bytes. The minus one drops the terminator the
// compiler adds.
const QByteArray pngBytes(pngText, sizeof pngText - 1);

// A page root with one file of each kind, a sub-directory, symbolic links into and out of the
// root, and a file beside the root that no request may reach.
class PageRoot
{
public:
    PageRoot()
    {
        // Creates root and root/a in one step. This has to come before the writes, since QFile
        // does not create missing directories.
        QDir(m_dir.path()).mkpath(QStringLiteral("root/a"));
        write(QStringLiteral("secret.txt"), "outside the root\n");
        write(QStringLiteral("root/index.html"), "<p>index</p>\n");
        write(QStringLiteral("root/b.html"), "<p>b</p>\n");
        write(QStringLiteral("root/a/style.css"), "p { color: red; }\n");
        write(QStringLiteral("root/script.js"), "var x = 1;\n");
        write(QStringLiteral("root/data.json"), "{\"a\": 1}\n");
        write(QStringLiteral("root/icon.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
        write(QStringLiteral("root/UPPER.HTM"), "<p>upper</p>\n");
        write(QStringLiteral("root/notes.txt"), "notes\n");
        write(QStringLiteral("root/with space.html"), "<p>space</p>\n");
        // The per cent signs are literally part of this file name. A request for /%252e%252e finds
        // it after one round of decoding; a second round would turn the name into a dot-dot
        // segment.
        write(QStringLiteral("root/%2e%2e"), "a file named %2e%2e\n");
        write(QStringLiteral("root/image.png"), pngBytes);
        // The first argument is the link's target. The file system resolves a relative target from
        // the directory holding the link, so ../secret.txt leads from root to the file beside it.
        QFile::link(QStringLiteral("../secret.txt"), path(QStringLiteral("root/escape")));
        QFile::link(QStringLiteral("b.html"), path(QStringLiteral("root/inside-link")));
    }

    QString root() const { return path(QStringLiteral("root")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    // QVERIFY and QCOMPARE leave the function with a plain return on failure, so a helper using
    // them must return void. The file is opened without the Text flag, so line ends and binary
    // bytes reach the disk unchanged on every platform.
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    // Owns the whole tree, including the file outside root, and removes it from disk on
    // destruction.
    QTemporaryDir m_dir;
};

// Builds a complete head, blank line included and without a body. The target is inserted as given,
// with no encoding, so rows can pass malformed escapes and forms that a URL class might tidy up.
QByteArray get(const QByteArray &target, const QByteArray &method = "GET")
{
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A GET whose head is exactly `size` bytes long.
QByteArray requestOfSize(int size)
{
    // The fixed parts take 33 and 4 bytes, so a size of 100 gives 63 padding bytes. The size must
    // be at least 37 for the result to have the requested length.
    const QByteArray start = "GET /index.html HTTP/1.1\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'p') + end;
}

} // namespace

class TestPageServer : public QObject
{
    Q_OBJECT

private slots:
    void handler_data();
    void handler();
    void servesOverASocket();
    void portInUse();

private:
    PageRoot m_pages;
};

// Qt Test calls this before handler() and then runs handler() once for each row. The values
// streamed into a row must match the columns in order and in type, which is why literals are
// wrapped in QByteArray.
void TestPageServer::handler_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status"); // 0: the head is not complete yet
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body"); // of the file; not checked when empty

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray text = "text/plain; charset=utf-8";

    QTest::newRow("file") << get("/index.html") << 200 << html << QByteArray("<p>index</p>\n");
    QTest::newRow("nested file") << get("/a/style.css") << 200 << QByteArray("text/css; charset=utf-8")
                                 << QByteArray("p { color: red; }\n");
    QTest::newRow("dot-dot inside the root") << get("/a/../b.html") << 200 << html << QByteArray("<p>b</p>\n");
    QTest::newRow("dot and empty segments") << get("/./a//style.css") << 200
                                            << QByteArray("text/css; charset=utf-8") << QByteArray();
    // The dot-dot sits in the query, which is not part of the path, so it must not cause a
    // refusal.
    QTest::newRow("query and fragment") << get("/b.html?x=1&y=/../secret.txt#top") << 200 << html
                                        << QByteArray("<p>b</p>\n");
    QTest::newRow("encoded space") << get("/with%20space.html") << 200 << html << QByteArray("<p>space</p>\n");
    QTest::newRow("decoded only once") << get("/%252e%252e") << 200 << QByteArray("application/octet-stream")
                                       << QByteArray("a file named %2e%2e\n");
    // On Windows QFile::link makes a shortcut file, not a link the file system follows.
    const bool symbolicLinks = QSysInfo::kernelType() != QLatin1String("winnt");
    if (symbolicLinks)
        QTest::newRow("symbolic link inside the root") << get("/inside-link") << 200 << html << QByteArray("<p>b</p>\n");

    QTest::newRow("javascript") << get("/script.js") << 200 << QByteArray("text/javascript; charset=utf-8")
                                << QByteArray("var x = 1;\n");
    QTest::newRow("json") << get("/data.json") << 200 << QByteArray("application/json") << QByteArray("{\"a\": 1}\n");
    QTest::newRow("png, binary") << get("/image.png") << 200 << QByteArray("image/png") << pngBytes;
    QTest::newRow("svg") << get("/icon.svg") << 200 << QByteArray("image/svg+xml") << QByteArray();
    QTest::newRow("upper-case suffix") << get("/UPPER.HTM") << 200 << html << QByteArray("<p>upper</p>\n");
    QTest::newRow("other suffix") << get("/notes.txt") << 200 << QByteArray("application/octet-stream")
                                  << QByteArray("notes\n");
    // The body given here is the one a GET would return. handler() uses it to check Content-Length
    // while requiring the actual reply body to be empty.
    QTest::newRow("HEAD") << get("/index.html", "HEAD") << 200 << html << QByteArray("<p>index</p>\n");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /b.html HTTP/1.0\r\n\r\n") << 200 << html << QByteArray();

    // Paths that climb above the root get 403 whether or not the dots are encoded, so the check
    // has to see the decoded segments.
    QTest::newRow("dot-dot above the root") << get("/../secret.txt") << 403 << text << QByteArray();
    QTest::newRow("dot-dot above the root, deeper") << get("/a/../../secret.txt") << 403 << text << QByteArray();
    QTest::newRow("encoded dot-dot") << get("/%2e%2e/secret.txt") << 403 << text << QByteArray();
    QTest::newRow("encoded upper-case dot-dot") << get("/a/%2E%2E/%2E%2E/secret.txt") << 403 << text << QByteArray();
    if (symbolicLinks)
        QTest::newRow("symbolic link out of the root") << get("/escape") << 403 << text << QByteArray();
    QTest::newRow("directory") << get("/a") << 403 << text << QByteArray();
    QTest::newRow("root directory") << get("/") << 403 << text << QByteArray();
    QTest::newRow("missing file") << get("/missing.html") << 404 << text << QByteArray();
    // The empty segment is dropped, so the lookup is for etc/passwd below the root. No such file
    // exists there, hence 404 and not 403.
    QTest::newRow("absolute-looking path stays in the root") << get("//etc/passwd") << 404 << text << QByteArray();
    QTest::newRow("HEAD of a missing file") << get("/missing.html", "HEAD") << 404 << text << QByteArray();

    // An encoded slash is refused even though a/style.css exists; decoding it would change how the
    // path splits into segments. It also takes precedence over the dot-dot check, so the next row
    // expects 400, not 403.
    QTest::newRow("encoded slash") << get("/a%2fstyle.css") << 400 << text << QByteArray();
    QTest::newRow("encoded slash in dot-dot") << get("/..%2f..%2fsecret.txt") << 400 << text << QByteArray();
    QTest::newRow("encoded backslash") << get("/..%5csecret.txt") << 400 << text << QByteArray();
    QTest::newRow("encoded NUL") << get("/b.html%00.png") << 400 << text << QByteArray();
    QTest::newRow("broken escape") << get("/b%zz.html") << 400 << text << QByteArray();
    QTest::newRow("cut escape") << get("/b.html%2") << 400 << text << QByteArray();
    QTest::newRow("not UTF-8") << get("/%ff.html") << 400 << text << QByteArray();
    QTest::newRow("absolute form") << get("http://127.0.0.1/b.html") << 400 << text << QByteArray();
    QTest::newRow("asterisk form") << get("*") << 400 << text << QByteArray();

    QTest::newRow("POST") << get("/index.html", "POST") << 405 << text << QByteArray();
    QTest::newRow("lower-case get") << get("/index.html", "get") << 405 << text << QByteArray();

    QTest::newRow("no version") << QByteArray("GET /index.html\r\n\r\n") << 400 << text << QByteArray();
    QTest::newRow("unknown version") << QByteArray("GET /index.html HTTP/2.0\r\n\r\n") << 400 << text << QByteArray();
    QTest::newRow("two spaces") << QByteArray("GET  /index.html HTTP/1.1\r\n\r\n") << 400 << text << QByteArray();
    QTest::newRow("empty request line") << QByteArray("\r\n\r\n") << 400 << text << QByteArray();
    QTest::newRow("bare line feed") << QByteArray("GET /index.html HTTP/1.1\nHost: x\r\n\r\n") << 400 << text
                                    << QByteArray();
    QTest::newRow("header without colon") << QByteArray("GET /index.html HTTP/1.1\r\nHost x\r\n\r\n") << 400
                                          << text << QByteArray();
    QTest::newRow("space before colon") << QByteArray("GET /index.html HTTP/1.1\r\nHost : x\r\n\r\n") << 400
                                        << text << QByteArray();

    // The limit is inclusive and counts the closing blank line: a head of exactly maxHeadSize
    // bytes is served, one byte more gives 431.
    const int limit = PageRequestHandler::maxHeadSize;
    QTest::newRow("head of the largest size") << requestOfSize(limit) << 200 << html << QByteArray("<p>index</p>\n");
    QTest::newRow("head one byte too large") << requestOfSize(limit + 1) << 431 << text << QByteArray();
    QTest::newRow("very long path") << get('/' + QByteArray(limit, 'a') + ".html") << 431 << text << QByteArray();
    // Without a blank line a head normally counts as incomplete. Once the limit is passed the
    // handler must answer anyway, or a client could make it buffer without end.
    QTest::newRow("no end within the limit") << QByteArray(limit + 1, 'G') << 431 << text << QByteArray();

    // The header line ends properly, but the blank line that closes the head has not arrived.
    QTest::newRow("incomplete head") << QByteArray("GET /index.html HTTP/1.1\r\nHost: x\r\n") << 0
                                     << QByteArray() << QByteArray();
    QTest::newRow("nothing yet") << QByteArray() << 0 << QByteArray() << QByteArray();
}

void TestPageServer::handler()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    const PageRequestHandler handler(m_pages.root());
    PageRequestHandler::Request parsed;
    PageRequestHandler::Reply reply;
    // handle() returns false while it needs more bytes and true once a reply is ready, including
    // error replies. The reply is therefore examined only in the second case.
    QCOMPARE(handler.handle(request, &parsed, &reply), status != 0);
    if (status == 0)
        return;

    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("content-type"), contentType);
    QCOMPARE(reply.header("Connection"), QByteArray("close"));
    const bool head = request.startsWith("HEAD ");
    if (head)
        QVERIFY(reply.body.isEmpty());
    else
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(reply.body.size()));
    // For the HEAD row on index.html this expects a Content-Length of 13 with no body. Rows with
    // an empty expected body, such as the error rows, skip this comparison, so their error text
    // can change freely.
    if (!body.isEmpty()) {
        QCOMPARE(reply.header("Content-Length"), QByteArray::number(body.size()));
        if (!head)
            QCOMPARE(reply.body, body);
    }
    // HTTP requires a 405 reply to list the methods the resource does support.
    if (status == 405)
        QCOMPARE(reply.header("Allow"), QByteArray("GET, HEAD"));

    const QByteArray wire = reply.toBytes();
    QVERIFY(wire.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '));
    // Ties the blank line directly to the body; for a HEAD reply the bytes must end at the blank
    // line itself.
    QVERIFY(wire.endsWith("\r\n\r\n" + reply.body));
}

void TestPageServer::servesOverASocket()
{
    PageServer server(m_pages.root());
    QString error;
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The real
    // number is available from port() afterwards.
    QVERIFY2(server.listen(0, &error), qPrintable(error));
    QVERIFY(server.port() != 0);
    QCOMPARE(server.baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(server.port())));
    QSignalSpy served(&server, &PageServer::requestServed);

    QNetworkAccessManager client;
    for (const QString &name : {QStringLiteral("image.png"), QStringLiteral("index.html")}) {
        QFile file(m_pages.root() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The caller owns the reply that get() returns. Being declared inside the loop, it is
        // destroyed before the client that made it.
        std::unique_ptr<QNetworkReply> reply(
            client.get(QNetworkRequest(QUrl(server.baseUrl().toString() + QLatin1Char('/') + name))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // Runs the event loop until the reply is finished or ten seconds have passed. Waiting here
        // also keeps the requests in sequence, which the indexes into the spy below rely on.
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), file.readAll());
    }

    QCOMPARE(served.count(), 2);
    // Each recorded signal carries the parsed request first and the status second. Entry 0 belongs
    // to image.png and entry 1 to index.html, following the loop.
    const auto first = served.at(0).at(0).value<PageRequestHandler::Request>();
    QCOMPARE(first.target, QByteArray("/image.png"));
    QCOMPARE(first.header("host"), "127.0.0.1:" + QByteArray::number(server.port()));
    QCOMPARE(served.at(1).at(1).toInt(), 200);
}

// The first server stays in scope to hold its port while the second tries to take it. A failed
// listen() must return false, fill in the error text and leave baseUrl() empty.
void TestPageServer::portInUse()
{
    PageServer first(m_pages.root());
    QString error;
    QVERIFY2(first.listen(0, &error), qPrintable(error));
    PageServer second(m_pages.root());
    QVERIFY(!second.listen(first.port(), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(second.baseUrl(), QUrl());
}

// Provides a main() with a QCoreApplication, which supplies the event handling sockets need
// without requiring a display. The moc output is included after it because the Q_OBJECT class is
// defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestPageServer)
#include "tst_pageserver.moc"
