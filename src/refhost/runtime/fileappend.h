#pragma once

#include <QByteArray>
#include <QString>

namespace hostruntime {

// Appends `bytes` to the file at `path` with one write in append mode, so that records of
// several threads or processes never interleave and are on disk when this returns.
bool appendToFile(const QString &path, const QByteArray &bytes);

} // namespace hostruntime
