/*
 * Fills one process-wide set of values from the plug-in's registry key, provided the key's "magic"
 * text equals the built-in access code. readFromRegistry writes over the object that current()
 * returns, so callers holding that reference see the new values. Switches that weaken a check go
 * through readWeakening, the others through plain conversions. offScreenBrowserAllowed opens the
 * key itself and needs no earlier readFromRegistry.
 */
#include "base/kpivrasettings.h"

#include "base/durablestorage.h"
#include "base/logsink.h"
#include "base/logstream.h"
#include "buildsettings.h"

namespace {

void readInt(const QSettings &key, const char *name, int &value)
{
    // A missing name keeps the current value, but a stored text that is no number becomes 0, which
    // is what toInt() returns when it cannot convert.
    value = key.value(QLatin1String(name), value).toInt();
}

void readBool(const QSettings &key, const char *name, bool &value)
{
    // QVariant::toBool() reads a text as false when it is empty, "0" or "false" in any letter
    // case, and otherwise as true, so it is looser than weakeningSwitch().
    value = key.value(QLatin1String(name), value).toBool();
}

bool hasAccessCode(const QSettings &key)
{
    return key.value(QStringLiteral("magic")).toString() == QLatin1String(buildsettings::accessCode);
}

// Reads a switch that weakens a check when it is `weak`: only an explicit weak value weakens
// it; a value that is no switch at all keeps the check and is reported. Written whether or not
// logging is on, since it is read before the log switch is.
void readWeakening(const QSettings &key, const char *name, bool weak, bool &value)
{
    const QVariant stored = key.value(QLatin1String(name));
    // A missing name is not a bad value: the setting stays as it was and nothing is logged.
    if (!stored.isValid())
        return;
    const KPivraSettings::Switch read = KPivraSettings::weakeningSwitch(stored);
    const KPivraSettings::Switch weakening = weak ? KPivraSettings::Switch::On : KPivraSettings::Switch::Off;
    // With enableVerify (weak is false), "off" gives false while "on" and "yes" both give true.
    // With allowPageEval (weak is true), "on" gives true while "off" and "yes" both give false.
    value = read == weakening ? weak : !weak;
    if (read == KPivraSettings::Switch::Other) {
        // The stored text is cut to 40 characters, so that a long value cannot swell the record.
        logsink::write(QStringLiteral("KPivraSettings::readFromRegistry %1 is \"%2\", no switch: the check stays on")
                           .arg(QLatin1String(name), stored.toString().left(40)));
    }
}

} // namespace

KPivraSettings::Switch KPivraSettings::weakeningSwitch(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Bool:
        return value.toBool() ? Switch::On : Switch::Off;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Numbers other than 1 and 0, such as 2 or -1, are no switch.
        return value.toLongLong() == 1 ? Switch::On : value.toLongLong() == 0 ? Switch::Off : Switch::Other;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().toLower();
        if (text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("on"))
            return Switch::On;
        if (text == QLatin1String("0") || text == QLatin1String("false") || text == QLatin1String("off"))
            return Switch::Off;
        return Switch::Other;
    }
    // Reached by a double, for example, or by a list, which is how QSettings reads an unquoted INI
    // value with a comma in it.
    default:
        return Switch::Other;
    }
}

bool KPivraSettings::offScreenBrowserAllowed()
{
    const std::unique_ptr<QSettings> key = DurableStorage::readRegistryKey(registryKeyPath());
    if (!key || !hasAccessCode(*key))
        return false;
    bool allowed = false;
    // Starting from false means that a missing name refuses the browser just as an unclear value
    // does.
    readWeakening(*key, "webviewosr_enable", true, allowed);
    return allowed;
}

KPivraSettings &KPivraSettings::current()
{
    // Built once, on the first call. The page address is set here because the struct's own
    // initialisers leave it empty.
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
    if (!hasAccessCode(*key))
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
    // The flag names the weakening direction: false here, since switching verification off weakens
    // it, but true for allowPageEval below.
    readWeakening(*key, "enableVerify", false, enableVerify);
    readBool(*key, "enableHttpCache", enableHttpCache);
    readInt(*key, "maxCacheSize", maxCacheSize);
    readWeakening(*key, "allowPageEval", true, allowPageEval);

    // Comes last because it needs the needLog just read; records made while the key was being
    // opened still followed the earlier switch.
    LogStream::setLogEnabled(needLog);
}
