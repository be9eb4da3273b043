/*
 * Encrypts and decrypts byte arrays with AES in CBC mode, carrying the cipher text as Base64. Both
 * directions check the key and IV sizes first and then share one template that runs the cipher,
 * and both leave the caller's output untouched on failure.
 */
#include "host/hostaes.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

namespace {

bool usable(const QByteArray &key, const QByteArray &iv)
{
    const int size = key.size();
    return (size == 16 || size == 24 || size == 32) && iv.size() == CryptoPP::AES::BLOCKSIZE;
}

const CryptoPP::byte *bytes(const QByteArray &data)
{
    return reinterpret_cast<const CryptoPP::byte *>(data.constData());
}

// Runs the data through the cipher; false when the cipher refuses it (bad padding, a length
// that is no whole number of blocks).
template <typename Cipher>
bool transform(const QByteArray &key, const QByteArray &iv, const QByteArray &in, QByteArray &out)
{
    try {
        Cipher cipher;
        cipher.SetKeyWithIV(bytes(key), size_t(key.size()), bytes(iv), size_t(iv.size()));
        std::string result;
        // The source pumps everything through, final padding included, inside its constructor, so
        // errors surface within this try. It owns the filter, which owns the sink; only `result`
        // outlives the statement.
        CryptoPP::StringSource(bytes(in), size_t(in.size()), true,
                               new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(result)));
        out = QByteArray(result.data(), int(result.size()));
        return true;
    } catch (const CryptoPP::Exception &) {
        return false;
    }
}

} // namespace

bool HostAes::aesEncryptCBCMode(const QByteArray &key, const QByteArray &iv, const QByteArray &plain,
                                QString &cipherText)
{
    QByteArray encrypted;
    // Padding always adds at least one byte: 16 bytes of plain text become 32 encrypted bytes and
    // 44 Base64 characters.
    if (!usable(key, iv) || !transform<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key, iv, plain, encrypted))
        return false;
    cipherText = QString::fromLatin1(encrypted.toBase64());
    return true;
}

bool HostAes::aesDecryptCBCMode(const QByteArray &key, const QByteArray &iv, const QString &cipherText,
                                QByteArray &plain)
{
    if (!usable(key, iv))
        return false;
    // Without the abort option, characters outside the Base64 alphabet would be skipped and the
    // damaged text decoded anyway.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(cipherText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && transform<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(key, iv, *decoded, plain);
}
