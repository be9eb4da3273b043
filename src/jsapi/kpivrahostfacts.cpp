#include "jsapi/kpivrahostfacts.h"

#include "base/durablestorage.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "host/hostcloudservice.h"
#include "host/hostdirs.h"
#include "host/shellapplication.h"
#include "jsapi/kpivralocalvalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QWidget>

namespace {

const QString &joinPathBase()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const QString base = HostDirs::appData(false) + QLatin1String("/corvanta/qxo/addons/data/win-i386/kpivra");
    return base;
}

} // namespace

KPivraLocalValues::SetResult KPivraHostFacts::setLocalValue(const QByteArray &key, const QByteArray &value)
{
    const KPivraLocalValues::SetResult result = KPivraLocalValues::setValue(key, value);
    if (result == KPivraLocalValues::SetResult::Stored)
        KPIVRA_LOG(logtags::kpivraJsApi::setLocalValue) << QString::fromUtf8(key);
    return result;
}

std::optional<QString> KPivraHostFacts::localValue(const QByteArray &key)
{
    QByteArray plain;
    if (!KPivraLocalValues::value(key, &plain))
        return std::nullopt;
    KPIVRA_LOG(logtags::kpivraJsApi::getLocalValue) << QString::fromUtf8(key);
    return QString::fromUtf8(plain.constData());
}

std::optional<QString> KPivraHostFacts::registryValue(const QString &filename, const QString &key,
                                                      const QString &defaultValue)
{
    if (filename.isEmpty() || key.isEmpty())
        return std::nullopt;
    const std::unique_ptr<QSettings> settings = DurableStorage::readRegistryKey(filename);
    return settings ? settings->value(key, defaultValue).toString() : defaultValue;
}

std::optional<KPivraHostFacts::BackupCenterWindow> KPivraHostFacts::backupCenterWindow()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return std::nullopt;
    // The host publishes the window as a plain pointer.
    const QVariant property = app->property("pBackupCenterWindow");
    void *pointer = property.canConvert<void *>() ? property.value<void *>() : nullptr;
    // No value means there is no application object; an application without the window yields a
    // default-constructed result.
    if (!pointer)
        return BackupCenterWindow{};
    auto *window = static_cast<QWidget *>(pointer);
    QRect geometry;
    // Called by name, so the window's class need not be known here. The direct connection fills
    // geometry before the next line reads it; if the call fails, it stays a null rectangle.
    QMetaObject::invokeMethod(window, "getGeometry", Qt::DirectConnection, Q_RETURN_ARG(QRect, geometry));
    return BackupCenterWindow{true, geometry, window->isVisible()};
}

QStringList KPivraHostFacts::userVipTypes()
{
    const ShellApplication *app = ShellApplication::instance();
    const HostCloudService *cloud = app ? app->cloudSvrProxy() : nullptr;
    return cloud ? cloud->getRawUserTypeList() : QStringList();
}

QString KPivraHostFacts::joinPath(const QString &path)
{
    // A relative "a/b" lands under the base, while an absolute path comes back unchanged.
    return QDir(joinPathBase()).filePath(path);
}
