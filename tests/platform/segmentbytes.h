#pragma once

#include "platform/sharedmemorysegment.h"

#include <QByteArray>
#include <QString>

// What the shared-memory tests of every backend look at.
namespace segmentbytes {

inline const QString blockName = QStringLiteral("__KTOVI_SM_{65093ef9-02bd-4c42-a7d9-4d8319a54a18}");

// Every mapped byte of a segment.
inline QByteArray contents(const platform::SharedMemorySegment &segment)
{
    return QByteArray(static_cast<const char *>(segment.data()), int(segment.mappedSize()));
}

// text followed by zero bytes up to size.
inline QByteArray padded(const QByteArray &text, int size)
{
    return text + QByteArray(size - text.size(), '\0');
}

} // namespace segmentbytes
