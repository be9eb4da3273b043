#include "platform/modules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <link.h>

namespace platform {

// dlopen with RTLD_NOLOAD finds a loaded library by soname or by the name it was loaded
// with, and never loads one. It takes a reference, which is kept: the module then stays
// loaded for the rest of the process's life, so that symbols resolved from it stay valid.
// Callers never close the handle (as with GetModuleHandle, it is not theirs).
ModuleHandle findLoadedModule(const QString &baseName)
{
    if (baseName.isEmpty() || baseName.contains(QLatin1Char('/')))
        return nullptr;
    const QByteArray fileName = "lib" + QFile::encodeName(baseName) + ".so";
    return dlopen(fileName.constData(), RTLD_LAZY | RTLD_NOLOAD);
}

void *resolveSymbol(ModuleHandle module, const char *symbol)
{
    if (!module || !symbol)
        return nullptr;
    return dlsym(module, symbol);
}

QString modulePathOf(const void *address)
{
    Dl_info info {};
    link_map *module = nullptr;
    if (!address || dladdr1(address, &info, reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP) == 0)
        return {};
    // The main program's entry in the loader's list has no name of its own.
    if (module && module->l_name[0] == '\0')
        return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!info.dli_fname || !*info.dli_fname)
        return {};
    // A library loaded by a relative name keeps that name; it is taken against the
    // current directory, as the loader did.
    return QDir::cleanPath(QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath());
}

QString moduleBaseName(const QString &modulePath)
{
    QString name = QFileInfo(modulePath).fileName();
    if (name.startsWith(QLatin1String("lib")))
        name.remove(0, 3);
    return name.left(name.indexOf(QLatin1Char('.')));
}

} // namespace platform
