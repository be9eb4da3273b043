/*
 * Routes a dotted call name to the handler registered for its namespace, and turns a call's
 * arguments into a variant map. Handlers are entered with setHandler; findHandler then chooses
 * among them, with this object as the fallback.
 */
#include "host/jsapihandler.h"

#include "host/jscallcontext.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Whole numbers come out without a decimal part: 3.0 becomes "3".
        return QVariant(value.toDouble()).toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

} // namespace

JsApiHandler::JsApiHandler(QObject *parent, JsBridgeObject *jsObject)
    : QObject(parent)
    , m_jsObject(jsObject)
{
}

void JsApiHandler::initHandlers()
{
}

void JsApiHandler::setHandler(const QString &ns, JsApiHandler *handler)
{
    m_handlers.insert(ns, handler);
}

JsApiHandler *JsApiHandler::findHandler(const QString &callName, QString *method)
{
    JsApiHandler *found = this;
    int prefixLength = 0;
    for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it) {
        const QString &ns = it.key();
        // The longest matching namespace wins, whatever the map's order. With "a" and "a.b"
        // registered, "a.b.run" goes to the handler of "a.b" as "run". The dot must follow the
        // namespace and a method name must follow the dot, so "ab.run" and "a." match neither and
        // stay here with the full name.
        if (!it.value() || ns.size() < prefixLength || !callName.startsWith(ns)
            || callName.size() <= ns.size() + 1 || callName.at(ns.size()) != QLatin1Char('.')) {
            continue;
        }
        found = it.value();
        prefixLength = ns.size() + 1;
    }
    *method = callName.mid(prefixLength);
    return found;
}

JsBridgeObject *JsApiHandler::jsObject() const
{
    return m_jsObject;
}

QVariantMap JsApiHandler::parseContextArgs(const JsCallContext &context, bool valuesAsText)
{
    if (!valuesAsText)
        return context.arguments().toVariantMap();
    // A null argument keeps its key and gets empty text; nested objects and arrays become compact
    // JSON.
    QVariantMap texts;
    const QJsonObject &arguments = context.arguments();
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        texts.insert(it.key(), textOf(it.value()));
    return texts;
}
