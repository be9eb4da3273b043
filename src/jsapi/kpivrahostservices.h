#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// What a page asks of the host's services: the configuration centre (watches, data, filters),
// the guide-login prompt bar, the app-centre plug-in (bubbles, compatibility) and the sign-in
// record. Results that the page reads as a word come as that word ("ok", "instance error", ...).
class KPivraHostServices
{
public:
    struct CfxData
    {
        const char *result; // "ok", "instance error" or "data error"
        std::optional<QString> configuration; // the module's data as JSON text, with "ok"
    };
    struct LoginConfig
    {
        bool loginInfoExists = false; // the last sign-in is recorded in full
        bool forceLogin = false;
    };

    // Has the registry watch a configuration-centre module for its parent pop-ups; false
    // without a registry.
    static bool watchCfxModule(qint64 moduleId);
    static CfxData cfxConfiguration(qint64 projectId, qint64 moduleId);
    // Adds, or removes, each filter of `filters` (names and values) in ascending name order:
    // "ok", "instance error" or "filters empty".
    static const char *addCfxFilters(const QVariantMap &filters);
    static const char *removeCfxFilters(const QVariantMap &filters);

    // Asks the service behind the current page for the guide-login bar, with the page's
    // `context`: "ok", or the word that names why not.
    static const char *showGuideLoginPromptBar(const QString &context);

    // Hands a bubble to an app-centre window, if there is one.
    static void showBubble(const QVariantMap &bubble);
    // Whether the app-centre plug-in takes part in the growth service's optimisation.
    static bool isAppCentreCompatible();

    static LoginConfig loginConfig();
};
