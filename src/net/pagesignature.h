#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The signed-content format of pop-up pages and scripts, shared by the plug-in's verifiers and
// the signing tool.
//
// A signed file is its content followed by a signature block. In a page the block is "<!--",
// one whitespace byte, the signature text (hexadecimal digits and whitespace) and "-->", and
// only whitespace may follow it. In a script it is "//", one blank (space or tab) and the
// signature text (hexadecimal digits and blanks) up to the end of the file, which may end with
// one line break. The last marker in the file decides. The signed message is the lowercase
// hexadecimal MD5 digest of the content without surrounding whitespace; the signature text is
// the hexadecimal RSASSA-PKCS1-v1_5 SHA-1 signature over those 32 characters, exactly as long as
// the key's modulus.
namespace pagesignature {

enum class BlockStyle { Html, Script };

// Why a file passes or fails its check.
enum class Reason {
    Valid,
    NoBlock,
    SeparatorNotWhitespace, // a page's "<!--" is not followed by whitespace
    SeparatorNotBlank,      // a script's "//" is not followed by a space or tab
    SignatureTextNotHex,
    BytesAfterBlock,
    WrongSignatureLength,
    ContentChanged,    // the key made the signature, over other content
    SignatureMismatch, // the signature is not the key's (or was damaged)
    UnusableKey,
};

// The reason as the host log and the signing tool give it.
QString reasonText(Reason reason);

struct Block
{
    int start = 0;            // offset of the block's marker
    int end = 0;              // offset just after the block ("-->" or the end of a script)
    QByteArray content;       // every byte before the marker
    QByteArray signatureText; // without surrounding whitespace
    // How the block or the bytes after it break the format; none when the signature text alone
    // is left to check.
    std::optional<Reason> formatFault;
};

// The block where the verifiers look for it: the last "<!--" of a page with the last "-->"
// after it, the last "//" of a script; none when the marker is missing or at offset 0.
std::optional<Block> findBlock(BlockStyle style, const QByteArray &body);

// The signed message of a content: its lowercase hexadecimal MD5 digest, surrounding whitespace
// removed first.
QByteArray contentDigest(const QByteArray &content);

// Whether signatureHex (hexadecimal digits; other characters are skipped) is an
// RSASSA-PKCS1-v1_5 SHA-1 signature of message under publicKeyHex (hexadecimal DER X.509
// SubjectPublicKeyInfo, RSA of any modulus size): Valid, or why not. The digits must be exactly
// those of the key's signature length. A signature that the key made over another message is
// ContentChanged, any other SignatureMismatch. Never throws.
Reason checkSignature(const QByteArray &publicKeyHex, const QByteArray &message,
                      const QByteArray &signatureHex);
// checkSignature(...) == Reason::Valid.
bool verifySignature(const QByteArray &publicKeyHex, const QByteArray &message,
                     const QByteArray &signatureHex);

struct Verdict
{
    bool located = false; // a signature block was found: reason is not NoBlock
    bool valid = false;   // reason is Valid
    Reason reason = Reason::NoBlock;
    QByteArray digest;
    QByteArray signatureText;

    // "sign pos not find" without a block, otherwise " md5:" digest " sign:" signature text.
    QString extraInfo() const;
};

// The whole check of a signed page or script.
Verdict checkBody(BlockStyle style, const QByteArray &body, const QByteArray &publicKeyHex);

// Offset of the signature block that ends body, or -1: a block that findBlock finds without a
// format fault and whose signature text holds at least the digits of a 512-bit signature, so
// that a short comment at the end is not taken for one.
int finalBlockStart(BlockStyle style, const QByteArray &body);

// content, a line break if it does not end with one, and the block line with signatureHex.
QByteArray appendBlock(BlockStyle style, const QByteArray &content, const QByteArray &signatureHex);

// Modulus size in bits of the RSA public key in publicKeyHex; 0 when it does not decode.
int publicKeyBits(const QByteArray &publicKeyHex);

} // namespace pagesignature
