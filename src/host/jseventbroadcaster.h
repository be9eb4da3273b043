#pragma once

#include <QString>

class JsApiRunner;

// Sends a bridge object's events to the page of its own web view.
class JsEventBroadcaster
{
public:
    explicit JsEventBroadcaster(JsApiRunner *runner);

    // The page sees a CustomEvent `name` on window whose detail is `payload` parsed as JSON (the
    // text itself when it does not parse).
    void broadcastEventToCurrentWebview(const QString &name, const QString &payload);

private:
    JsApiRunner *m_runner;
};
