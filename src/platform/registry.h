#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace platform {

// What a registry key is opened for. Reading creates nothing, not even the key's directories,
// whatever is missing; writing creates the missing directories (owner-only) first. (The
// native registry on Windows creates a key only when a value is written, either way.)
enum class RegistryAccess { Read, Write };

// Opens a registry key such as "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra".
// Returns null when the path is refused (an empty component, ".", "..", or anything else that
// would leave the registry's root). A key opened for reading can still be written: QSettings
// then makes the missing directories with the process's umask. Windows: the native registry
// (QSettings::NativeFormat), where only keys under HKEY_CURRENT_USER are opened.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath, RegistryAccess access = RegistryAccess::Read);

// Where QSettings keeps a registry key, for QSettings subclasses built on it: the stand-in's
// INI file (POSIX) or the native key (Windows), each with its format. A path refused as
// openRegistryKey() refuses it gives an empty INI location, which holds nothing and refuses
// writes (AccessError).
struct RegistryKeyLocation
{
    QString name;
    QSettings::Format format = QSettings::IniFormat;
};
RegistryKeyLocation registryKeyLocation(const QString &keyPath, RegistryAccess access = RegistryAccess::Read);

// POSIX only (the Windows backend has no files): the INI file that holds a registry key, or
// empty when the path is refused as openRegistryKey() refuses it. For QSettings subclasses
// built on the file.
QString registryKeyFile(const QString &keyPath, RegistryAccess access = RegistryAccess::Read);

// POSIX only: the stand-in keeps each key in an INI file under this directory: the
// environment variable KPIVRA_REGISTRY_ROOT, else "$XDG_CONFIG_HOME/kpivra/registry".
QString registryRoot();

} // namespace platform
