#include "growth/ktovioutbox.h"

#include "base/durablestorage.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "platform/namedmutex.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr char magic[] = "kpivra report 1\n";
constexpr char keptSuffix[] = ".report";
constexpr char claimedInfix[] = ".sending-"; // followed by the claimer's token
constexpr char aliveMutexPrefix[] = "kpivra_outbox_";
constexpr int digestSize = 20; // SHA-1
constexpr int maxFileSize = 64 * 1024;

// A file's name is the report's time (milliseconds in hexadecimal, as its reportId begins),
// "-" and a unique part: report ids of one millisecond may be alike across processes.
QString newName(const QVariantMap &report)
{
    const QString time = report.value(QStringLiteral("reportId")).toString().section(QLatin1Char('z'), 0, 0);
    return time + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
}

bool olderFirst(const QString &left, const QString &right)
{
    const qint64 leftTime = left.section(QLatin1Char('-'), 0, 0).toLongLong(nullptr, 16);
    const qint64 rightTime = right.section(QLatin1Char('-'), 0, 0).toLongLong(nullptr, 16);
    return leftTime != rightTime ? leftTime < rightTime : left < right;
}

QStringList keptNames(const QDir &directory)
{
    QStringList names;
    for (const QString &file : directory.entryList({QLatin1Char('*') + QLatin1String(keptSuffix)}, QDir::Files))
        names << file.chopped(int(sizeof keptSuffix) - 1);
    std::sort(names.begin(), names.end(), olderFirst);
    return names;
}

// Nested lists and maps deeper than this are refused, which bounds the stack of the reader.
constexpr int maxNesting = 64;

bool readVariant(QDataStream &in, int depth, QVariant *value);

// A list or map's length, refused when the bytes left cannot hold that many entries of at
// least `entrySize` bytes: the stream's own readers would reserve room for it first.
bool readCount(QDataStream &in, int entrySize, quint32 *count)
{
    in >> *count;
    return in.status() == QDataStream::Ok && *count <= quint64(in.device()->bytesAvailable()) / entrySize;
}

bool readMap(QDataStream &in, int depth, QVariantMap *map)
{
    constexpr int smallestEntry = 4 + 5; // an empty key's length, a value's type and null flag
    quint32 count = 0;
    if (depth > maxNesting || !readCount(in, smallestEntry, &count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        in >> key;
        if (in.status() != QDataStream::Ok || !readVariant(in, depth + 1, &value))
            return false;
        map->insert(key, value);
    }
    return true;
}

bool readList(QDataStream &in, int depth, QVariantList *list)
{
    constexpr int smallestEntry = 5; // a value's type and null flag
    quint32 count = 0;
    if (depth > maxNesting || !readCount(in, smallestEntry, &count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QVariant value;
        if (!readVariant(in, depth + 1, &value))
            return false;
        list->append(value);
    }
    return true;
}

bool readStringList(QDataStream &in, QStringList *list)
{
    constexpr int smallestEntry = 4; // an empty string's length
    quint32 count = 0;
    if (!readCount(in, smallestEntry, &count))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString text;
        in >> text;
        if (in.status() != QDataStream::Ok)
            return false;
        list->append(text);
    }
    return true;
}

// A value of the kinds a report holds; the stream's own reader would take any registered
// type, and trusts the lengths of the lists in it.
bool readVariant(QDataStream &in, int depth, QVariant *value)
{
    const QByteArray typeBytes = in.device()->peek(4);
    if (typeBytes.size() != 4)
        return false;
    const int type = int(qFromBigEndian<quint32>(typeBytes.constData()));
    switch (type) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        quint32 storedType = 0;
        qint8 isNull = 0;
        in >> storedType >> isNull;
        if (type == QMetaType::QVariantMap) {
            QVariantMap map;
            if (!readMap(in, depth, &map))
                return false;
            *value = map;
        } else if (type == QMetaType::QVariantList) {
            QVariantList list;
            if (!readList(in, depth, &list))
                return false;
            *value = list;
        } else {
            QStringList list;
            if (!readStringList(in, &list))
                return false;
            *value = list;
        }
        return in.status() == QDataStream::Ok;
    }
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::Nullptr:
        // Fixed sizes, or strings that the stream reads a bounded block at a time.
        in >> *value;
        return in.status() == QDataStream::Ok;
    default:
        return false;
    }
}

} // namespace

KToviOutbox::KToviOutbox(const QString &directory)
    : m_directory(directory)
    , m_claimSuffix(QLatin1String(claimedInfix) + QUuid::createUuid().toString(QUuid::Id128))
{
}

KToviOutbox::~KToviOutbox() = default;

QByteArray KToviOutbox::encode(const QVariantMap &report)
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_15);
    stream << report;
    return QByteArray(magic) + QCryptographicHash::hash(payload, QCryptographicHash::Sha1) + payload;
}

bool KToviOutbox::decode(const QByteArray &bytes, QVariantMap *report)
{
    const int headerSize = int(sizeof magic) - 1;
    if (!bytes.startsWith(magic) || bytes.size() < headerSize + digestSize || bytes.size() > maxFileSize)
        return false;
    const QByteArray payload = bytes.mid(headerSize + digestSize);
    if (bytes.mid(headerSize, digestSize) != QCryptographicHash::hash(payload, QCryptographicHash::Sha1))
        return false;
    QDataStream stream(payload);
    stream.setVersion(QDataStream::Qt_5_15);
    QVariantMap decoded;
    if (!readMap(stream, 0, &decoded) || !stream.atEnd() || !decoded.contains(QStringLiteral("reportId")))
        return false;
    *report = decoded;
    return true;
}

QString KToviOutbox::pathOf(const QString &name, const QString &suffix) const
{
    return m_directory + QLatin1Char('/') + name + suffix;
}

QVector<KToviOutbox::Entry> KToviOutbox::leftovers()
{
    const QDir directory(m_directory);
    // A claim whose process has died (its sign of life is free) is kept again.
    const QLatin1String infixText(claimedInfix);
    for (const QString &claimed : directory.entryList({QLatin1Char('*') + infixText + QLatin1Char('*')}, QDir::Files)) {
        const int infix = claimed.lastIndexOf(infixText);
        platform::NamedMutex alive(QLatin1String(aliveMutexPrefix) + claimed.mid(infix + infixText.size()));
        if (alive.tryLock()) {
            QFile::rename(directory.filePath(claimed), pathOf(claimed.left(infix), QLatin1String(keptSuffix)));
            alive.unlock();
        }
    }
    dropOldest(maxReports);

    QVector<Entry> entries;
    for (const QString &name : keptNames(directory)) {
        QFile file(pathOf(name, QLatin1String(keptSuffix)));
        Entry entry{{}, name};
        if (!file.open(QIODevice::ReadOnly) || !decode(file.read(maxFileSize + 1), &entry.report)) {
            LogStream(logtags::ktoviOutbox::leftovers) << "not a whole report, left alone:" << file.fileName();
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

KToviOutbox::Entry KToviOutbox::keep(const QVariantMap &report)
{
    Entry entry{report, QString()};
    if (!QDir().mkpath(m_directory)) {
        LogStream(logtags::ktoviOutbox::keep) << "not kept: cannot make the outbox" << m_directory;
        return entry;
    }
    const QByteArray bytes = encode(report);
    if (bytes.size() > maxFileSize) {
        LogStream(logtags::ktoviOutbox::keep) << "not kept: the report's file would be over" << maxFileSize << "bytes";
        return entry;
    }
    dropOldest(maxReports - 1);
    const QString name = newName(report);
    if (DurableStorage::writeFile(pathOf(name, QLatin1String(keptSuffix)), bytes))
        entry.name = name;
    return entry;
}

bool KToviOutbox::claim(const Entry &entry)
{
    if (entry.name.isEmpty())
        return true;
    if (!m_alive) {
        m_alive = std::make_unique<platform::NamedMutex>(QLatin1String(aliveMutexPrefix)
                                                         + m_claimSuffix.mid(int(sizeof claimedInfix) - 1));
        if (!m_alive->tryLock())
            LogStream(logtags::ktoviOutbox::claim) << "no sign of life:" << m_alive->errorString();
    }
    return QFile::rename(pathOf(entry.name, QLatin1String(keptSuffix)), pathOf(entry.name, m_claimSuffix));
}

void KToviOutbox::sent(const Entry &entry)
{
    if (entry.name.isEmpty())
        return;
    const QString path = pathOf(entry.name, m_claimSuffix);
    m_sentClaims.append(path);
    removeSentClaims();
    if (m_sentClaims.contains(path))
        LogStream(logtags::ktoviOutbox::sent) << "sent, but its file cannot be removed yet:" << path;
}

// A claim that outlives this process is taken back by the next one, which sends its report
// again: one that cannot go at once (held open by another program, say) is tried again with
// each later report sent.
void KToviOutbox::removeSentClaims()
{
    QStringList left;
    for (const QString &path : qAsConst(m_sentClaims)) {
        if (!QFile::remove(path) && QFile::exists(path))
            left.append(path);
    }
    m_sentClaims = left;
}

void KToviOutbox::dropOldest(int keepAtMost)
{
    const QStringList names = keptNames(QDir(m_directory));
    const int dropped = int(names.size()) - keepAtMost;
    if (dropped <= 0)
        return;
    for (int i = 0; i < dropped; ++i)
        QFile::remove(pathOf(names.at(i), QLatin1String(keptSuffix)));
    LogStream(logtags::ktoviOutbox::keep) << "outbox full:" << dropped << "oldest reports dropped";
}
