#include "jsapi/kpivralocalvalues.h"

#include "base/durablestorage.h"
#include "base/kpivrasettings.h"
#include "buildsettings.h"
#include "host/hostaes.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::size_t keySize = 16;
using KeyBytes = std::array<unsigned char, keySize>;

constexpr unsigned char hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    throw "not a hexadecimal digit"; // stops the compilation when met in a constant expression
}

// The parameter's size counts the terminating zero, so text of any other length does not compile.
// Two digits make one byte, the first the high half: "3f" gives 3 << 4 | 15 = 63.
constexpr KeyBytes fromHex(const char (&hex)[2 * keySize + 1])
{
    KeyBytes bytes{};
    for (std::size_t i = 0; i < keySize; ++i)
        bytes[i] = static_cast<unsigned char>(hexDigit(hex[2 * i]) << 4 | hexDigit(hex[2 * i + 1]));
    return bytes;
}

// The store key as the program holds it: masked with bytes of a fixed pseudo-random sequence,
// computed while compiling, so that the whole key is never in the binary.
struct MaskedKey
{
    KeyBytes masked{};
    KeyBytes mask{};
};

constexpr MaskedKey maskKey(const KeyBytes &key)
{
    MaskedKey result;
    // Unsigned arithmetic wraps on overflow, which a constant expression allows; a signed state
    // would not compile. Mask and masked byte are both kept, so the sequence is not needed again:
    // key byte 0x5a with mask 0xc3 is held as 0x99, and 0x99 ^ 0xc3 gives 0x5a back.
    std::uint32_t state = 0x2545f491u;
    for (std::size_t i = 0; i < keySize; ++i) {
        state = state * 1664525u + 1013904223u;
        result.mask[i] = static_cast<unsigned char>(state >> 24);
        result.masked[i] = static_cast<unsigned char>(key[i] ^ result.mask[i]);
    }
    return result;
}

static_assert(sizeof(buildsettings::localStoreKey) == 2 * keySize + 1, "the store key is 16 bytes");
static_assert(sizeof(buildsettings::localStoreIv) == 2 * keySize + 1, "the store IV is 16 bytes");
constexpr MaskedKey heldKey = maskKey(fromHex(buildsettings::localStoreKey));
constexpr KeyBytes storeIv = fromHex(buildsettings::localStoreIv);

QByteArray asBytes(const KeyBytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// Unmasked on first use. The volatile reads keep the compiler from unmasking it instead.
const QByteArray &localStoreKey()
{
    // A local static is initialised once, even when several threads arrive together.
    static const QByteArray key = [] {
        const volatile unsigned char *masked = heldKey.masked.data();
        const volatile unsigned char *mask = heldKey.mask.data();
        QByteArray bytes(int(keySize), '\0');
        for (std::size_t i = 0; i < keySize; ++i)
            bytes[int(i)] = static_cast<char>(masked[i] ^ mask[i]);
        return bytes;
    }();
    return key;
}

// Base64 with "-" and "_" for "+" and "/": a registry value name that holds no key separator.
bool encryptLocalText(const QByteArray &bytes, QString *text)
{
    QString encrypted;
    if (!HostAes::aesEncryptCBCMode(localStoreKey(), asBytes(storeIv), bytes, encrypted))
        return false;
    *text = encrypted.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    return true;
}

QString storeKeyPath()
{
    return KPivraSettings::registryKeyPath() + QLatin1String("\\local");
}

} // namespace

KPivraLocalValues::SetResult KPivraLocalValues::setValue(const QByteArray &key, const QByteArray &value)
{
    QString name;
    QString data;
    if (key.isEmpty() || value.isEmpty() || !encryptLocalText(key, &name) || !encryptLocalText(value, &data))
        return SetResult::Refused;
    return DurableStorage::writeRegistryValues(storeKeyPath(), {{name, data}}) ? SetResult::Stored
                                                                               : SetResult::NotStored;
}

bool KPivraLocalValues::value(const QByteArray &key, QByteArray *plain)
{
    QString name;
    const std::unique_ptr<QSettings> store = DurableStorage::readRegistryKey(storeKeyPath());
    if (!store || !encryptLocalText(key, &name))
        return false;
    QString text = store->value(name).toString();
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    return HostAes::aesDecryptCBCMode(localStoreKey(), asBytes(storeIv), text, *plain);
}
