#pragma once

#include "net/pagesignature.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A page publisher's RSA private key, which signs pages and scripts in the format of
// pagesignature. Keys are stored as unencrypted PKCS #8 PEM text ("-----BEGIN PRIVATE KEY-----"),
// which standard tools read as they are. Error texts never quote key material.
class PageSigner
{
public:
    // How the file at `path` is signed: pages (.html, .htm) and scripts (.js), the files that
    // the plug-in checks; none for any other file, which goes as it is.
    static std::optional<pagesignature::BlockStyle> styleOfFile(const QString &path);
    // Whether the file at `path` is, by its suffix, one that pages load besides pages and
    // scripts: a style sheet, image, font, media or data file. Other files (notes, logs, an
    // editor's backups) are not a site's.
    static bool isLoadedResource(const QString &path);

    // A new key of the given modulus size with the public exponent 65537.
    static PageSigner generate(int bits);
    // The key in pem; none with the reason in *error.
    static std::optional<PageSigner> fromPem(const QByteArray &pem, QString *error);

    QByteArray privateKeyPem() const;
    // Hexadecimal DER X.509 SubjectPublicKeyInfo: the form the verifiers take.
    QByteArray publicKeyHex() const;
    int bits() const;

    // Lowercase hexadecimal RSASSA-PKCS1-v1_5 SHA-1 signature of message.
    QByteArray signMessage(const QByteArray &message) const;
    // content followed by the signature block over its digest.
    QByteArray signContent(pagesignature::BlockStyle style, const QByteArray &content) const;

private:
    explicit PageSigner(const QByteArray &privateKeyInfo);

    QByteArray m_privateKeyInfo; // DER PKCS #8 PrivateKeyInfo
};
