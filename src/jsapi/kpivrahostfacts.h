#pragma once

#include "jsapi/kpivralocalvalues.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>


// What a page may read of the host and keep for itself: its local values, registry values,
// the remote switches, the backup centre's window, the user's membership types and paths under
// the plug-in's data folder.
class KPivraHostFacts
{
public:
    struct BackupCenterWindow
    {
        bool published = false; // whether the host published the window at all
        QRect geometry;
        bool visible = false;
    };

    // Stores a local value (see KPivraLocalValues).
    static KPivraLocalValues::SetResult setLocalValue(const QByteArray &key, const QByteArray &value);
    // The text of a local value, up to a zero byte if it holds one; none when there is none.
    static std::optional<QString> localValue(const QByteArray &key);

    // The value of `key` under the registry path `filename`, else `defaultValue`; none when
    // either name is empty. A path that would leave the registry reads like a missing key.
    static std::optional<QString> registryValue(const QString &filename, const QString &key,
                                                const QString &defaultValue);
    // The window that the host publishes as the application's "pBackupCenterWindow"; none
    // without an application.
    static std::optional<BackupCenterWindow> backupCenterWindow();
    // The signed-in user's membership types; empty without a cloud service.
    static QStringList userVipTypes();
    // `path` under the plug-in's data folder (an absolute `path` as it is).
    static QString joinPath(const QString &path);
};
