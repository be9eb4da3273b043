/*
 * Reads a whole output file into a list in file order; a file that cannot be opened gives an empty
 * list.
 */
#include "outputfiles.h"

#include <QFile>
#include <QJsonDocument>

QStringList hostLogRecords(const QString &logFile, const QString &module)
{
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString marker = QLatin1Char('[') + module + QLatin1String("] ");
    QStringList records;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // With module "kpivra", the line "9:15 [kpivra] started" gives "started".
        const int at = line.indexOf(marker);
        if (at >= 0)
            records << line.mid(at + marker.size());
    }
    return records;
}

QList<QJsonObject> jsonLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> objects;
    if (!file.open(QIODevice::ReadOnly))
        return objects;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The split leaves an empty piece after the last newline, which is no record.
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    }
    return objects;
}
