#pragma once

#include <QByteArray>
#include <QString>

// AES in CBC mode with PKCS #7 padding; ciphertext as Base64 text in the standard alphabet.
class HostAes
{
public:
    // False for a key that is not 16, 24 or 32 bytes long or an IV that is not 16.
    static bool aesEncryptCBCMode(const QByteArray &key, const QByteArray &iv, const QByteArray &plain,
                                  QString &cipherText);
    // False as well for text that is not Base64 or does not decrypt with this key and IV.
    static bool aesDecryptCBCMode(const QByteArray &key, const QByteArray &iv, const QString &cipherText,
                                  QByteArray &plain);
};
