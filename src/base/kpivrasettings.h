#pragma once

#include <QString>

// The plug-in's tunable values: process-wide, with built-in defaults that the registry
// overrides only when its key holds the access code. Each read starts from the values of the
// previous one, so a value removed from the registry keeps its last value until restart.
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
    int enableVerify = 1;                  // verification is on only for exactly 1
    bool enableHttpCache = true;
    int maxCacheSize = 536870912; // bytes
    bool allowPageEval = false;   // fetched pages may turn text into code (eval, new Function)

    // The process-wide values.
    static KPivraSettings &current();

    // Reads the plug-in's registry key over the current values, then sets the log switch.
    // Without the access code nothing changes.
    void readFromRegistry();

    static QString registryKeyPath();
    static QString defaultPageUrl();
};
