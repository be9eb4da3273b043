/*
 * Prepares and drives the controller through the same host messages the shell sends, and turns its
 * telemetry into comparable text. Settings must be written before newController() for a start to
 * find them.
 */
#include "controllerfixture.h"

#include "buildsettings.h"

#include "base/kpivrasettings.h"
#include "core/pluginexports.h"
#include "outputfiles.h"
#include "platform/registry.h"


namespace controllerfixture {

void writeSettings(const QVariantMap &values)
{
    const auto key = platform::openRegistryKey(KPivraSettings::registryKeyPath());
    // Values left by an earlier test are dropped, so the key holds just the access code and the
    // given values.
    key->clear();
    key->setValue(QStringLiteral("magic"), QLatin1String(buildsettings::accessCode));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        key->setValue(it.key(), it.value());
    key->sync();
}

void newController()
{
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
}

void removeController()
{
    AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
}

QStringList records(const QString &logFile)
{
    return hostLogRecords(logFile);
}

QStringList events(const QString &telemetryFile)
{
    QStringList events;
    for (const QJsonObject &event : jsonLines(telemetryFile)) {
        // An event "open" with fields a="1" and b="2" becomes "open a=1 b=2"; a field that is not
        // a JSON string leaves nothing after its equals sign.
        QStringList parts{event.value(QStringLiteral("name")).toString()};
        const QJsonObject fields = event.value(QStringLiteral("fields")).toObject();
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value().toString();
        events << parts.join(QLatin1Char(' '));
    }
    return events;
}

} // namespace controllerfixture
