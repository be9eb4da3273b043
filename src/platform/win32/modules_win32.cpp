#include "platform/modules.h"

#include "win32support.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace platform {

// GetModuleHandleW finds a loaded module by its file name (without regard to case) and never
// loads one; it takes no reference, so the handle is borrowed.
ModuleHandle findLoadedModule(const QString &baseName)
{
    if (baseName.isEmpty() || baseName.contains(QLatin1Char('/'))
        || baseName.contains(QLatin1Char('\\')) || baseName.contains(QLatin1Char(':')))
        return nullptr;
    return GetModuleHandleW(win32::wide(baseName + QLatin1String(".dll")).c_str());
}

void *resolveSymbol(ModuleHandle module, const char *symbol)
{
    if (!module || !symbol)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

QString modulePathOf(const void *address)
{
    HMODULE module = nullptr;
    if (!address
        || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                   | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<const wchar_t *>(address), &module))
        return {};
    // GetModuleFileNameW truncates silently when the buffer is too small: grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length)));
        buffer.resize(buffer.size() * 2);
    }
}

// Windows modules have no prefix: "ktovi.dll" is known as "ktovi".
QString moduleBaseName(const QString &modulePath)
{
    const QString name = QFileInfo(QDir::fromNativeSeparators(modulePath)).fileName();
    return name.left(name.indexOf(QLatin1Char('.')));
}

} // namespace platform
