/*
 * Sets up the plug-in's controller inside the bench process and feeds it messages through shared
 * memory and an event. ReadyPopup ties the steps together: its settings member fills the registry
 * key before the constructor body runs, then the body activates the window, empties the message
 * block, starts the controller and sends one message. Teardown runs in reverse: the exit message
 * goes out first, and the key is emptied afterwards, when the settings member is destroyed.
 */
#include "hostsetup.h"

#include "qtwait.h"

#include "buildsettings.h"
#include "core/kpivra.h"
#include "base/kpivrasettings.h"
#include "core/pluginexports.h"
#include "dialog/kpivrawebdialog.h"
#include "growth/kwinsharedmemory.h"
#include "growth/messageblock.h"
#include "growth/sharednames.h"
#include "host/shellapplication.h"
#include "host/shellbrowserwidget.h"
#include "host/shellmainwindow.h"
#include "host/webviewcontainer.h"
#include "platform/autoresetevent.h"
#include "platform/registry.h"

#include <QGuiApplication>
#include <QWebView>

namespace {

void writePluginKey(const QVariantMap &values)
{
    const auto key = platform::openRegistryKey(KPivraSettings::registryKeyPath());
    if (!key)
        return;
    // The loop below only sets names found in the map, so older entries have to go first. An empty
    // map therefore leaves the key empty, which is how ~PluginSettings uses this.
    key->clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        key->setValue(it.key(), it.value());
    key->sync();
}

// Long enough for the parent pop-up's browser to be created and its page loaded.
constexpr int settleMs = 500;

} // namespace

bool sendMessage(const QString &message, std::string *error)
{
    QString reason;
    const auto block = tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock));
    if (!messageblock::append(*block, {message}, &reason)) {
        *error = reason.toStdString();
        return false;
    }
    // Set only after the append succeeded, so a reader woken by it finds the message already in
    // the block.
    platform::AutoResetEvent event(QLatin1String(sharednames::messageEvent));
    if (!event.set()) {
        *error = event.errorString().toStdString();
        return false;
    }
    return true;
}

PluginSettings::PluginSettings(const QVariantMap &values)
{
    QVariantMap withCode = values;
    // Inserted after the copy, so a "magic" entry among the caller's values is replaced.
    withCode.insert(QStringLiteral("magic"), QLatin1String(buildsettings::accessCode));
    writePluginKey(withCode);
}

PluginSettings::~PluginSettings()
{
    writePluginKey({});
}

bool activateMainWindow(ShellMainWindow &window)
{
    window.show();
    ShellApplication::instance()->setForeground(true);
    return waitUntil(
        [&] {
            return QGuiApplication::applicationState() == Qt::ApplicationActive
                   && window.isActiveWindow();
        },
        5000);
}

QWebView *webKitViewOf(const KPivraWebDialog *dialog)
{
    ShellBrowserWidget *browser = dialog->browserWidget();
    WebViewContainer *container = browser ? browser->webViewContainer() : nullptr;
    QWidget *view = container ? container->webView() : nullptr;
    if (!view)
        return nullptr;
    if (auto *webKit = qobject_cast<QWebView *>(view))
        return webKit;
    // The container's view may be a wrapper around the QWebView; this searches its descendants at
    // any depth.
    return view->findChild<QWebView *>();
}

KPivraWebDialog *parentDialogOf(const ShellMainWindow &window)
{
    return window.findChild<KPivraWebDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

ReadyPopup::ReadyPopup(ShellMainWindow &window, std::string *error, const QString &pageUrl)
    : m_settings({{QStringLiteral("regTipsUrl"), pageUrl}, {QStringLiteral("enableVerify"), 0}})
{
    if (!activateMainWindow(window)) {
        *error = "the main window did not become active";
        return;
    }
    // Whatever an earlier run left in the block would come with the first message.
    messageblock::take(*tovi::KWinSharedMemory::open(QLatin1String(sharednames::messageBlock)));
    AcceptHostMessage(0, 0, u"start", 0, nullptr);
    // Set before the steps that can still fail, so the destructor sends the exit message after
    // those failures too, but not when activation failed.
    m_started = true;
    const QString first = QStringLiteral("bench-first");
    if (!sendMessage(first, error))
        return;
    if (!waitUntil([&] { return parentDialogOf(window) != nullptr; }, 5000)) {
        *error = "the first message made no parent pop-up";
        return;
    }
    settle(settleMs);
    m_dialog = parentDialogOf(window);
    QStringList delivered;
    // The lambda writes to a local, so the connection must be cut before the constructor returns.
    const auto connection = QObject::connect(m_dialog, &KPivraWebDialog::messagesArrived,
                                             [&](const QStringList &messages) { delivered = messages; });
    m_dialog->onJsReady();
    QObject::disconnect(connection);
    // The whole list must match: an empty delivery, a duplicate or a leftover beside "bench-first"
    // fails.
    if (delivered != QStringList{first}) {
        *error = "the ready pop-up was not handed the first message";
        m_dialog = nullptr;
    }
}

ReadyPopup::~ReadyPopup()
{
    if (m_started)
        AcceptHostMessage(0, 0, u"QxoHost:QueryProcessExit", 0, nullptr);
}
