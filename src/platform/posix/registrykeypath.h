#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// How the registry stand-in reads a key path such as
// "HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra": its components
// (separated by "\\" or "/"), or none when the path is refused as openRegistryKey() refuses it.
// Only the text is judged; no file is touched.
QStringList registryKeyComponents(const QString &keyPath);

} // namespace platform
