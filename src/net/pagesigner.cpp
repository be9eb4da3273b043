#include "net/pagesigner.h"

#include <QFileInfo>

#include <crypto++/filters.h>
#include <crypto++/osrng.h>
#include <crypto++/pkcspad.h>
#include <crypto++/rsa.h>
#include <crypto++/sha.h>

#include <string>

namespace {

using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;

constexpr char pemBegin[] = "-----BEGIN PRIVATE KEY-----";
constexpr char pemEnd[] = "-----END PRIVATE KEY-----";
constexpr int pemLineLength = 64;
constexpr unsigned long publicExponent = 65537;

CryptoPP::RSA::PrivateKey decodeKey(const QByteArray &privateKeyInfo)
{
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte *>(privateKeyInfo.constData()),
                                  size_t(privateKeyInfo.size()), true);
    key.BERDecode(source);
    return key;
}

template<typename Key>
QByteArray derEncode(const Key &key)
{
    std::string der;
    CryptoPP::StringSink sink(der);
    key.DEREncode(sink);
    return QByteArray(der.data(), int(der.size()));
}

} // namespace

PageSigner::PageSigner(const QByteArray &privateKeyInfo)
    : m_privateKeyInfo(privateKeyInfo)
{
}

PageSigner PageSigner::generate(int bits)
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSA::PrivateKey key;
    key.Initialize(random, static_cast<unsigned int>(bits), CryptoPP::Integer(publicExponent));
    return PageSigner(derEncode(key));
}

std::optional<PageSigner> PageSigner::fromPem(const QByteArray &pem, QString *error)
{
    const int begin = pem.indexOf(pemBegin);
    const int end = pem.indexOf(pemEnd);
    if (begin < 0 || end < begin) {
        *error = QStringLiteral("not an unencrypted PKCS #8 PEM key (\"%1\")").arg(QLatin1String(pemBegin));
        return std::nullopt;
    }
    const int bodyStart = begin + int(sizeof(pemBegin)) - 1;
    const QByteArray der = QByteArray::fromBase64(pem.mid(bodyStart, end - bodyStart));
    try {
        CryptoPP::AutoSeededRandomPool random;
        if (!decodeKey(der).Validate(random, 1)) {
            *error = QStringLiteral("the RSA key is inconsistent");
            return std::nullopt;
        }
    } catch (const CryptoPP::Exception &) {
        *error = QStringLiteral("the PEM text does not hold a PKCS #8 RSA private key");
        return std::nullopt;
    }
    return PageSigner(der);
}

QByteArray PageSigner::privateKeyPem() const
{
    const QByteArray base64 = m_privateKeyInfo.toBase64();
    QByteArray pem = pemBegin + QByteArray("\n");
    for (int offset = 0; offset < base64.size(); offset += pemLineLength)
        pem += base64.mid(offset, pemLineLength) + '\n';
    pem += pemEnd + QByteArray("\n");
    return pem;
}

QByteArray PageSigner::publicKeyHex() const
{
    return derEncode(CryptoPP::RSA::PublicKey(decodeKey(m_privateKeyInfo))).toHex();
}

int PageSigner::bits() const
{
    return int(decodeKey(m_privateKeyInfo).GetModulus().BitCount());
}

QByteArray PageSigner::signMessage(const QByteArray &message) const
{
    CryptoPP::AutoSeededRandomPool random;
    const Signer signer(decodeKey(m_privateKeyInfo));
    std::string signature;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte *>(message.constData()),
                           size_t(message.size()), true,
                           new CryptoPP::SignerFilter(random, signer, new CryptoPP::StringSink(signature)));
    return QByteArray(signature.data(), int(signature.size())).toHex();
}

std::optional<pagesignature::BlockStyle> PageSigner::styleOfFile(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return pagesignature::BlockStyle::Html;
    if (suffix == QLatin1String("js"))
        return pagesignature::BlockStyle::Script;
    return std::nullopt;
}

bool PageSigner::isLoadedResource(const QString &path)
{
    // Style sheets; images; fonts; media; data.
    static const QStringList suffixes{
        QStringLiteral("css"),
        QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),  QStringLiteral("gif"),
        QStringLiteral("svg"),  QStringLiteral("webp"), QStringLiteral("bmp"),   QStringLiteral("ico"),
        QStringLiteral("woff"), QStringLiteral("woff2"), QStringLiteral("ttf"),  QStringLiteral("otf"),
        QStringLiteral("eot"),
        QStringLiteral("mp3"),  QStringLiteral("mp4"),  QStringLiteral("ogg"),   QStringLiteral("webm"),
        QStringLiteral("wav"),
        QStringLiteral("json"), QStringLiteral("xml"),  QStringLiteral("xsl")};
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

QByteArray PageSigner::signContent(pagesignature::BlockStyle style, const QByteArray &content) const
{
    return pagesignature::appendBlock(style, content, signMessage(pagesignature::contentDigest(content)));
}
