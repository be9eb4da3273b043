#include "ktoviexports.h"

#include "buildsettings.h"
#include "platform/modules.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <chrono>
#include <thread>

namespace {

constexpr std::int32_t wrongTypeName = -100;
constexpr std::int32_t reportNotWritten = -101;

// An unset variable and one that is not a number both give the default.
int intSetting(const char *name, int defaultValue)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : defaultValue;
}

// The lock keeps lines from different threads apart. The expected size counts the newline, so a
// short write is a failure.
bool appendLine(const QString &path, const QByteArray &line)
{
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line + '\n') == line.size() + 1;
}

} // namespace

std::int32_t KPIVRA_STDCALL PostData(QVariantMap *report, const char16_t *typeName)
{
    if (!report || !typeName || QString::fromUtf16(typeName) != QString::fromUtf16(buildsettings::reportTypeName))
        return wrongTypeName;
    const QString file = qEnvironmentVariable("KTOVI_REPORT_FILE");
    const QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(*report)).toJson(QJsonDocument::Compact);
    if (!file.isEmpty() && !appendLine(file, line))
        return reportNotWritten;
    // A library that never returns from a send, for the tests of a host stopped inside one.
    while (intSetting("KTOVI_POST_BLOCKS", 0))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    return intSetting("KTOVI_POST_RESULT", 0);
}

std::int32_t KPIVRA_STDCALL IsCanPost(std::int32_t *code)
{
    if (code)
        *code = intSetting("KTOVI_CAN_POST_CODE", 0);
    return intSetting("KTOVI_CAN_POST", 1);
}

std::int32_t KtoviAnnounceStateChange()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return 0;
    using StateChangeFunction = std::int32_t (*)();
    std::int32_t called = 0;
    const QVariantMap plugins = app->property("__Ktovi_Plugin_List__").toMap();
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it) {
        const platform::ModuleHandle module = platform::findLoadedModule(it.key());
        const QByteArray exportName = it.value().toString().toLatin1();
        // Maps a module name to its export name; an entry whose export does not resolve is skipped
        // and not counted.
        if (auto notify = reinterpret_cast<StateChangeFunction>(platform::resolveSymbol(module, exportName.constData()))) {
            notify();
            ++called;
        }
    }
    return called;
}
