#include "growth/ktoviproxy.h"

#include "base/durablestorage.h"
#include "base/sampledevent.h"
#include "base/sampling.h"
#include "buildsettings.h"
#include "host/hostdirs.h"
#include "host/hosttelemetry.h"
#include "platform/modules.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// The numbers go out as the event field "sdkstate", and m_state starts at 1 in the class, so
// renumbering would change what both mean.
enum State : int { Ready = 0, NotLookedUp = 1, NotLoaded = 2, EntryPointsMissing = 3, CannotPost = 4 };

constexpr int noEventResult = -7;

KToviProxy *g_proxy = nullptr;

// Reports come from the GUI thread, the library may call the state-change export from any
// thread, and may call it from inside "PostData": one recursive lock serialises them all.
std::recursive_mutex &proxyMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

int KToviProxy::report(QVariantMap report)
{
    const std::lock_guard<std::recursive_mutex> guard(proxyMutex());
    if (!g_proxy)
        new KToviProxy; // stores itself, lives until the process ends
    KToviProxy &proxy = *g_proxy;

    int result = Disabled;
    if (!proxy.m_settings.reportsOff) {
        report.insert(QStringLiteral("reportId"), newReportId());
        if (proxy.m_state != Ready) {
            if (proxy.m_queue.size() < maxQueued) {
                proxy.m_queue.append(proxy.m_outbox.keep(report));
                result = Queued;
            } else {
                result = QueueFull;
            }
        } else {
            result = proxy.send(report);
        }
    }
    proxy.postReportEvent(report, result);
    return result;
}

int KToviProxy::stateChanged()
{
    const std::lock_guard<std::recursive_mutex> guard(proxyMutex());
    return g_proxy ? g_proxy->checkState() : -1;
}

QString KToviProxy::newReportId()
{
    // Reports of one millisecond would share an id, and a resent report would look like a
    // second one: the time part moves on by one when the clock has not.
    static std::atomic<qint64> last{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = last.load();
    qint64 time = 0;
    do {
        time = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, time));
    return QString::number(time, 16) + QLatin1Char('z') + QString::number(quintptr(QThread::currentThreadId()), 16);
}

KToviProxy::KToviProxy()
    : m_settings(readSettings())
    , m_outbox(HostDirs::appData(false) + QLatin1String("/kpivra/outbox"))
{
    m_collect = !m_settings.eventsOff && sample(m_settings.ipb, HostTelemetry::getUuid());
    if (!m_settings.reportsOff)
        m_leftovers = m_outbox.leftovers();
    g_proxy = this;
    registerInPluginList();
    checkState();
}

KToviProxy::Settings KToviProxy::readSettings()
{
    Settings settings;
    const auto key = DurableStorage::readRegistryKey(
        QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Corvanta\\Office\\6.0\\plugins\\ktovi"));
    if (!key || key->value(QStringLiteral("magic")).toString() != QLatin1String(buildsettings::growthAccessCode))
        return settings;
    settings.ipb = key->value(QStringLiteral("ipb"), settings.ipb).toInt();
    settings.reportsOff = key->value(QStringLiteral("d_f"), settings.reportsOff).toBool();
    settings.eventsOff = key->value(QStringLiteral("d_f_i"), settings.eventsOff).toBool();
    settings.actionsWithoutEvent = key->value(QStringLiteral("i_c_f")).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return settings;
}

void KToviProxy::registerInPluginList() const
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // The address of a variable in this module leads to this module's own file, not to the host's
    // executable.
    static const QString moduleName = platform::moduleBaseName(platform::modulePathOf(&g_proxy));
    const char *property = "__Ktovi_Plugin_List__";
    QVariantMap plugins = app->property(property).toMap();
    plugins.insert(moduleName, QStringLiteral("onKtoviSdkStateChange"));
    app->setProperty(property, plugins);
}

int KToviProxy::checkState()
{
    m_state = NotLookedUp;
    m_canPostCode = 0;
    m_postData = nullptr;
    m_isCanPost = nullptr;

    const platform::ModuleHandle library = platform::findLoadedModule(QStringLiteral("ktovi"));
    if (!library) {
        m_state = NotLoaded;
        return m_state;
    }
    m_postData = reinterpret_cast<PostDataFunction>(platform::resolveSymbol(library, "PostData"));
    m_isCanPost = reinterpret_cast<IsCanPostFunction>(platform::resolveSymbol(library, "IsCanPost"));
    m_state = m_postData && m_isCanPost ? CannotPost : EntryPointsMissing;
    if (m_state == CannotPost && m_isCanPost(&m_canPostCode) != 0)
        m_state = Ready;
    if (m_state != Ready)
        return m_state;

    sendKept(m_leftovers);
    sendKept(m_queue);
    return Ready;
}

void KToviProxy::sendKept(QVector<KToviOutbox::Entry> &list)
{
    // Take the list first: the library may re-enter checkState() from inside "PostData".
    // Reports that could not be sent because the library stopped being ready go back to the
    // front.
    QVector<KToviOutbox::Entry> pending;
    pending.swap(list);
    int next = 0;
    for (; next < pending.size() && m_state == Ready; ++next) {
        if (!m_outbox.claim(pending[next]))
            continue; // another process has sent it, or is sending it
        send(pending[next].report);
        m_outbox.sent(pending[next]);
    }
    if (next < pending.size())
        list = pending.mid(next) + list;
}

int KToviProxy::send(QVariantMap &report)
{
    return m_postData(&report, buildsettings::reportTypeName);
}

void KToviProxy::postReportEvent(const QVariantMap &report, int result) const
{
    const QString action = report.value(QStringLiteral("action")).toString();
    if (!m_collect || result == noEventResult || m_settings.actionsWithoutEvent.contains(action))
        return;
    const QHash<QString, QString> fields{
        {QStringLiteral("action"), action},
        {QStringLiteral("result"), QString::number(result)},
        {QStringLiteral("sdkstate"), QString::number(m_state)},
        {QStringLiteral("checkcanpost"), QString::number(m_canPostCode)},
        {QStringLiteral("reportid"), report.value(QStringLiteral("reportId")).toString()},
        {QStringLiteral("pos"), QStringLiteral("toviproxy")},
    };
    postEventOfSampledDevice(QStringLiteral("ktovi_pd"), fields, m_settings.ipb);
}
