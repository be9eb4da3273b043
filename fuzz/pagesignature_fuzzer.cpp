// The signature block and signature text of pages and scripts, checked with the development key:
// an accepted file holds nothing outside its content and signature that could run, and fails
// once a byte of its content or signature changes.
// Every input is read as a signed page and as a signed script; it is also signed as content, so
// that each run has an accepted file to tamper with. A page's pins are read from every input
// too: each pin found holds a well-formed digest, and a declaration written from them reads
// back as the same pins.

#include "fuzzcheck.h"
#include "net/pagepins.h"
#include "net/pagesignature.h"
#include "net/pagesigner.h"

#include <QFile>

#include <algorithm>

#include <optional>

namespace {

using pagesignature::BlockStyle;

QByteArray readFile(const char *path)
{
    QFile file(QString::fromUtf8(path));
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

const QByteArray &publicKey()
{
    static const QByteArray key = readFile(KPIVRA_FUZZ_PUBLIC_KEY_FILE).trimmed();
    return key;
}

// Signs the round trips: a small key of this run, so that each input is signed quickly (the
// format does not depend on the key's size).
const PageSigner &signer()
{
    static const PageSigner key = PageSigner::generate(512);
    return key;
}

const QByteArray &signerKey()
{
    static const QByteArray key = signer().publicKeyHex();
    return key;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What findBlock reports agrees with the body it was found in.
void checkBlock(BlockStyle style, const QByteArray &body, const pagesignature::Block &block)
{
    FUZZ_CHECK(block.start > 0 && block.start < block.end && block.end <= body.size());
    FUZZ_CHECK(block.content == body.left(block.start));
    if (style == BlockStyle::Html) {
        FUZZ_CHECK(body.mid(block.start, 4) == "<!--");
        FUZZ_CHECK(body.indexOf("<!--", block.start + 1) < 0); // the last opening marker
        FUZZ_CHECK(block.end >= block.start + 5 && body.mid(block.end - 3, 3) == "-->");
        FUZZ_CHECK(body.indexOf("-->", block.end - 2) < 0); // the last closing marker
    } else {
        FUZZ_CHECK(body.mid(block.start, 2) == "//");
        FUZZ_CHECK(body.indexOf("//", block.start + 1) < 0);
        FUZZ_CHECK(block.end == body.size());
    }
    FUZZ_CHECK(block.signatureText == block.signatureText.trimmed());
    FUZZ_CHECK(body.mid(block.start, block.end - block.start).contains(block.signatureText));
}

// A few offsets spread over [0, size), both ends included.
QList<int> probes(int size)
{
    constexpr int count = 4;
    QList<int> offsets;
    for (int i = 0; i < count && size > 0; ++i) {
        const int offset = int(qint64(size - 1) * i / (count - 1));
        if (offsets.isEmpty() || offsets.last() != offset)
            offsets.append(offset);
    }
    return offsets;
}

// An accepted file stops being accepted when a byte of its content or a digit of its signature
// changes.
void checkTamperEvident(BlockStyle style, const QByteArray &body, const pagesignature::Block &block,
                        const QByteArray &key)
{
    for (const int offset : probes(block.start)) {
        QByteArray changed = body;
        // Never whitespace, never part of a marker: the content the digest covers changes.
        changed[offset] = body.at(offset) == 'x' ? 'y' : 'x';
        FUZZ_CHECK(!pagesignature::checkBody(style, changed, key).valid);
    }
    // The signature text starts after the marker and its separator byte.
    const bool page = style == BlockStyle::Html;
    const int textStart = block.start + (page ? 5 : 3);
    const int textEnd = page ? block.end - 3 : block.end;
    const auto digitAt = std::find_if(body.cbegin() + qMin(textStart, textEnd), body.cbegin() + textEnd, isHexDigit);
    const int digit = int(digitAt - body.cbegin());
    if (digit < textEnd) {
        QByteArray changed = body;
        changed[digit] = body.at(digit) == '0' ? '1' : '0';
        FUZZ_CHECK(!pagesignature::checkBody(style, changed, key).valid);
    }
}

bool isWhitespace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// An accepted file holds nothing after its content that could run: a page's block is "<!--",
// whitespace, hexadecimal digits and whitespace, "-->", then whitespace only; a script's is "//",
// a blank, hexadecimal digits and blanks, and at most one line break at the end.
void checkNothingOutsideTheSignature(BlockStyle style, const QByteArray &body,
                                     const pagesignature::Block &block)
{
    if (style == BlockStyle::Html) {
        FUZZ_CHECK(isWhitespace(body.at(block.start + 4)));
        for (int i = block.start + 5; i < block.end - 3; ++i)
            FUZZ_CHECK(isHexDigit(body.at(i)) || isWhitespace(body.at(i)));
        for (int i = block.end; i < body.size(); ++i)
            FUZZ_CHECK(isWhitespace(body.at(i)));
        return;
    }
    FUZZ_CHECK(isBlank(body.at(block.start + 2)));
    QByteArray text = body.mid(block.start + 3);
    if (text.endsWith("\r\n"))
        text.chop(2);
    else if (text.endsWith('\n'))
        text.chop(1);
    for (const char c : text)
        FUZZ_CHECK(isHexDigit(c) || isBlank(c));
}

void checkBody(BlockStyle style, const QByteArray &body)
{
    const std::optional<pagesignature::Block> block = pagesignature::findBlock(style, body);
    const pagesignature::Verdict verdict = pagesignature::checkBody(style, body, publicKey());
    FUZZ_CHECK(verdict.located == block.has_value());
    FUZZ_CHECK(!verdict.valid || verdict.located);
    const int finalStart = pagesignature::finalBlockStart(style, body);
    FUZZ_CHECK(finalStart < 0 || (block && finalStart == block->start));
    if (!block)
        return;
    checkBlock(style, body, *block);
    FUZZ_CHECK(verdict.digest == pagesignature::contentDigest(block->content));
    FUZZ_CHECK(verdict.signatureText == block->signatureText);
    if (verdict.valid) {
        checkNothingOutsideTheSignature(style, body, *block);
        checkTamperEvident(style, body, *block, publicKey());
    }
}

// What the signing tool writes is accepted, and its block is the final one.
void checkSigned(BlockStyle style, const QByteArray &content)
{
    if (content.trimmed().isEmpty())
        return; // the tool refuses files without content
    const QByteArray body = signer().signContent(style, content);
    const std::optional<pagesignature::Block> block = pagesignature::findBlock(style, body);
    FUZZ_CHECK(block.has_value());
    FUZZ_CHECK(block->content.startsWith(content));
    FUZZ_CHECK(pagesignature::contentDigest(block->content) == pagesignature::contentDigest(content));
    FUZZ_CHECK(pagesignature::checkBody(style, body, signerKey()).valid);
    FUZZ_CHECK(pagesignature::finalBlockStart(style, body) == block->start);
    checkTamperEvident(style, body, *block, signerKey());
}

void checkPins(const QByteArray &page)
{
    const QList<pagepins::Pin> pins = pagepins::declaredBy(page);
    QList<pagepins::Pin> declarable;
    for (const pagepins::Pin &pin : pins) {
        FUZZ_CHECK(pagepins::isDigest(pin.digest));
        // A target with blanks, line breaks or markup cannot go into a declaration line.
        if (!pin.target.isEmpty() && pin.target.simplified() == pin.target && !pin.target.contains(' ')
            && !pin.target.contains("-->") && !pin.target.contains('<'))
            declarable.append(pin);
    }
    FUZZ_CHECK(pagepins::declaredBy(pagepins::declaration(declarable)) == declarable);
    for (const pagepins::Reference &reference : pagepins::referencedBy(page))
        FUZZ_CHECK(!reference.target.isEmpty() && !reference.element.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    FUZZ_CHECK(pagesignature::publicKeyBits(publicKey()) > 0);
    FUZZ_CHECK(pagesignature::publicKeyBits(signerKey()) == signer().bits());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    checkPins(input);
    for (const BlockStyle style : {BlockStyle::Html, BlockStyle::Script}) {
        checkBody(style, input);
        checkSigned(style, input);
    }
    return 0;
}
