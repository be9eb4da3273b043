// The message block as a peer leaves it in shared memory: the plug-in takes the messages, and
// writing them back gives a block that reads the same.

#include "fuzzcheck.h"
#include "fuzzscope.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const QLatin1String separator(messageblock::separator);

tovi::KWinSharedMemory &block()
{
    static const std::unique_ptr<tovi::KWinSharedMemory> shared =
        tovi::KWinSharedMemory::open(QStringLiteral("fuzz-message-block"));
    FUZZ_CHECK(shared && shared->data());
    return *shared;
}

QByteArray contents(tovi::KWinSharedMemory &shared)
{
    return QByteArray(static_cast<const char *>(shared.data()), int(shared.mappedSize()));
}

bool isZero(const QByteArray &bytes)
{
    return bytes.count('\0') == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceQtMessages();
    useOwnIpcScope();
    block();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tovi::KWinSharedMemory &shared = block();
    const int blockSize = int(shared.mappedSize());
    QByteArray written(blockSize, '\0');
    std::memcpy(written.data(), data, qMin(size, size_t(blockSize)));
    std::memcpy(shared.data(), written.constData(), size_t(blockSize));

    // The text ends at the first zero byte or at the end of the block.
    const int zero = written.indexOf('\0');
    const QByteArray text = zero < 0 ? written : written.left(zero);
    const QString decoded = messageblock::readText(written.constData(), quint32(written.size()));
    FUZZ_CHECK(decoded == QString::fromUtf8(text));

    const QStringList messages = messageblock::take(shared);
    FUZZ_CHECK(messages == messageblock::split(decoded));
    FUZZ_CHECK(isZero(contents(shared)));
    for (const QString &message : messages)
        FUZZ_CHECK(!message.isEmpty() && !message.contains(separator));

    // A block holding well-formed UTF-8 without empty pieces re-encodes to its own bytes.
    const QByteArray encoded = messages.join(separator).toUtf8();
    const bool wellFormed = decoded.toUtf8() == text
                            && !decoded.split(separator, Qt::KeepEmptyParts).contains(QString());
    FUZZ_CHECK(!wellFormed || encoded == text);

    // Written back, the messages read the same; what does not fit, with its terminating zero
    // byte, writes nothing, and neither does a message with a bar at either end (which a block
    // such as "a||||b" reads back as "a" and "|b").
    QString error;
    const bool fits = encoded.size() < blockSize;
    const bool writable = std::none_of(messages.cbegin(), messages.cend(), [](const QString &message) {
        return message.startsWith(QLatin1Char('|')) || message.endsWith(QLatin1Char('|'));
    });
    FUZZ_CHECK(messageblock::append(shared, messages, &error) == (fits && writable));
    const QByteArray after = contents(shared);
    if (!fits || !writable) {
        FUZZ_CHECK(!error.isEmpty() && isZero(after));
        return 0;
    }
    FUZZ_CHECK(after.left(encoded.size()) == encoded && isZero(after.mid(encoded.size())));
    FUZZ_CHECK(messageblock::take(shared) == messages);
    return 0;
}
