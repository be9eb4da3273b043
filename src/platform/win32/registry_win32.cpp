#include "platform/registry.h"

#include <QStringList>

namespace platform {

namespace {

// A component is a plain name: no relative step, drive, device or control character, so a
// key path means the same here as in the stand-in of the other platforms.
bool isPlainComponent(const QString &component)
{
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return false;
    for (const QChar c : component) {
        if (c.unicode() < 0x20 || c == QLatin1Char(':') || c == QLatin1Char('\x7f'))
            return false;
    }
    return true;
}

} // namespace

// The native registry, through QSettings. The suite keeps its keys under HKEY_CURRENT_USER;
// any other root is refused, as are paths that are not plain names. QSettings creates a native
// key only when a value is written, so both kinds of access open it alike.
std::unique_ptr<QSettings> openRegistryKey(const QString &keyPath, RegistryAccess)
{
    QString normalised = keyPath;
    normalised.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList components = normalised.split(QLatin1Char('\\'));
    if (components.size() < 2 || components.first() != QLatin1String("HKEY_CURRENT_USER"))
        return nullptr;
    for (const QString &component : components) {
        if (!isPlainComponent(component))
            return nullptr;
    }
    return std::make_unique<QSettings>(normalised, QSettings::NativeFormat);
}

} // namespace platform
