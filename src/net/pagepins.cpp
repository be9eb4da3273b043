/*
 * Scans the raw bytes of an HTML page or style sheet, without building a document tree, for two
 * kinds of information: the digests a page declares for its sub-resources, and the URLs it names
 * for loading. One scanner walks the page's start tags, skips comments and hands each tag to a
 * callback; declaredBy and referencedBy differ mainly in the callbacks they pass. Style attributes
 * and style elements go through the same style sheet reader. The functions keep no state between
 * calls: each builds its own list, and text cut short ends the scan with what was found so far.
 */
#include "net/pagepins.h"

#include <QPair>

#include <crypto++/sha.h>

#include <type_traits>

namespace {

constexpr char declarationStart[] = "<!--kpivra-pins";
// sizeof counts the terminating zero of the literal, hence the minus one.
constexpr int declarationStartLength = int(sizeof(declarationStart)) - 1;
constexpr char digestPrefix[] = "sha256-";
constexpr int digestPrefixLength = int(sizeof(digestPrefix)) - 1;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isSpace(char c)
{
    return isBlank(c) || c == '\n' || c == '\r' || c == '\f';
}

// Adds the pins of the declaration whose lines start at `from`, up to its "-->" line.
void readDeclaration(const QByteArray &page, int from, QList<pagepins::Pin> *pins)
{
    // The scanner passes the offset of the line break after the marker, so the first line read
    // here is empty. It splits into a single field and is skipped like a blank line.
    int at = from;
    while (at < page.size()) {
        int lineEnd = page.indexOf('\n', at);
        if (lineEnd < 0)
            lineEnd = page.size();
        const QByteArray line = page.mid(at, lineEnd - at).trimmed();
        at = lineEnd + 1;
        if (line == "-->")
            return;
        // simplified() turns each run of spaces and tabs into one space, so a pin line gives
        // exactly two fields however it is aligned. A URL with a space in it would give three and
        // pin nothing.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2 && pagepins::isDigest(fields.at(1)))
            pins->append({fields.at(0), fields.at(1)});
    }
}

// The value of attribute `name` (lower case) in the attribute text of a start tag; null when
// it is not there.
QByteArray attributeValue(const QByteArray &attributes, const QByteArray &name)
{
    int at = 0;
    const int size = attributes.size();
    while (at < size) {
        while (at < size && (isSpace(attributes.at(at)) || attributes.at(at) == '/'))
            ++at;
        const int nameStart = at;
        while (at < size && !isSpace(attributes.at(at)) && attributes.at(at) != '=' && attributes.at(at) != '/')
            ++at;
        const QByteArray attributeName = attributes.mid(nameStart, at - nameStart).toLower();
        while (at < size && isSpace(attributes.at(at)))
            ++at;
        // Empty but not null: an attribute without a value, such as a bare "defer", stays distinct
        // from one that is absent, for which the function returns null.
        QByteArray value("");
        if (at < size && attributes.at(at) == '=') {
            ++at;
            while (at < size && isSpace(attributes.at(at)))
                ++at;
            if (at < size && (attributes.at(at) == '"' || attributes.at(at) == '\'')) {
                const char quote = attributes.at(at);
                // A quote that never closes makes the value run to the end of the attribute text.
                const int end = attributes.indexOf(quote, at + 1);
                const int valueEnd = end < 0 ? size : end;
                value = attributes.mid(at + 1, valueEnd - at - 1);
                at = valueEnd + 1;
            } else {
                const int valueStart = at;
                while (at < size && !isSpace(attributes.at(at)))
                    ++at;
                value = attributes.mid(valueStart, at - valueStart);
            }
        }
        // The first attribute of that name wins; later duplicates are not looked at.
        if (attributeName == name)
            return value;
        if (attributeName.isEmpty() && at == nameStart)
            ++at;
    }
    return QByteArray();
}

// The integrity pins of a start tag's attributes when the tag is `tagName`.
void readIntegrity(const QByteArray &tagName, const QByteArray &attributes, QList<pagepins::Pin> *pins)
{
    const QByteArray targetAttribute = tagName == "script" ? "src" : tagName == "link" ? "href" : QByteArray();
    if (targetAttribute.isEmpty())
        return;
    const QByteArray target = attributeValue(attributes, targetAttribute).trimmed();
    const QByteArray integrity = attributeValue(attributes, "integrity");
    if (target.isEmpty() || integrity.isEmpty())
        return;
    // One integrity attribute may list several values. Each well-formed SHA-256 one becomes a pin
    // of its own for the same target, so a target can have more than one accepted digest in the
    // list.
    for (const QByteArray &value : integrity.simplified().split(' ')) {
        if (pagepins::isDigest(value))
            pins->append({target, value});
    }
}

// Calls onTag(name in lower case, attribute text) for each start tag of the page outside
// comments, and onDeclaration(offset of its first line) for each pin declaration comment.
template <class OnTag, class OnDeclaration>
void forEachStartTag(const QByteArray &page, OnTag onTag, OnDeclaration onDeclaration)
{
    int at = 0;
    while (at < page.size()) {
        const int open = page.indexOf('<', at);
        if (open < 0)
            break;
        if (page.mid(open, 4) == "<!--") {
            // A declaration, or a comment whose tags do not count.
            if constexpr (!std::is_same_v<OnDeclaration, std::nullptr_t>) {
                // Compiled only when a callback was given: referencedBy passes nullptr, which
                // could not be called.
                if (page.mid(open, declarationStartLength) == declarationStart) {
                    int lineStart = open + declarationStartLength;
                    while (lineStart < page.size() && isBlank(page.at(lineStart)))
                        ++lineStart;
                    // Only blanks may stand between the marker and the line break. With anything
                    // else there, the comment is an ordinary one.
                    if (lineStart < page.size() && (page.at(lineStart) == '\n' || page.at(lineStart) == '\r'))
                        onDeclaration(lineStart);
                }
            }
            const int close = page.indexOf("-->", open + 4);
            if (close < 0)
                break;
            at = close + 3;
            continue;
        }
        int nameEnd = open + 1;
        // For an end tag such as "</p>" the name stops at once on the slash and is empty, so it
        // equals none of the element names the callbacks compare with.
        while (nameEnd < page.size() && !isSpace(page.at(nameEnd)) && page.at(nameEnd) != '>' && page.at(nameEnd) != '/')
            ++nameEnd;
        const QByteArray tagName = page.mid(open + 1, nameEnd - open - 1).toLower();
        int end = pagepins::startTagClose(page, nameEnd);
        if (end < 0)
            end = int(page.size());
        onTag(tagName, page.mid(nameEnd, end - nameEnd));
        at = end + 1;
    }
}

} // namespace

namespace pagepins {

QByteArray digestOf(const QByteArray &bytes)
{
    // Crypto++'s SHA-256 uses the processor's SHA instructions where it has them: several
    // times faster than QCryptographicHash's (about 30 us against 240 us for 64 KiB here).
    QByteArray digest(CryptoPP::SHA256::DIGESTSIZE, Qt::Uninitialized);
    CryptoPP::SHA256().CalculateDigest(reinterpret_cast<CryptoPP::byte *>(digest.data()),
                                       reinterpret_cast<const CryptoPP::byte *>(bytes.constData()), size_t(bytes.size()));
    return QByteArray(digestPrefix) + digest.toBase64();
}

bool isDigest(const QByteArray &text)
{
    // 32 bytes are ten groups of three and two bytes over, so their Base64 takes 40 + 4 = 44
    // characters; with the 7 of the prefix a digest has 51.
    if (!text.startsWith(digestPrefix) || text.size() != digestPrefixLength + 44)
        return false;
    const QByteArray base64 = text.mid(digestPrefixLength);
    const QByteArray digest = QByteArray::fromBase64(base64);
    // fromBase64 skips characters it does not know, so decoding alone proves little. Encoding
    // again and comparing leaves each digest a single spelling, which lets pins be compared as
    // text.
    return digest.size() == 32 && digest.toBase64() == base64;
}

QList<Pin> declaredBy(const QByteArray &page)
{
    QList<Pin> pins;
    forEachStartTag(page, [&pins](const QByteArray &tagName, const QByteArray &attributes) {
        readIntegrity(tagName, attributes, &pins);
    }, [&pins, &page](int declarationLines) { readDeclaration(page, declarationLines, &pins); });
    return pins;
}

QList<Reference> referencedBy(const QByteArray &page)
{
    QList<Reference> targets;
    const auto add = [&targets](const QByteArray &target, const QByteArray &element) {
        // Uniqueness covers target and element together: a picture named by both an img and a
        // style is listed twice.
        const Reference reference{target.trimmed(), element};
        if (!reference.target.isEmpty() && !targets.contains(reference))
            targets.append(reference);
    };
    forEachStartTag(page, [&](const QByteArray &tagName, const QByteArray &attributes) {
        static const QList<QPair<QByteArray, QByteArray>> sources{
            {"script", "src"}, {"link", "href"}, {"img", "src"}, {"input", "src"}, {"source", "src"},
            {"audio", "src"}, {"video", "src"}, {"video", "poster"}, {"track", "src"}, {"embed", "src"},
            {"object", "data"}, {"iframe", "src"}, {"frame", "src"}};
        // The loop goes on after a match because video has two entries, src and poster.
        for (const auto &source : sources) {
            if (source.first == tagName)
                add(attributeValue(attributes, source.second), tagName);
        }
        for (const QByteArray &target : referencedByStyleSheet(attributeValue(attributes, "style")))
            add(target, "style");
    }, nullptr);
    // Inline style sheets: what url() and @import name anywhere in <style> elements.
    int at = 0;
    // Lowering keeps every byte at its offset, so positions found in the copy are used to cut from
    // the page itself, where URLs keep their case.
    const QByteArray lower = page.toLower();
    while ((at = lower.indexOf("<style", at)) >= 0) {
        const int open = lower.indexOf('>', at);
        const int close = lower.indexOf("</style", open < 0 ? at : open);
        if (open < 0 || close < 0)
            break;
        for (const QByteArray &target : referencedByStyleSheet(page.mid(open + 1, close - open - 1)))
            add(target, "style");
        at = close;
    }
    return targets;
}

QList<QByteArray> referencedByStyleSheet(const QByteArray &styleSheet)
{
    QList<QByteArray> targets;
    int at = 0;
    const QByteArray lower = styleSheet.toLower();
    while (at < lower.size()) {
        const int url = lower.indexOf("url(", at);
        const int import = lower.indexOf("@import", at);
        if (url < 0 && import < 0)
            break;
        QByteArray target;
        // Takes whichever comes first, so targets are collected in the order of the sheet.
        if (url >= 0 && (import < 0 || url < import)) {
            const int end = styleSheet.indexOf(')', url + 4);
            if (end < 0)
                break;
            target = styleSheet.mid(url + 4, end - url - 4).trimmed();
            at = end + 1;
        } else {
            int from = import + 7;
            while (from < styleSheet.size() && isSpace(styleSheet.at(from)))
                ++from;
            const char quote = from < styleSheet.size() ? styleSheet.at(from) : 0;
            if (quote != '"' && quote != '\'') {
                at = from; // @import url(...) comes round as url(
                continue;
            }
            const int end = styleSheet.indexOf(quote, from + 1);
            if (end < 0)
                break;
            // The quotes are kept here so that the step below strips them for both forms. In
            // @import "base.css" the quotes are at 8 and 17, so 10 bytes are cut and base.css
            // remains.
            target = styleSheet.mid(from, end - from + 1);
            at = end + 1;
        }
        if (target.size() >= 2 && (target.startsWith('"') || target.startsWith('\'')) && target.endsWith(target.at(0)))
            target = target.mid(1, target.size() - 2);
        if (!target.isEmpty() && !targets.contains(target))
            targets.append(target);
    }
    return targets;
}

int startTagClose(const QByteArray &page, int from)
{
    // Holds the quote character that opened the current value, or 0 outside one. In <a
    // title="x>y"> the '>' at 11 is passed over and 14 is returned.
    char quote = 0;
    for (int at = from; at < page.size(); ++at) {
        const char c = page.at(at);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at;
        }
    }
    return -1;
}

QByteArray declaration(const QList<Pin> &pins)
{
    // readDeclaration must be able to read this back: a target holding whitespace, or a digest
    // that isDigest refuses, would be written here but ignored there.
    QByteArray text = QByteArray(declarationStart) + '\n';
    for (const Pin &pin : pins)
        text += pin.target + ' ' + pin.digest + '\n';
    return text + "-->\n";
}

} // namespace pagepins
