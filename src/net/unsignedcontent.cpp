#include "net/unsignedcontent.h"

namespace {

struct Kind
{
    const char *magic;
    int magicLength;
    int offset; // where the magic bytes stand
    const char *name;
    bool isFont;
};

// The file signatures of fonts and images that pages name.
constexpr Kind kinds[] = {
    {"wOF2", 4, 0, "WOFF2", true},
    {"wOFF", 4, 0, "WOFF", true},
    {"\x00\x01\x00\x00", 4, 0, "TrueType", true},
    {"OTTO", 4, 0, "OpenType", true},
    {"\xff\xd8\xff", 3, 0, "JPEG", false},
    {"GIF87a", 6, 0, "GIF", false},
    {"GIF89a", 6, 0, "GIF", false},
    {"WEBP", 4, 8, "WebP", false},
    {"BM", 2, 0, "BMP", false},
    {"\x00\x00\x01\x00", 4, 0, "ICO", false},
    {"\x89PNG\r\n\x1a\n", 8, 0, "PNG", false},
};

bool startsWith(const QByteArray &body, const Kind &kind)
{
    return body.size() >= kind.offset + kind.magicLength
        && body.mid(kind.offset, kind.magicLength) == QByteArray(kind.magic, kind.magicLength);
}

} // namespace

namespace unsignedcontent {

QString reason(const QByteArray &body, pagesignature::Reason failure)
{
    using pagesignature::Reason;
    for (const Kind &kind : kinds) {
        if (!startsWith(body, kind))
            continue;
        if (kind.isFont)
            return QStringLiteral("unsigned font (%1): pin it in its page").arg(QLatin1String(kind.name));
        return QStringLiteral("unsigned image (%1): pin it in its page").arg(QLatin1String(kind.name));
    }
    const QByteArray start = body.left(256).trimmed();
    if (start.startsWith("<svg") || (start.startsWith("<?xml") && body.left(1024).contains("<svg")))
        return QStringLiteral("unsigned image (SVG): pin it in its page");
    // JSON without a well-formed block (a "//" inside a URL of it is no block): data a page
    // fetched. One whose signature fails keeps that reason.
    const bool wellFormedBlock = failure == Reason::WrongSignatureLength || failure == Reason::ContentChanged
        || failure == Reason::SignatureMismatch || failure == Reason::UnusableKey;
    if (!wellFormedBlock && (start.startsWith('{') || start.startsWith('[')))
        return QStringLiteral("unsigned data (JSON): pin it in its page, or end it with a script signature block");
    return pagesignature::reasonText(failure);
}

} // namespace unsignedcontent
