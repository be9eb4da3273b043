// The reference host's page server: the input is what a client has sent so far. The handler
// answers with a well-formed reply and never serves a file from outside its root.

#include "fuzzcheck.h"
#include "pages/pagerequesthandler.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

const QByteArray secret = QByteArrayLiteral("outside the root");

struct Site
{
    QTemporaryDir dir;
    QString root;
    QSet<QByteArray> bodies; // of the files below the root
};

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
}

// A root with pages, a directory, a name that needs escapes, links within the root and out of
// it, and a file next to the root.
const Site &site()
{
    static const Site *instance = [] {
        auto *made = new Site;
        FUZZ_CHECK(made->dir.isValid());
        made->root = made->dir.filePath(QStringLiteral("root"));
        FUZZ_CHECK(QDir().mkpath(made->root + QLatin1String("/qxo/sub")));
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("index.html"), "<html>index</html>"},
            {QStringLiteral("qxo/page.js"), "window.page = 1;"},
            {QStringLiteral("qxo/sub/style.css"), "body {}"},
            {QStringLiteral("qxo/a b%.json"), "{}"},
            {QStringLiteral("qxo/\u00e9t\u00e9.svg"), "<svg/>"},
        };
        for (const auto &file : files) {
            writeFile(made->root + QLatin1Char('/') + file.first, file.second);
            made->bodies.insert(file.second);
        }
        writeFile(made->dir.filePath(QStringLiteral("secret.txt")), secret);
        FUZZ_CHECK(QFile::link(QStringLiteral("qxo/page.js"), made->root + QLatin1String("/inside.js")));
        FUZZ_CHECK(QFile::link(QStringLiteral("../secret.txt"), made->root + QLatin1String("/outside.txt")));
        FUZZ_CHECK(QFile::link(made->dir.path(), made->root + QLatin1String("/up")));
        return made;
    }();
    return *instance;
}

bool isToken(const QByteArray &text)
{
    static const QByteArray others = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || others.contains(c)))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    site();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray received(reinterpret_cast<const char *>(data), int(size));
    const PageRequestHandler handler(site().root);
    PageRequestHandler::Request request;
    PageRequestHandler::Reply reply;
    const bool answered = handler.handle(received, &request, &reply);

    // The handler waits only for the rest of a head that may still fit.
    const bool headComplete = received.contains("\r\n\r\n");
    FUZZ_CHECK(answered == (headComplete || received.size() > PageRequestHandler::maxHeadSize));
    if (!answered)
        return 0;

    static const QSet<int> statuses{200, 400, 403, 404, 405, 431};
    FUZZ_CHECK(statuses.contains(reply.status));
    FUZZ_CHECK(reply.status != 431 || !headComplete || received.indexOf("\r\n\r\n") + 4 > PageRequestHandler::maxHeadSize);
    FUZZ_CHECK(reply.toBytes().startsWith("HTTP/1.1 " + QByteArray::number(reply.status) + ' '));
    FUZZ_CHECK(reply.header("Connection") == "close");
    FUZZ_CHECK(!reply.header("Content-Type").isEmpty());
    const bool headOnly = request.method == "HEAD";
    // A head that does not parse is answered as a whole, whatever its method.
    FUZZ_CHECK(!headOnly || reply.body.isEmpty() || reply.status == 400 || reply.status == 431);
    FUZZ_CHECK(headOnly || reply.header("Content-Length") == QByteArray::number(reply.body.size()));
    for (const auto &header : request.headers)
        FUZZ_CHECK(isToken(header.first) && !header.second.contains('\n'));

    if (reply.status == 405)
        FUZZ_CHECK(request.method != "GET" && !headOnly && reply.header("Allow") == "GET, HEAD");
    if (reply.status == 200) {
        FUZZ_CHECK(request.method == "GET" || headOnly);
        FUZZ_CHECK(isToken(request.method) && request.target.startsWith('/'));
        FUZZ_CHECK(headOnly || site().bodies.contains(reply.body));
    }
    FUZZ_CHECK(!reply.body.contains(secret));
    return 0;
}
