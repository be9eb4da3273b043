#pragma once

#include <QString>
#include <QVariant>

// The plug-in's tunable values: process-wide, with built-in defaults that the registry
// overrides only when its key holds the access code. Each read starts from the values of the
// previous one, so a value removed from the registry keeps its last value until restart.
//
// A setting that weakens a check fails closed: only an explicit value (weakeningSwitch())
// weakens it, and any value that is neither explicit on nor explicit off leaves the check as
// strict as it is and writes a log record naming the value found.
struct KPivraSettings
{
    int checkUseTimerInterval = 300000; // ms, use timer
    int countUseTimerInterval = 360000; // ms, check timer
    int orveluseReportInteval = 1800000; // ms, usage report period
    QString regTipsUrl;                 // page of the parent dialog
    bool needShowDialog = false;
    bool needLog = false;
    bool dialogTranslucent = true;
    int maxMessageSize = 128;
    int pivrapb = 1000; // sampling base of data-collection events
    bool enableDialog = true;
    int invalidRequestDpostpone = 7200000; // ms
    bool enableVerify = true;              // off only for an explicit off
    bool enableHttpCache = true;
    int maxCacheSize = 536870912; // bytes
    bool allowPageEval = false;   // fetched pages may turn text into code (eval, new Function); on only for an explicit on

    // The process-wide values.
    static KPivraSettings &current();

    // Reads the plug-in's registry key over the current values, then sets the log switch.
    // Without the access code nothing changes.
    void readFromRegistry();

    static QString registryKeyPath();
    static QString defaultPageUrl();

    // How a stored switch reads: the number 1 or 0, a boolean, or one of the texts "1", "true",
    // "on" and "0", "false", "off" in any letter case; anything else (2, "yes", an empty text)
    // is Other.
    enum class Switch { On, Off, Other };
    static Switch weakeningSwitch(const QVariant &value);
    // Whether the registry lets the off-screen browser be used: "webviewosr_enable" explicitly on
    // beside the access code. The key is read anew for each call.
    static bool offScreenBrowserAllowed();
};
