#include "host/hosttelemetry.h"

#include "fileappend.h"
#include "host/hostdirs.h"
#include "host/hostlog.h"
#include "platform/filereplace.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

namespace {

struct TelemetryState
{
    QMutex mutex;
    QString eventFile;
    QString uuidOverride;
    QString storedUuidPath; // the file that storedUuid was read from
    QString storedUuid;
};

TelemetryState &telemetryState()
{
    static TelemetryState state;
    return state;
}

QString readUuid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Text that does not parse counts as no UUID, just like a missing file, so the caller creates
    // a new one. Going through QUuid also gives the result one form, without braces.
    const QUuid uuid(QString::fromLatin1(file.readAll().trimmed()));
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithoutBraces);
}

// On disk before it is used: a UUID that did not reach the disk would be another one at the
// next start, and the device would change its sampling.
bool writeUuid(const QString &path, const QString &uuid)
{
    QString error;
    if (platform::replaceFile(path, uuid.toLatin1() + '\n', &error))
        return true;
    HostLog::writeInfo(QStringLiteral("hostruntime"), QStringLiteral("device UUID not stored: ") + error);
    return false;
}

// The UUID kept in the data directory, created on first use. The lock file keeps two
// processes starting at once from storing different ones.
QString readOrCreateStoredUuid(const QString &path)
{
    QLockFile lock(path + QLatin1String(".lock"));
    lock.tryLock(10000); // carry on unlocked rather than hang on a directory we cannot lock
    QString uuid = readUuid(path);
    if (uuid.isEmpty()) {
        // A file that holds no UUID is kept beside the new one, not overwritten.
        if (QFileInfo::exists(path) && QFile::rename(path, path + QLatin1String(".unusable")))
            HostLog::writeInfo(QStringLiteral("hostruntime"), QStringLiteral("no device UUID in %1: kept as %1.unusable").arg(path));
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeUuid(path, uuid);
    }
    return uuid;
}

} // namespace

void HostTelemetry::postGeneralEvent(const QString &name, const QHash<QString, QString> &fields,
                                     int arg1, int arg2, int arg3, bool flag)
{
    QJsonObject fieldObject;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        fieldObject.insert(it.key(), it.value());

    const QJsonObject event{
        {QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
        {QStringLiteral("name"), name},
        {QStringLiteral("fields"), fieldObject},
        {QStringLiteral("args"), QJsonArray{arg1, arg2, arg3, flag}},
    };
    // Compact JSON escapes line breaks inside strings, so each event takes exactly one line.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';

    TelemetryState &state = telemetryState();
    QMutexLocker locker(&state.mutex);
    if (!state.eventFile.isEmpty())
        hostruntime::appendToFile(state.eventFile, line);
}

QString HostTelemetry::getUuid()
{
    TelemetryState &state = telemetryState();
    QMutexLocker locker(&state.mutex);
    // The override and the environment value are returned as given, without being parsed as a
    // UUID. An empty override means none.
    if (!state.uuidOverride.isEmpty())
        return state.uuidOverride;
    const QString fromEnvironment = qEnvironmentVariable("KPIVRA_DEVICE_UUID");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    // Cached per file, so that a changed data directory is honoured.
    const QString path = HostDirs::appData(true) + QLatin1String("/device-uuid");
    // The path is compared as well as the text: after setDataRoot names another directory, the
    // UUID is read from there. The mutex stays held meanwhile, so two threads cannot both create
    // one.
    if (path != state.storedUuidPath || state.storedUuid.isEmpty()) {
        state.storedUuid = readOrCreateStoredUuid(path);
        state.storedUuidPath = path;
    }
    return state.storedUuid;
}

void HostTelemetry::setEventFile(const QString &path)
{
    TelemetryState &state = telemetryState();
    QMutexLocker locker(&state.mutex);
    state.eventFile = path;
}

void HostTelemetry::setUuidOverride(const QString &uuid)
{
    TelemetryState &state = telemetryState();
    QMutexLocker locker(&state.mutex);
    state.uuidOverride = uuid;
}
