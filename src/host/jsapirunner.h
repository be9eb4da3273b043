#pragma once

#include <QString>

// Where a bridge object's page lives: what it takes to hand a result or an event to that page.
// The texts are JSON and reach the page as data, never as script.
class JsApiRunner
{
public:
    // Settles the page's pending call `callbackId` with the JSON object `resultJson`.
    virtual void deliverResult(int callbackId, const QString &resultJson) = 0;
    // Dispatches the event `name` on the page's window, with `payloadJson` parsed as its detail.
    virtual void dispatchEvent(const QString &name, const QString &payloadJson) = 0;

protected:
    ~JsApiRunner() = default;
};
