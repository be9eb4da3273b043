/*
 * Appends a block of bytes to a file and succeeds only when all of it was written.
 */
#include "fileappend.h"

#include <QFile>

namespace hostruntime {

bool appendToFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace hostruntime
