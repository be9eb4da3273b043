#pragma once

#include <QVariantMap>

class KPivraWebDialog;
class ShellMainWindow;

// Steps shared by the figures that run the plug-in's controller in a reference host.

// The plug-in's registry key, holding its access code and `values` while this lives; emptied
// when it goes, so that later figures (and the shells they start) get the built-in settings.
class PluginSettings
{
public:
    explicit PluginSettings(const QVariantMap &values);
    ~PluginSettings();
    PluginSettings(const PluginSettings &) = delete;
    PluginSettings &operator=(const PluginSettings &) = delete;
};

// Shows the window and switches to the application as a user would, so that the controller
// takes messages; false when the application is not active within a few seconds.
bool activateMainWindow(ShellMainWindow &window);

// The parent pop-up of a main window (its KPivraWebDialog child), or null.
KPivraWebDialog *parentDialogOf(const ShellMainWindow &window);
