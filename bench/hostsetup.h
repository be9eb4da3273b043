#pragma once

#include <QString>
#include <QVariantMap>

#include <string>

class KPivraWebDialog;
class QWebView;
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

// The Qt WebKit view of a pop-up's browser, or null while it has none.
QWebView *webKitViewOf(const KPivraWebDialog *dialog);

// Hands a message to the controller as the growth service does, from this process: appended
// to the message block, then the message event set; false with the reason.
bool sendMessage(const QString &message, std::string *error);

// The parent pop-up of a main window (its KPivraWebDialog child), or null.
KPivraWebDialog *parentDialogOf(const ShellMainWindow &window);

// The controller in this process with a ready parent pop-up in `window` showing `pageUrl`
// (with verification off); removed again when this goes. The first message makes the
// controller create the pop-up, which holds it until the page says it is ready; the bench
// says so itself once the browser has had time to load the page. On failure dialog() is null
// and *error says why.
class ReadyPopup
{
public:
    ReadyPopup(ShellMainWindow &window, std::string *error,
               const QString &pageUrl = QStringLiteral("about:blank"));
    ~ReadyPopup();
    ReadyPopup(const ReadyPopup &) = delete;
    ReadyPopup &operator=(const ReadyPopup &) = delete;

    KPivraWebDialog *dialog() const { return m_dialog; }

private:
    const PluginSettings m_settings;
    bool m_started = false;
    KPivraWebDialog *m_dialog = nullptr;
};
