/*
 * Judges names by their text alone, for key paths and for values.
 */
#include "platform/registryrules.h"

namespace platform::registryrules {

bool isPlainComponent(const QString &component)
{
    if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
        return false;
    for (const QChar c : component) {
        // Separators are not tested here, as registryKeyComponents() splits the path at them
        // before it calls this for each component.
        if (c.unicode() < 0x20 || c == QLatin1Char(':') || c == QLatin1Char('\x7f'))
            return false;
    }
    return true;
}

QString valueNameProblem(const QString &name)
{
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')))
        return {};
    return QStringLiteral("refusing the value name \"%1\": not a plain name").arg(name);
}

} // namespace platform::registryrules
