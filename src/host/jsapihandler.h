#pragma once

#include "host/hostexport.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

class JsBridgeObject;
class JsCallContext;

// A set of page methods: each public slot taking exactly (JsCallContext &) is one method, which
// reads the call's arguments and writes its result keys into the call's result object. Other
// slots, signals and QObject's own slots are never reachable from a page.
//
// A handler may register further handlers under namespaces: a page's call "ns.method" goes to
// the handler registered under "ns" (the longest registered namespace that prefixes the name),
// any other name to this object.
class HOSTRUNTIME_API JsApiHandler : public QObject
{
    Q_OBJECT
public:
    // `jsObject` is the bridge object whose page this handler serves (itself for a bridge).
    explicit JsApiHandler(QObject *parent = nullptr, JsBridgeObject *jsObject = nullptr);

    // Registers the handlers of the object's namespaces; called once, when the host sets the
    // bridge object up. The base implementation registers none.
    virtual void initHandlers();
    // Routes "ns.method" calls to `handler` (not owned; a deleted handler drops out).
    void setHandler(const QString &ns, JsApiHandler *handler);
    // The object that serves `callName`, with the method's name in *method.
    JsApiHandler *findHandler(const QString &callName, QString *method);
    JsBridgeObject *jsObject() const;

    // The call's arguments by name. With `valuesAsText` every value comes as its text: strings
    // as they are, numbers in their shortest decimal form, booleans as "true" or "false", null
    // as empty text, objects and arrays as compact JSON. Otherwise values come as Qt converts
    // JSON: numbers as double, objects as QVariantMap, arrays as QVariantList.
    static QVariantMap parseContextArgs(const JsCallContext &context, bool valuesAsText);

private:
    JsBridgeObject *m_jsObject;
    QMap<QString, QPointer<JsApiHandler>> m_handlers;
};
