#include "base/kpivrasettings.h"

#include "base/logstream.h"
#include "buildsettings.h"
#include "base/durablestorage.h"

namespace {

void readInt(const QSettings &key, const char *name, int &value)
{
    value = key.value(QLatin1String(name), value).toInt();
}

void readBool(const QSettings &key, const char *name, bool &value)
{
    value = key.value(QLatin1String(name), value).toBool();
}

} // namespace

KPivraSettings &KPivraSettings::current()
{
    static KPivraSettings settings = [] {
        KPivraSettings defaults;
        defaults.regTipsUrl = defaultPageUrl();
        return defaults;
    }();
    return settings;
}

QString KPivraSettings::registryKeyPath()
{
    return QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\kpivra");
}

QString KPivraSettings::defaultPageUrl()
{
    return QLatin1String(buildsettings::defaultPageHost)
        + QLatin1String("/qxo_statics/qxo_wuzzle/index.html");
}

void KPivraSettings::readFromRegistry()
{
    const std::unique_ptr<QSettings> key = DurableStorage::readRegistryKey(registryKeyPath());
    if (!key)
        return;
    if (key->value(QStringLiteral("magic")).toString() != QLatin1String(buildsettings::accessCode))
        return;

    readInt(*key, "checkUseTimerInterval", checkUseTimerInterval);
    readInt(*key, "countUseTimerInterval", countUseTimerInterval);
    readInt(*key, "orveluseReportInteval", orveluseReportInteval);
    regTipsUrl = key->value(QStringLiteral("regTipsUrl"), regTipsUrl).toString();
    readBool(*key, "needShowDialog", needShowDialog);
    readBool(*key, "needLog", needLog);
    readBool(*key, "dialogTranslucent", dialogTranslucent);
    readInt(*key, "maxMessageSize", maxMessageSize);
    readInt(*key, "pivrapb", pivrapb);
    readBool(*key, "enableDialog", enableDialog);
    readInt(*key, "invalidRequestDpostpone", invalidRequestDpostpone);
    readInt(*key, "enableVerify", enableVerify);
    readBool(*key, "enableHttpCache", enableHttpCache);
    readInt(*key, "maxCacheSize", maxCacheSize);
    readBool(*key, "allowPageEval", allowPageEval);

    LogStream::setLogEnabled(needLog);
}
