#include "net/pagesignature.h"

#include <QCryptographicHash>

#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/pkcspad.h>
#include <crypto++/rsa.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

namespace pagesignature {

namespace {

using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier;

constexpr char htmlStart[] = "<!--";
constexpr char htmlEnd[] = "-->";
constexpr char scriptStart[] = "//";
constexpr int htmlStartLength = sizeof(htmlStart) - 1;
constexpr int htmlEndLength = sizeof(htmlEnd) - 1;
constexpr int scriptStartLength = sizeof(scriptStart) - 1;
constexpr int separatorLength = 1;
// Hexadecimal digits of the smallest signature a block is recognised by (a 512-bit key).
constexpr int minimumSignatureDigits = 128;

const CryptoPP::byte *bytes(const QByteArray &data)
{
    return reinterpret_cast<const CryptoPP::byte *>(data.constData());
}

Verifier loadVerifier(const QByteArray &publicKeyHex)
{
    CryptoPP::StringSource key(bytes(publicKeyHex), size_t(publicKeyHex.size()), true,
                               new CryptoPP::HexDecoder);
    return Verifier(key);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::optional<Block> findBlock(BlockStyle style, const QByteArray &body)
{
    Block block;
    if (style == BlockStyle::Html) {
        block.start = body.lastIndexOf(htmlStart);
        const int endMarker = body.lastIndexOf(htmlEnd);
        if (block.start <= 0 || block.start >= endMarker)
            return std::nullopt;
        // "<!-->" and "<!--->" overlap the markers: their signature text is empty.
        const int textStart = block.start + htmlStartLength + separatorLength;
        block.signatureText = body.mid(textStart, qMax(0, endMarker - textStart)).trimmed();
        block.end = endMarker + htmlEndLength;
    } else {
        block.start = body.lastIndexOf(scriptStart);
        if (block.start <= 0)
            return std::nullopt;
        block.signatureText = body.mid(block.start + scriptStartLength + separatorLength).trimmed();
        block.end = body.size();
    }
    block.content = body.left(block.start);
    return block;
}

QByteArray contentDigest(const QByteArray &content)
{
    return QCryptographicHash::hash(content.trimmed(), QCryptographicHash::Md5).toHex();
}

bool verifySignature(const QByteArray &publicKeyHex, const QByteArray &message,
                     const QByteArray &signatureHex)
{
    try {
        const Verifier verifier = loadVerifier(publicKeyHex);

        CryptoPP::HexDecoder decoder;
        decoder.Put(bytes(signatureHex), size_t(signatureHex.size()));
        decoder.MessageEnd();
        const size_t length = verifier.SignatureLength();
        if (decoder.MaxRetrievable() != length)
            return false;
        // SecByteBlock zeroes its memory when it is freed.
        CryptoPP::SecByteBlock signature(length);
        decoder.Get(signature, length);

        CryptoPP::SignatureVerificationFilter filter(
            verifier, nullptr,
            CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_BEGIN
                | CryptoPP::SignatureVerificationFilter::PUT_RESULT);
        filter.Put(signature, length);
        filter.Put(bytes(message), size_t(message.size()));
        filter.MessageEnd();
        return filter.GetLastResult();
    } catch (...) {
        return false;
    }
}

QString Verdict::extraInfo() const
{
    if (!located)
        return QStringLiteral("sign pos not find");
    return QLatin1String(" md5:") + QString::fromLatin1(digest) + QLatin1String(" sign:")
           + QString::fromLatin1(signatureText);
}

Verdict checkBody(BlockStyle style, const QByteArray &body, const QByteArray &publicKeyHex)
{
    Verdict verdict;
    const std::optional<Block> block = findBlock(style, body);
    if (!block)
        return verdict;
    verdict.located = true;
    verdict.digest = contentDigest(block->content);
    verdict.signatureText = block->signatureText;
    verdict.valid = verifySignature(publicKeyHex, verdict.digest, verdict.signatureText);
    return verdict;
}

int finalBlockStart(BlockStyle style, const QByteArray &body)
{
    const std::optional<Block> block = findBlock(style, body);
    if (!block || !body.mid(block->end).trimmed().isEmpty())
        return -1;
    int digits = 0;
    for (const char c : block->signatureText) {
        if (isHexDigit(c))
            ++digits;
        else if (!isSpace(c))
            return -1;
    }
    return digits >= minimumSignatureDigits ? block->start : -1;
}

QByteArray appendBlock(BlockStyle style, const QByteArray &content, const QByteArray &signatureHex)
{
    QByteArray body = content;
    if (!body.isEmpty() && !body.endsWith('\n'))
        body += '\n';
    if (style == BlockStyle::Html)
        body += htmlStart + QByteArray(" ") + signatureHex + ' ' + htmlEnd + '\n';
    else
        body += scriptStart + QByteArray(" ") + signatureHex + '\n';
    return body;
}

int publicKeyBits(const QByteArray &publicKeyHex)
{
    try {
        return int(loadVerifier(publicKeyHex).GetKey().GetModulus().BitCount());
    } catch (...) {
        return 0;
    }
}

} // namespace pagesignature
