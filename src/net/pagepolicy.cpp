#include "net/pagepolicy.h"

#include "base/kpivrasettings.h"
#include "net/pagepins.h"

#include <QCryptographicHash>
#include <QList>

namespace {

bool isTagNameEnd(char c)
{
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

int indexOfNoCase(const QByteArray &text, const QByteArray &what, int from)
{
    const QByteArray lower = what.toLower();
    for (int at = text.indexOf('<', from); at >= 0; at = text.indexOf('<', at + 1)) {
        if (text.mid(at, lower.size()).toLower() == lower)
            return at;
    }
    return -1;
}

// Whether the attributes of a script tag name a src, outside quoted values.
bool hasSource(const QByteArray &attributes)
{
    const QByteArray lower = attributes.toLower();
    char quote = 0;
    for (int i = 0; i < lower.size(); ++i) {
        const char c = lower.at(i);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (lower.mid(i, 3) == "src" && (i == 0 || isTagNameEnd(lower.at(i - 1)))) {
            int next = i + 3;
            while (next < lower.size() && isTagNameEnd(lower.at(next)) && lower.at(next) != '>')
                ++next;
            if (next >= lower.size() || lower.at(next) == '=' || isTagNameEnd(lower.at(i + 3)))
                return true;
        }
    }
    return false;
}

// The texts of the inline script elements of an HTML page, as the engine reads them: from the
// end of the start tag to the next "</script", outside comments. A text this misreads gets a
// hash that matches no script of the page, and that script is refused: the error is safe.
QList<QByteArray> inlineScripts(const QByteArray &page)
{
    QList<QByteArray> scripts;
    int at = 0;
    while (at < page.size()) {
        const int comment = page.indexOf("<!--", at);
        int script = indexOfNoCase(page, "<script", at);
        while (script >= 0 && (script + 7 >= page.size() || !isTagNameEnd(page.at(script + 7))))
            script = indexOfNoCase(page, "<script", script + 1);
        if (script < 0)
            break;
        if (comment >= 0 && comment < script) {
            const int end = page.indexOf("-->", comment + 4);
            if (end < 0)
                break;
            at = end + 3;
            continue;
        }
        const int attributesStart = script + 7;
        const int close = pagepins::startTagClose(page, attributesStart);
        if (close < 0)
            break;
        const QByteArray attributes = page.mid(attributesStart, close - attributesStart);
        const int contentStart = close + 1;
        const int contentEnd = indexOfNoCase(page, "</script", contentStart);
        const int end = contentEnd < 0 ? page.size() : contentEnd;
        if (!hasSource(attributes) && !attributes.trimmed().endsWith('/'))
            scripts.append(page.mid(contentStart, end - contentStart));
        at = end;
    }
    return scripts;
}

} // namespace

namespace pagepolicy {

QByteArray forPage(const QByteArray &body, bool allowEval)
{
    QByteArray scriptSources = "http:";
    QList<QByteArray> hashes;
    for (const QByteArray &script : inlineScripts(body)) {
        const QByteArray hash = "'sha256-" + QCryptographicHash::hash(script, QCryptographicHash::Sha256).toBase64() + "'";
        if (!hashes.contains(hash))
            hashes.append(hash);
    }
    for (const QByteArray &hash : qAsConst(hashes))
        scriptSources += ' ' + hash;
    if (allowEval)
        scriptSources += " 'unsafe-eval'";
    return "script-src " + scriptSources
           + "; object-src 'none'; frame-src 'none'; child-src 'none'; connect-src http:";
}

QByteArray forPage(const QByteArray &body)
{
    return forPage(body, KPivraSettings::current().allowPageEval);
}

} // namespace pagepolicy
