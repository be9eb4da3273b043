/*
 * Forwards an event's name and payload unchanged to the runner given at construction.
 */
#include "host/jseventbroadcaster.h"

#include "host/jsapirunner.h"

JsEventBroadcaster::JsEventBroadcaster(JsApiRunner *runner)
    : m_runner(runner)
{
}

void JsEventBroadcaster::broadcastEventToCurrentWebview(const QString &name, const QString &payload)
{
    m_runner->dispatchEvent(name, payload);
}
