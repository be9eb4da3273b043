#include "net/pagesignature.h"

#include <QCryptographicHash>

#include <crypto++/filters.h>
#include <crypto++/hex.h>
#include <crypto++/integer.h>
#include <crypto++/modarith.h>
#include <crypto++/pkcspad.h>
#include <crypto++/rsa.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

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

// The key as the check uses it: the modulus's Montgomery form and R^2 mod n, made once, so that
// a check costs the exponentiation alone.
struct DecodedKey
{
    explicit DecodedKey(const QByteArray &hex)
        : DecodedKey(hex, loadVerifier(hex).GetKey())
    {
    }

    QByteArray publicKeyHex;
    CryptoPP::Integer modulus;
    CryptoPP::Integer exponent;
    size_t signatureLength;
    CryptoPP::MontgomeryRepresentation montgomery;
    CryptoPP::Integer rSquared;

private:
    DecodedKey(const QByteArray &hex, const CryptoPP::RSAFunction &key)
        : publicKeyHex(hex)
        , modulus(usableModulus(key.GetModulus()))
        , exponent(key.GetPublicExponent())
        , signatureLength(modulus.ByteCount())
        , montgomery(modulus)
        , rSquared(montgomery.ConvertIn(montgomery.ConvertIn(CryptoPP::Integer::One())))
    {
        if (exponent.IsZero())
            throw std::invalid_argument("zero public exponent");
    }

    // The Montgomery form needs an odd modulus, which every RSA modulus is.
    static const CryptoPP::Integer &usableModulus(const CryptoPP::Integer &modulus)
    {
        if (modulus.IsEven())
            throw std::invalid_argument("even modulus");
        return modulus;
    }
};

// The decoded key of the last key it was asked for, made once: every page and script is checked
// with the build's key, and decoding that key costs more than checking a small page. The key is
// shared and never changes; each check works in its own copy of the Montgomery workspace. Throws
// when the key does not decode.
std::shared_ptr<const DecodedKey> decodedKeyFor(const QByteArray &publicKeyHex)
{
    // Made on first use and never destroyed: this code runs inside someone else's process,
    // where global constructors and destructors are unwelcome.
    static std::mutex *const guard = new std::mutex;
    static std::shared_ptr<const DecodedKey> *const last = new std::shared_ptr<const DecodedKey>;
    std::shared_ptr<const DecodedKey> decoded;
    {
        const std::lock_guard<std::mutex> hold(*guard);
        decoded = *last;
    }
    if (!decoded || decoded->publicKeyHex != publicKeyHex) {
        decoded = std::make_shared<const DecodedKey>(publicKeyHex);
        const std::lock_guard<std::mutex> hold(*guard);
        *last = decoded;
    }
    return decoded;
}

constexpr CryptoPP::byte sha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                             0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr size_t sha1Length = CryptoPP::SHA1::DIGESTSIZE;
// 00 01, at least eight FF, 00, the digest's DigestInfo and the digest.
constexpr size_t minimumBlockLength = sizeof(sha1DigestInfo) + sha1Length + 11;

// signature^e mod n, for a signature below the modulus: square and multiply over the exponent's
// bits in the key's Montgomery form.
CryptoPP::Integer openSignature(const DecodedKey &key, const CryptoPP::Integer &signature)
{
    const CryptoPP::MontgomeryRepresentation montgomery(key.montgomery);
    const CryptoPP::Integer base = montgomery.Multiply(signature, key.rSquared);
    CryptoPP::Integer power = base;
    for (size_t bit = key.exponent.BitCount() - 1; bit > 0; --bit) {
        power = montgomery.Square(power);
        if (key.exponent.GetBit(bit - 1))
            power = montgomery.Multiply(power, base);
    }
    return montgomery.ConvertOut(power);
}

// The RSASSA-PKCS1-v1_5 block of the message's SHA-1 digest, length bytes long.
CryptoPP::SecByteBlock expectedBlock(const QByteArray &message, size_t length)
{
    CryptoPP::SecByteBlock block(length);
    const size_t digestInfoAt = length - sha1Length - sizeof(sha1DigestInfo);
    block[0] = 0;
    block[1] = 1;
    std::fill(block.begin() + 2, block.begin() + digestInfoAt - 1, CryptoPP::byte(0xff));
    block[digestInfoAt - 1] = 0;
    std::copy(std::begin(sha1DigestInfo), std::end(sha1DigestInfo), block.begin() + digestInfoAt);
    CryptoPP::SHA1().CalculateDigest(block.begin() + digestInfoAt + sizeof(sha1DigestInfo),
                                     reinterpret_cast<const CryptoPP::byte *>(message.constData()),
                                     size_t(message.size()));
    return block;
}

// Whether the opened block is an RSASSA-PKCS1-v1_5 block of a SHA-1 digest: the key made the
// signature, over some message. Tells an edit after signing from a foreign key, for the reason
// given; the check itself has failed either way.
bool madeByKey(const CryptoPP::SecByteBlock &block)
{
    const size_t digestInfoAt = block.size() - sha1Length - sizeof(sha1DigestInfo);
    if (block[0] != 0 || block[1] != 1 || block[digestInfoAt - 1] != 0)
        return false;
    return std::all_of(block.begin() + 2, block.begin() + digestInfoAt - 1, [](CryptoPP::byte b) { return b == 0xff; })
        && std::equal(std::begin(sha1DigestInfo), std::end(sha1DigestInfo), block.begin() + digestInfoAt);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The whitespace that trimming removes.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isHexDigitOrSpace(char c)
{
    return isHexDigit(c) || isSpace(c);
}

bool isHexDigitOrBlank(char c)
{
    return isHexDigit(c) || isBlank(c);
}

// Whether every byte of body from `from` up to `to` is allowed.
bool allBytes(const QByteArray &body, int from, int to, bool (*allowed)(char))
{
    return std::all_of(body.cbegin() + qMin(from, to), body.cbegin() + to, allowed);
}

int hexDigitCount(const QByteArray &text)
{
    return int(std::count_if(text.cbegin(), text.cend(), isHexDigit));
}

int hexValue(char digit)
{
    if (digit <= '9')
        return digit - '0';
    return (digit | 0x20) - 'a' + 10;
}

// The unsigned big-endian integer that text's hexadecimal digits spell, two digits a byte,
// other characters skipped; it spans length bytes, which is hexDigitCount(text) / 2. Set byte
// by byte in place: Crypto++'s decoder reads through a stream, a call a byte.
CryptoPP::Integer decodeHexDigits(const QByteArray &text, size_t length)
{
    CryptoPP::Integer value;
    // The top byte first, so that the integer is sized once.
    size_t byte = length;
    int high = -1;
    for (const char c : text) {
        if (!isHexDigit(c))
            continue;
        if (high < 0) {
            high = hexValue(c);
        } else {
            value.SetByte(--byte, CryptoPP::byte(high << 4 | hexValue(c)));
            high = -1;
        }
    }
    return value;
}

// A page's block from start to the end marker at endMarker. An HTML parser also ends a comment
// at "<!-->" and at "--!>", which the search for the last markers does not see; so the
// separator is whitespace, only whitespace and hexadecimal digits stand between the markers,
// and only whitespace follows them.
std::optional<Reason> htmlFault(const QByteArray &body, int start, int endMarker)
{
    const int separator = start + htmlStartLength;
    if (!isSpace(body.at(separator)))
        return Reason::SeparatorNotWhitespace;
    if (!allBytes(body, separator + separatorLength, endMarker, isHexDigitOrSpace))
        return Reason::SignatureTextNotHex;
    if (!allBytes(body, endMarker + htmlEndLength, body.size(), isSpace))
        return Reason::BytesAfterBlock;
    return std::nullopt;
}

// A script's block from start to the end of the file. Its line holds nothing that a script
// engine could run: the separator and the signature text are blanks and hexadecimal digits, and
// a single line break ("\n" or "\r\n") may end the file. Any other line terminator of the
// engine (a lone "\r", U+2028, U+2029) is a character of the line and fails it.
std::optional<Reason> scriptFault(const QByteArray &body, int start)
{
    const int separator = start + scriptStartLength;
    if (separator >= body.size() || !isBlank(body.at(separator)))
        return Reason::SeparatorNotBlank;
    int lineEnd = body.indexOf('\n', separator);
    if (lineEnd < 0)
        lineEnd = body.size();
    const int textEnd = lineEnd < body.size() && body.at(lineEnd - 1) == '\r' ? lineEnd - 1 : lineEnd;
    if (!allBytes(body, separator + separatorLength, textEnd, isHexDigitOrBlank))
        return Reason::SignatureTextNotHex;
    if (lineEnd + 1 < body.size())
        return Reason::BytesAfterBlock;
    return std::nullopt;
}

} // namespace

QString reasonText(Reason reason)
{
    switch (reason) {
    case Reason::Valid:
        return QStringLiteral("valid");
    case Reason::NoBlock:
        return QStringLiteral("no signature block");
    case Reason::SeparatorNotWhitespace:
        return QStringLiteral("no whitespace after \"<!--\"");
    case Reason::SeparatorNotBlank:
        return QStringLiteral("no space or tab after \"//\"");
    case Reason::SignatureTextNotHex:
        return QStringLiteral("signature text holds other characters than hexadecimal digits and blanks");
    case Reason::BytesAfterBlock:
        return QStringLiteral("bytes after the signature block");
    case Reason::WrongSignatureLength:
        return QStringLiteral("signature has the wrong length for the key");
    case Reason::ContentChanged:
        return QStringLiteral("content changed after signing (the signature is the key's, over other content): sign it again");
    case Reason::SignatureMismatch:
        return QStringLiteral("signature does not match the key");
    case Reason::UnusableKey:
        return QStringLiteral("public key does not decode");
    }
    return QString();
}

namespace {

// findBlock() without the copy of the content, which the digest reads in place.
std::optional<Block> locateBlock(BlockStyle style, const QByteArray &body)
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
        block.formatFault = htmlFault(body, block.start, endMarker);
    } else {
        block.start = body.lastIndexOf(scriptStart);
        if (block.start <= 0)
            return std::nullopt;
        block.signatureText = body.mid(block.start + scriptStartLength + separatorLength).trimmed();
        block.end = body.size();
        block.formatFault = scriptFault(body, block.start);
    }
    return block;
}

// The lowercase hexadecimal MD5 digest of the bytes from data up to length, surrounding
// whitespace left out.
QByteArray digestOf(const char *data, int length)
{
    int from = 0;
    while (from < length && isSpace(data[from]))
        ++from;
    while (length > from && isSpace(data[length - 1]))
        --length;
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(data + from, length - from);
    return hash.result().toHex();
}

} // namespace

std::optional<Block> findBlock(BlockStyle style, const QByteArray &body)
{
    std::optional<Block> block = locateBlock(style, body);
    if (block)
        block->content = body.left(block->start);
    return block;
}

QByteArray contentDigest(const QByteArray &content)
{
    return digestOf(content.constData(), content.size());
}

Reason checkSignature(const QByteArray &publicKeyHex, const QByteArray &message,
                      const QByteArray &signatureHex)
{
    try {
        const std::shared_ptr<const DecodedKey> key = decodedKeyFor(publicKeyHex);
        const size_t length = key->signatureLength;
        if (length < minimumBlockLength)
            return Reason::UnusableKey;
        // Counted in digits: a lone digit left over would be dropped by the decoder.
        if (size_t(hexDigitCount(signatureHex)) != 2 * length)
            return Reason::WrongSignatureLength;
        const CryptoPP::Integer signature = decodeHexDigits(signatureHex, length);
        // Only a value below the modulus is a signature; s + n would open to the same block.
        if (signature >= key->modulus)
            return Reason::SignatureMismatch;
        // SecByteBlock zeroes its memory when it is freed.
        CryptoPP::SecByteBlock block(length);
        openSignature(*key, signature).Encode(block.data(), block.size());
        if (block == expectedBlock(message, length))
            return Reason::Valid;
        return madeByKey(block) ? Reason::ContentChanged : Reason::SignatureMismatch;
    } catch (...) {
        // A key that does not decode; nothing else here throws but a failed allocation.
        return Reason::UnusableKey;
    }
}

bool verifySignature(const QByteArray &publicKeyHex, const QByteArray &message,
                     const QByteArray &signatureHex)
{
    return checkSignature(publicKeyHex, message, signatureHex) == Reason::Valid;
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
    const std::optional<Block> block = locateBlock(style, body);
    if (!block)
        return verdict;
    verdict.located = true;
    verdict.digest = digestOf(body.constData(), block->start);
    verdict.signatureText = block->signatureText;
    verdict.reason = block->formatFault ? *block->formatFault
                                        : checkSignature(publicKeyHex, verdict.digest, verdict.signatureText);
    verdict.valid = verdict.reason == Reason::Valid;
    return verdict;
}

int finalBlockStart(BlockStyle style, const QByteArray &body)
{
    const std::optional<Block> block = locateBlock(style, body);
    if (!block || block->formatFault || hexDigitCount(block->signatureText) < minimumSignatureDigits)
        return -1;
    return block->start;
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
