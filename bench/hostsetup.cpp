#include "hostsetup.h"

#include "qtwait.h"

#include "buildsettings.h"
#include "core/kpivrasettings.h"
#include "dialog/kpivrawebdialog.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "platform/registry.h"

#include <QGuiApplication>

namespace {

void writePluginKey(const QVariantMap &values)
{
    const auto key = platform::openRegistryKey(KPivraSettings::registryKeyPath());
    if (!key)
        return;
    key->clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        key->setValue(it.key(), it.value());
    key->sync();
}

} // namespace

PluginSettings::PluginSettings(const QVariantMap &values)
{
    QVariantMap withCode = values;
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

KPivraWebDialog *parentDialogOf(const ShellMainWindow &window)
{
    return window.findChild<KPivraWebDialog *>(QString(), Qt::FindDirectChildrenOnly);
}
