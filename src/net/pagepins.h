#pragma once

#include <QByteArray>
#include <QList>

// The pins of a signed page: the SHA-256 digest of each sub-resource the page may load, named by
// its URL as the page writes it (relative to the page's own URL; a <base> element changes
// nothing). A page declares pins inside its signed bytes in two ways:
//
//  - a declaration comment: the bytes "<!--kpivra-pins", a line break, then one pin per line,
//    the URL and the digest separated by spaces or tabs, up to a line that holds "-->" alone
//    (blank lines and surrounding blanks are skipped; a line of any other shape is ignored).
//    A page may hold several; each counts.
//        <!--kpivra-pins
//        wuzzle.css sha256-mX5vQ0P5bZ2pIKpHMe1o7hoCvZLXxKl1J5FQ3P9a5x0=
//        -->
//  - the integrity attribute of a <script src=...> or <link href=...> start tag, outside
//    comments: each of its "sha256-" values pins the src or href.
//
// A digest is "sha256-" followed by the standard Base64 of the 32 bytes (44 characters with
// padding); values of other algorithms and malformed ones pin nothing. The parse runs only on
// pages that passed their signature check, so it trusts its input to be the publisher's.
namespace pagepins {

struct Pin
{
    QByteArray target; // as the page writes it
    QByteArray digest; // "sha256-..."

    bool operator==(const Pin &other) const { return target == other.target && digest == other.digest; }
};

// "sha256-" and the Base64 of the SHA-256 of bytes.
QByteArray digestOf(const QByteArray &bytes);
// Whether text is a digest as pins write it.
bool isDigest(const QByteArray &text);

// Every pin the page declares, in the order of the page.
QList<Pin> declaredBy(const QByteArray &page);

struct Reference
{
    QByteArray target;  // as written
    QByteArray element; // the element that names it ("script", "img", ...; "style" for CSS)

    bool operator==(const Reference &other) const { return target == other.target && element == other.element; }
};

// What the page names for the engine to load, as written, each once, in the order of the page:
// the src, href, data or poster of the elements that load one (script, link, img, input,
// source, audio, video, track, embed, object, iframe, frame), and what url() and @import name in
// its style attributes and <style> elements. Fragment-only and absolute URLs are among them;
// the caller decides which it can pin.
QList<Reference> referencedBy(const QByteArray &page);
// What url() and @import name in a style sheet, as written.
QList<QByteArray> referencedByStyleSheet(const QByteArray &styleSheet);

// The index of the '>' that closes a start tag whose attributes begin at `from`: the first
// one outside quoted values; -1 when the tag does not close.
int startTagClose(const QByteArray &page, int from);

// A declaration comment holding pins, ending with a line break.
QByteArray declaration(const QList<Pin> &pins);

} // namespace pagepins
