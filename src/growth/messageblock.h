#pragma once

#include <QString>
#include <QStringList>

namespace tovi {
class KWinSharedMemory;
}

// The message block: UTF-8 text ending at the first zero byte (or at the end of the block),
// messages separated by "|||". The growth service appends; the plug-in takes everything.
namespace messageblock {

inline constexpr char separator[] = "|||";

// The block's text, read within `size` bytes; invalid UTF-8 becomes replacement characters.
QString readText(const char *data, quint32 size);
// The messages of a text, in order, without empty pieces.
QStringList split(const QString &text);

// A holder may keep `block` mapped from one call to the next: each call below maps it again
// when another process has grown it meanwhile, so that it reads, clears and fills all of it.

// Under the block's lock: reads all messages and sets the whole block to zero bytes. Nothing
// when the lock cannot be taken.
QStringList take(tovi::KWinSharedMemory &block);

enum class TakeResult { Taken, LockBusy, Failed };
// Takes the block's lock only if it is free at once; then opens the block (creating it when
// missing) unless an earlier call left it mapped, reads all messages and sets the whole block
// to zero bytes. A caller that keeps `block` for every take maps it once. LockBusy: another
// process holds the lock, nothing was done; Failed: the lock or the block is unusable
// (block.errorString() says why), nothing was read.
TakeResult tryTake(tovi::KWinSharedMemory &block, QStringList *messages);

// Under the block's lock: appends the messages after what is pending, keeping a terminating
// zero byte. Writes nothing and returns false (with the reason) when they do not all fit or
// the lock cannot be taken.
bool append(tovi::KWinSharedMemory &block, const QStringList &messages, QString *error);

} // namespace messageblock
