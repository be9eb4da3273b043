#pragma once

#include "platform/copydata_p.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// The frame of a copy-data message on this backend, described in docs/ipc.md: a 16-byte header
// of four big-endian u32 (magic "KPCD", version, tag, length), the bytes, then one
// acknowledgement byte back. Sender and listener both go through these two functions.
namespace platform::copydataframe {

constexpr int headerSize = 16;
constexpr quint32 maxLength = copydatalimits::maxLength;

struct Header
{
    quint32 tag = 0;
    quint32 length = 0;
};

// The header of a message of `length` bytes.
QByteArray encodeHeader(quint32 tag, quint32 length);

// The tag and length of a received header; none when it is not headerSize bytes, or its magic
// or version is wrong, or its length is over maxLength.
std::optional<Header> decodeHeader(const QByteArray &header);

} // namespace platform::copydataframe
