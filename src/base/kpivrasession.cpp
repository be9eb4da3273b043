/*
 * Gives the layers below the controller static access to the settings and to whichever session
 * setCurrent stored last. The sampling decision is kept for the process, while the timer that
 * postpones requests belongs to each session. The static forms that act on a session do nothing
 * while none is set.
 */
#include "base/kpivrasession.h"

#include "base/kpivrasettings.h"
#include "base/logstream.h"
#include "base/logtags.h"
#include "base/sampledevent.h"
#include "base/sampling.h"
#include "host/hosttelemetry.h"

namespace {

// Not owned: setCurrent just stores the pointer, so it must be replaced or set to null before the
// session it names is destroyed.
KPivraSession *g_session = nullptr;

// The sampling decision outlives controllers: -1 until decided, then 0 or 1.
int g_needCollect = -1;

KPivraSettings &settings()
{
    return KPivraSettings::current();
}

} // namespace

KPivraSession *KPivraSession::current()
{
    return g_session;
}

void KPivraSession::setCurrent(KPivraSession *session)
{
    g_session = session;
}

bool KPivraSession::dialogTranslucent()
{
    return settings().dialogTranslucent;
}

bool KPivraSession::enableHttpCache()
{
    return settings().enableHttpCache;
}

bool KPivraSession::enableVerify()
{
    return settings().enableVerify;
}

int KPivraSession::maxCacheSize()
{
    return settings().maxCacheSize;
}

int KPivraSession::pivrapb()
{
    return settings().pivrapb;
}

bool KPivraSession::isNeedCollect()
{
    // The first call fixes the answer. A later change of pivrapb alters the base sent with events,
    // not this decision.
    if (g_needCollect < 0) {
        const int base = settings().pivrapb;
        g_needCollect = sample(base, HostTelemetry::getUuid()) ? 1 : 0;
        LogStream(logtags::kpivra::isNeedCollect) << "probability" << base << "need collect" << g_needCollect;
    }
    return g_needCollect == 1;
}

void KPivraSession::postSampledEvent(const QString &name, QHash<QString, QString> fields)
{
    if (isNeedCollect())
        postEventOfSampledDevice(name, std::move(fields), settings().pivrapb);
}

void KPivraSession::postSampledEventIfRunning(const QString &name, const QHash<QString, QString> &fields)
{
    if (g_session)
        g_session->postSampledEvent(name, fields);
}

bool KPivraSession::canRequest()
{
    // Never started means no invalid request yet; elapsed() has no defined result on such a timer.
    if (!invalidRequestTimer.isValid())
        return true;
    const qint64 elapsed = invalidRequestTimer.elapsed();
    // Compared in milliseconds: with the default 7200000, a request at exactly two hours is still
    // refused and one a millisecond later is let through.
    const bool result = elapsed > settings().invalidRequestDpostpone;
    LogStream(logtags::kpivra::canRequest) << "CanRequest(s):" << result << elapsed;
    return result;
}

void KPivraSession::resetInvalidReqResetElapsed()
{
    LogStream{logtags::kpivra::resetInvalidReqResetElapsed};
    invalidRequestTimer.start();
}

void KPivraSession::postponeNewRequests()
{
    // Testing canRequest first keeps further invalid requests from prolonging a postponement that
    // already runs.
    if (g_session && g_session->canRequest())
        g_session->resetInvalidReqResetElapsed();
}
