#pragma once

#include <QMap>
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

// Why the values stored in a key cannot be used; empty when they can, or when the key holds
// nothing. POSIX: its INI file is not a regular file, is larger than maxRegistryFileSize, cannot
// be read, is not lines of INI text, or holds a typed value ("@Variant(...)", which QSettings
// decodes with sizes taken on trust). Windows: always empty (the registry checks its own).
// A reader should then take its defaults, as for a missing key.
QString registryKeyProblem(const QString &keyPath);
constexpr qint64 maxRegistryFileSize = 1024 * 1024;

// Stores text values under the names in `values` (names directly under the key: no "/" or
// "\\"), replacing values of the same names and keeping every other, and makes them last: true
// only once they are on disk (POSIX: the key's file replaced with platform::replaceFile;
// Windows: the key flushed). A key file whose values cannot be used (registryKeyProblem) is
// first renamed aside, to its name followed by ".unusable-" and a number, so that nothing in it
// is lost. False with *error saying what failed, with the system's reason; the key then reads
// as it did before.
bool writeRegistryValues(const QString &keyPath, const QMap<QString, QString> &values, QString *error);

// POSIX only (the Windows backend has no files): the INI file that holds a registry key, or
// empty when the path is refused as openRegistryKey() refuses it. For QSettings subclasses
// built on the file.
QString registryKeyFile(const QString &keyPath, RegistryAccess access = RegistryAccess::Read);

// POSIX only: the stand-in keeps each key in an INI file under this directory: the
// environment variable KPIVRA_REGISTRY_ROOT, else "$XDG_CONFIG_HOME/kpivra/registry".
QString registryRoot();

} // namespace platform
