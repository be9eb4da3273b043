/*
 * Passes writes and reads on to the platform layer and turns its error texts into log records, so
 * that callers get just a bool or a null pointer. A read is judged by registryKeyProblem first,
 * and the key is opened only when that returns an empty text.
 */
#include "base/durablestorage.h"

#include "base/logstream.h"
#include "base/logtags.h"
#include "platform/filereplace.h"
#include "platform/registry.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {

// True the first time a key is reported unusable for this reason in this process.
bool firstReport(const QString &keyPath, const QString &problem)
{
    // Held across the lookup and the insert, so that two threads meeting the same problem cannot
    // both report it.
    static QMutex mutex;
    static QSet<QString> reported;
    const QMutexLocker lock(&mutex);
    // The problem is part of the entry, so a key that later fails for another reason is logged
    // again.
    const QString entry = keyPath + QLatin1Char('\n') + problem;
    if (reported.contains(entry))
        return false;
    reported.insert(entry);
    return true;
}

} // namespace

bool DurableStorage::writeFile(const QString &path, const QByteArray &contents)
{
    QString error;
    if (platform::replaceFile(path, contents, &error))
        return true;
    LogStream(logtags::durableStorage::writeFile) << "not stored:" << error;
    return false;
}

bool DurableStorage::writeRegistryValues(const QString &keyPath, const QMap<QString, QString> &values)
{
    QString error;
    if (platform::writeRegistryValues(keyPath, values, &error))
        return true;
    LogStream(logtags::durableStorage::writeRegistryValues) << "not stored:" << error;
    return false;
}

std::unique_ptr<QSettings> DurableStorage::readRegistryKey(const QString &keyPath)
{
    const QString problem = platform::registryKeyProblem(keyPath);
    if (problem.isEmpty())
        return platform::openRegistryKey(keyPath);
    // The switch is tested first: a problem met while logging is off is not marked as reported and
    // still gets its record later.
    if (LogStream::logEnabled() && firstReport(keyPath, problem))
        LogStream(logtags::durableStorage::readRegistryKey) << "defaults used, the key" << keyPath << problem;
    return nullptr;
}
