/*
 * Holds its whole state in the closing reason: while that is empty, calls go to the handler and
 * results and events go out as signals. The handler runs directly inside call, so any deferring is
 * up to it.
 */
#include "jspagegate.h"

#include "host/hostlog.h"

JsPageGate::JsPageGate(CallHandler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

void JsPageGate::close(const QString &reason)
{
    // The first reason stays. It must not be empty, because empty text means open.
    if (!isClosed())
        m_closedBecause = reason;
}

bool JsPageGate::isClosed() const
{
    return !m_closedBecause.isEmpty();
}

void JsPageGate::sendResult(int callbackId, const QString &resultJson)
{
    if (!isClosed())
        emit resultSent(callbackId, resultJson);
}

void JsPageGate::sendEvent(const QString &eventName, const QString &payloadJson)
{
    if (!isClosed())
        emit eventSent(eventName, payloadJson);
}

void JsPageGate::call(const QString &callName, const QString &argumentsJson, int callbackId)
{
    if (isClosed()) {
        // The name is the page's: one log line, whatever it holds.
        QString name = callName.left(100);
        // A line break in the name would start another log line, so "a\nb" is logged as "a?b".
        for (QChar &c : name) {
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = QLatin1Char('?');
        }
        // Both texts go in through one arg call, so a "%2" inside the page's name is not taken for
        // a placeholder.
        HostLog::writeInfo(QStringLiteral("hostruntime"),
                           QStringLiteral("page call %1 refused: %2").arg(name, m_closedBecause));
        return;
    }
    m_handler(callName, argumentsJson, callbackId);
}
