#include "growth/messageblock.h"

#include "growth/kwinsharedmemory.h"

#include <cstring>

namespace messageblock {

namespace {

quint32 textLength(const char *data, quint32 size)
{
    const void *zero = std::memchr(data, 0, size);
    return zero ? quint32(static_cast<const char *>(zero) - data) : size;
}

} // namespace

QString readText(const char *data, quint32 size)
{
    return QString::fromUtf8(data, int(textLength(data, size)));
}

QStringList split(const QString &text)
{
    return text.split(QLatin1String(separator), Qt::SkipEmptyParts);
}

namespace {

// The block's lock is held by the caller, and the block is mapped. The view follows the block
// first: a peer may have grown it, or shrunk it (touching the view past the file's end would
// fault). False when it could not be mapped again or grown back.
bool takeHeld(tovi::KWinSharedMemory &block, QStringList *messages)
{
    if (!block.followGrowth())
        return false;
    auto *data = static_cast<char *>(block.data());
    *messages = split(readText(data, block.mappedSize()));
    std::memset(data, 0, block.mappedSize());
    return true;
}

} // namespace

QStringList take(tovi::KWinSharedMemory &block)
{
    const tovi::KWinSharedMemory::Locker hold(block);
    QStringList messages;
    if (hold.isLocked() && block.data())
        takeHeld(block, &messages);
    return messages;
}

TakeResult tryTake(tovi::KWinSharedMemory &block, QStringList *messages)
{
    if (!block.hasLock())
        return TakeResult::Failed;
    const tovi::KWinSharedMemory::Locker hold(block, tovi::KWinSharedMemory::Wait::NoWait);
    if (!hold.isLocked())
        return TakeResult::LockBusy;
    // A block mapped by an earlier take stays mapped.
    if (!block.data() && !block.openHeld())
        return TakeResult::Failed;
    return takeHeld(block, messages) ? TakeResult::Taken : TakeResult::Failed;
}

bool append(tovi::KWinSharedMemory &block, const QStringList &messages, QString *error)
{
    QByteArray addition;
    for (const QString &message : messages) {
        // A bar at either end would join the separator beside it ("a|" + "|||" + "b" reads back
        // as "a" and "|b"), moving a character into the neighbouring message.
        if (message.isEmpty() || message.contains(QLatin1String(separator))
            || message.startsWith(QLatin1Char('|')) || message.endsWith(QLatin1Char('|'))) {
            *error = QStringLiteral("a message must be non-empty, must not contain \"|||\" and must not "
                                    "begin or end with \"|\"");
            return false;
        }
        if (!addition.isEmpty())
            addition += separator;
        addition += message.toUtf8();
    }

    const tovi::KWinSharedMemory::Locker hold(block);
    if (!hold.isLocked()) {
        *error = QStringLiteral("cannot take the message block's lock: ") + block.errorString();
        return false;
    }
    if (!block.followGrowth()) {
        *error = QStringLiteral("the message block is not mapped");
        return false;
    }
    auto *data = static_cast<char *>(block.data());
    const quint32 size = block.mappedSize();
    const quint32 pending = textLength(data, size);
    const QByteArray glue = pending > 0 ? QByteArray(separator) : QByteArray();
    const quint64 needed = quint64(pending) + quint64(glue.size()) + quint64(addition.size()) + 1;
    if (needed > size) {
        *error = QStringLiteral("the messages need %1 bytes but the block holds %2 (%3 pending)")
                     .arg(needed)
                     .arg(size)
                     .arg(pending);
        return false;
    }
    char *end = data + pending;
    std::memcpy(end, glue.constData(), size_t(glue.size()));
    std::memcpy(end + glue.size(), addition.constData(), size_t(addition.size()));
    end[glue.size() + addition.size()] = '\0';
    return true;
}

} // namespace messageblock
