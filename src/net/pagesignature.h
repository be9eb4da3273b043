#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The signed-content format of pop-up pages and scripts, shared by the plug-in's verifiers and
// the signing tool.
//
// A signed file is its content followed by a signature block. In a page the block is "<!--",
// one separator byte, the signature text and "-->"; in a script it is "//", one separator byte
// and the signature text up to the end of the file. The last marker in the file decides. The
// signed message is the lowercase hexadecimal MD5 digest of the content without surrounding
// whitespace; the signature text is the hexadecimal RSASSA-PKCS1-v1_5 SHA-1 signature over those
// 32 characters, exactly as long as the key's modulus.
namespace pagesignature {

enum class BlockStyle { Html, Script };

struct Block
{
    int start = 0;            // offset of the block's marker
    int end = 0;              // offset just after the block ("-->" or the end of a script)
    QByteArray content;       // every byte before the marker
    QByteArray signatureText; // without surrounding whitespace
};

// The block where the verifiers look for it; none when the marker is missing or at offset 0, or
// when no "-->" follows the last "<!--" of a page.
std::optional<Block> findBlock(BlockStyle style, const QByteArray &body);

// The signed message of a content: its lowercase hexadecimal MD5 digest, surrounding whitespace
// removed first.
QByteArray contentDigest(const QByteArray &content);

// Whether signatureHex (hexadecimal, other characters skipped) is an RSASSA-PKCS1-v1_5 SHA-1
// signature of message under publicKeyHex (hexadecimal DER X.509 SubjectPublicKeyInfo, RSA of
// any modulus size). Any error, including a key that does not decode, is false.
bool verifySignature(const QByteArray &publicKeyHex, const QByteArray &message,
                     const QByteArray &signatureHex);

struct Verdict
{
    bool located = false; // a signature block was found
    bool valid = false;
    QByteArray digest;
    QByteArray signatureText;

    // "sign pos not find" without a block, otherwise " md5:" digest " sign:" signature text.
    QString extraInfo() const;
};

// The whole check of a signed page or script.
Verdict checkBody(BlockStyle style, const QByteArray &body, const QByteArray &publicKeyHex);

// Offset of the signature block that ends body, or -1. A block counts as final when nothing but
// whitespace follows it and its signature text holds only hexadecimal digits (at least those of
// a 512-bit signature) and whitespace, so a short comment at the end is not taken for one.
int finalBlockStart(BlockStyle style, const QByteArray &body);

// content, a line break if it does not end with one, and the block line with signatureHex.
QByteArray appendBlock(BlockStyle style, const QByteArray &content, const QByteArray &signatureHex);

// Modulus size in bits of the RSA public key in publicKeyHex; 0 when it does not decode.
int publicKeyBits(const QByteArray &publicKeyHex);

} // namespace pagesignature
