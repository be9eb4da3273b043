#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace platform {

// Opens a registry key such as "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra"
// for reading and writing. Returns null when the path is refused (an empty component, ".",
// "..", or anything else that would leave the registry's root). Windows: the native registry
// (QSettings::NativeFormat), where only keys under HKEY_CURRENT_USER are opened.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath);

// POSIX only (the Windows backend has no files): the INI file that holds a registry key (its
// directories are created), or empty when the path is refused as openRegistryKey() refuses
// it. For QSettings subclasses built on the file.
QString registryKeyFile(const QString &keyPath);

// POSIX only: the stand-in keeps each key in an INI file under this directory: the
// environment variable KPIVRA_REGISTRY_ROOT, else "$XDG_CONFIG_HOME/kpivra/registry".
QString registryRoot();

} // namespace platform
