/*
 * Keeps the version text in one process-wide string, which is replaced and copied out under the
 * same mutex.
 */
#include "host/hostinfo.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex versionMutex;

QString &versionText()
{
    static QString version = QStringLiteral("6.0.1.1015");
    return version;
}

} // namespace

QString HostInfo::version()
{
    const QMutexLocker lock(&versionMutex);
    return versionText();
}

void HostInfo::setVersion(const QString &version)
{
    const QMutexLocker lock(&versionMutex);
    versionText() = version;
}
