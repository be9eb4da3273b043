#include "platform/filereplace_p.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace platform::filereplace {

namespace {

// A temporary file this old is not being written any more: a live writer touches its file
// with every write, and a whole replacement takes seconds.
constexpr qint64 staleAfterSeconds = 10 * 60;

QString temporaryPrefix(const QString &fileName)
{
    return fileName + QLatin1String(".new-");
}

} // namespace

QString temporaryName(const QString &target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = temporaryPrefix(target);
    for (int i = 0; i < 10; ++i)
        name += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof(letters)) - 1)]);
    return name;
}

void removeStaleTemporaries(const QString &target)
{
    const QFileInfo targetInfo(target);
    const QString prefix = temporaryPrefix(targetInfo.fileName());
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-staleAfterSeconds);
    QDir directory = targetInfo.absoluteDir();
    directory.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    directory.setSorting(QDir::Unsorted);
    directory.setNameFilters({QStringLiteral("*.new-*")}); // the name itself may hold wildcards
    for (const QFileInfo &entry : directory.entryInfoList()) {
        if (entry.fileName().startsWith(prefix) && entry.lastModified().toUTC() < staleBefore)
            QFile::remove(entry.filePath());
    }
}

} // namespace platform::filereplace
