/*
 * Answers one HTTP request from a directory of files, without any network code of its own. The
 * caller hands handle() the bytes received so far; once the blank line after the head has arrived,
 * the head is parsed, its target becomes path segments below the root, and serve() reads the file
 * into a reply that toBytes() puts into wire form. A refused request gets a short text reply with
 * its status instead. The search for the head starts at the first byte on each call, so the caller
 * has to keep the unfinished bytes.
 */
#include "pages/pagerequesthandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

namespace {

const QByteArray headEnd = QByteArrayLiteral("\r\n\r\n");
const QByteArray lineEnd = QByteArrayLiteral("\r\n");

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return QByteArrayLiteral("OK");
    case 400: return QByteArrayLiteral("Bad Request");
    case 403: return QByteArrayLiteral("Forbidden");
    case 404: return QByteArrayLiteral("Not Found");
    case 405: return QByteArrayLiteral("Method Not Allowed");
    case 431: return QByteArrayLiteral("Request Header Fields Too Large");
    // A status without its own case gets the phrase of 500, so a new status needs a line here.
    default: return QByteArrayLiteral("Internal Server Error");
    }
}

QByteArray contentTypeOf(const QString &fileName)
{
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("html"), QByteArrayLiteral("text/html; charset=utf-8")},
        {QStringLiteral("htm"), QByteArrayLiteral("text/html; charset=utf-8")},
        {QStringLiteral("js"), QByteArrayLiteral("text/javascript; charset=utf-8")},
        {QStringLiteral("css"), QByteArrayLiteral("text/css; charset=utf-8")},
        {QStringLiteral("json"), QByteArrayLiteral("application/json")},
        {QStringLiteral("png"), QByteArrayLiteral("image/png")},
        {QStringLiteral("svg"), QByteArrayLiteral("image/svg+xml")},
    };
    // The last suffix counts, in any case: "app.min.JS" is looked up as "js".
    return types.value(QFileInfo(fileName).suffix().toLower(),
                       QByteArrayLiteral("application/octet-stream"));
}

// Names match without regard to case and the first match wins. An absent header and one with an
// empty value both give an empty result.
QByteArray findHeader(const PageRequestHandler::HeaderList &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (qstricmp(header.first.constData(), name.constData()) == 0)
            return header.second;
    }
    return QByteArray();
}

PageRequestHandler::Reply reply(int status, const QByteArray &contentType, const QByteArray &body,
                                bool headOnly)
{
    PageRequestHandler::Reply answer;
    answer.status = status;
    answer.headers = {
        {QByteArrayLiteral("Content-Type"), contentType},
        {QByteArrayLiteral("Content-Length"), QByteArray::number(body.size())},
        {QByteArrayLiteral("Connection"), QByteArrayLiteral("close")},
    };
    // Content-Length above still counts the full body, so a HEAD reply announces the size that GET
    // would send.
    if (!headOnly)
        answer.body = body;
    return answer;
}

PageRequestHandler::Reply errorReply(int status, bool headOnly = false)
{
    return reply(status, QByteArrayLiteral("text/plain; charset=utf-8"),
                 QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n', headOnly);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes once; false on a broken escape.
bool percentDecode(const QByteArray &text, QByteArray *decoded)
{
    decoded->clear();
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != '%') {
            decoded->append(text.at(i));
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end leaves high at -1, and low is then
        // not read at all.
        const int high = i + 2 < text.size() ? hexValue(text.at(i + 1)) : -1;
        const int low = high >= 0 ? hexValue(text.at(i + 2)) : -1;
        if (low < 0)
            return false;
        // "%2F" gives 2 * 16 + 15 = 47, the slash.
        decoded->append(char(high * 16 + low));
        i += 2;
    }
    return true;
}

// The path of an origin-form target as file path segments below the root: split first, then
// each segment decoded once, so that an encoded slash never separates segments. "." and empty
// segments are dropped, ".." takes one back. 0 when the segments are fine, else the status.
int pathSegments(const QByteArray &target, QStringList *segments)
{
    QByteArray path = target;
    // The query is cut before decoding, so an encoded "%3F" stays part of the file name.
    const int queryStart = path.indexOf('?');
    if (queryStart >= 0)
        path.truncate(queryStart);
    const int fragmentStart = path.indexOf('#');
    if (fragmentStart >= 0)
        path.truncate(fragmentStart);

    // "/a/%2e%2e/b" splits into "", "a", "%2e%2e" and "b"; the third decodes to ".." and removes
    // "a", which leaves just "b".
    const QList<QByteArray> rawSegments = path.split('/');
    for (const QByteArray &raw : rawSegments) {
        QByteArray bytes;
        if (!percentDecode(raw, &bytes))
            return 400;
        // No segment may name more than one path component, or a file that cannot be named.
        if (bytes.contains('/') || bytes.contains('\\') || bytes.contains('\0'))
            return 400;
        const QString segment = QString::fromUtf8(bytes);
        // fromUtf8 replaces invalid bytes, so text that does not convert back to the same bytes
        // was malformed.
        if (segment.toUtf8() != bytes)
            return 400; // not UTF-8
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (segments->isEmpty())
                return 403; // above the root
            segments->removeLast();
            continue;
        }
        segments->append(segment);
    }
    return 0;
}

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenCharacter(c))
            return false;
    }
    return true;
}

// Reads the request line and the header lines (each ending in CRLF); false when they are not
// well formed.
bool parseHead(const QByteArray &head, PageRequestHandler::Request *request)
{
    QList<QByteArray> lines = head.split('\n');
    // The head ends in a line feed, so split() leaves an empty last element that would fail the
    // CRLF test below.
    lines.removeLast(); // what follows the last line end
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (!line.endsWith('\r'))
            return false; // every line ends in CRLF
        line.chop(1);
        if (line.contains('\r'))
            return false;
        if (i == 0) {
            const QList<QByteArray> parts = line.split(' ');
            // Two spaces in a row make an empty fourth part, so the request line must use single
            // spaces.
            if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty())
                return false;
            if (parts.at(2) != "HTTP/1.1" && parts.at(2) != "HTTP/1.0")
                return false;
            request->method = parts.at(0);
            request->target = parts.at(1);
            continue;
        }
        const int colon = line.indexOf(':');
        // Refuses a line without a colon, an empty name, and a space before the colon as in "Host
        // :". A folded continuation line fails too, since it starts with a blank.
        if (colon <= 0 || !isToken(line.left(colon)))
            return false;
        request->headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}

} // namespace

QByteArray PageRequestHandler::Request::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

QByteArray PageRequestHandler::Reply::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

QByteArray PageRequestHandler::Reply::toBytes() const
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + lineEnd;
    for (const auto &header : headers)
        bytes += header.first + ": " + header.second + lineEnd;
    return bytes + lineEnd + body;
}

PageRequestHandler::PageRequestHandler(const QString &rootDir)
{
    const QFileInfo root(rootDir);
    const QString canonical = root.canonicalFilePath();
    // canonicalFilePath() is empty for a directory that does not exist; the cleaned absolute path
    // then stands in. serve() compares canonical file paths with this value.
    m_root = canonical.isEmpty() ? QDir::cleanPath(root.absoluteFilePath()) : canonical;
}

QString PageRequestHandler::rootDir() const
{
    return m_root;
}

// False means that the head is still incomplete and *reply is untouched; true means that *reply is
// ready, even for a refused request.
bool PageRequestHandler::handle(const QByteArray &received, Request *request, Reply *reply) const
{
    *request = Request();
    const int end = received.indexOf(headEnd);
    if (end < 0 && received.size() <= maxHeadSize)
        return false;
    // The limit includes the blank line, and it also holds for a complete head that arrived in one
    // piece.
    if (end < 0 || end + headEnd.size() > maxHeadSize) {
        *reply = errorReply(431);
        return true;
    }
    // The head without its blank line: each line keeps its CRLF.
    if (!parseHead(received.left(end + lineEnd.size()), request)) {
        *reply = errorReply(400);
        return true;
    }
    *reply = serve(*request);
    return true;
}

PageRequestHandler::Reply PageRequestHandler::serve(const Request &request) const
{
    const bool headOnly = request.method == "HEAD";
    if (!headOnly && request.method != "GET") {
        Reply answer = errorReply(405);
        answer.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD")});
        return answer;
    }
    if (!request.target.startsWith('/'))
        return errorReply(400, headOnly); // absolute form or "*": this is no proxy

    QStringList segments;
    if (const int status = pathSegments(request.target, &segments))
        return errorReply(status, headOnly);

    // The target "/" leaves no segments, so this is the root itself and ends in the 403 for
    // directories.
    const QFileInfo file(m_root + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    if (!file.exists())
        return errorReply(404, headOnly);
    // Symbolic links are followed only while they stay below the root.
    const QString canonical = file.canonicalFilePath();
    // The added slash keeps a sibling out: with the root "/srv/pages", the path "/srv/pages-old/a"
    // does not match.
    if (canonical != m_root && !canonical.startsWith(m_root + QLatin1Char('/')))
        return errorReply(403, headOnly);
    if (file.isDir())
        return errorReply(403, headOnly); // no listings

    QFile content(canonical);
    if (!content.open(QIODevice::ReadOnly))
        return errorReply(403, headOnly);
    // The type follows the canonical path, so a symbolic link is served with the type of the file
    // it points to.
    return reply(200, contentTypeOf(canonical), content.readAll(), headOnly);
}
