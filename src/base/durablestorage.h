#pragma once

#include <QByteArray>
#include <QMap>
#include <QSettings>
#include <QString>

#include <memory>

// How the plug-in keeps what it writes: every file and registry value it stores is on disk
// before the caller is told it is stored, and whatever could not be written or read is logged
// with the reason. The writes are platform::replaceFile and platform::writeRegistryValues.
class DurableStorage
{
public:
    // Replaces the file's content; false (the old file kept, the failure logged) when not all of
    // it reached the disk.
    static bool writeFile(const QString &path, const QByteArray &contents);
    // Stores text values in a registry key; false (the key as it was, the failure logged) when
    // they are not on disk.
    static bool writeRegistryValues(const QString &keyPath, const QMap<QString, QString> &values);
    // Opens a registry key for reading; null when its path is refused or its stored values
    // cannot be used (the reason then logged once per process and key), so that the caller
    // takes its defaults either way.
    static std::unique_ptr<QSettings> readRegistryKey(const QString &keyPath);
};
