#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class JsBridgeObject;

// The events that a page hears from its bridge. Each goes to the page only while the bridge's
// gate lets the page hear it. Made for one event around the bridge.
class KPivraPageEvents
{
public:
    explicit KPivraPageEvents(JsBridgeObject *bridge);

    void send(const QString &name, const QJsonObject &payload) const;
    // One "event.kpivra.msgarrive" per message, in order; the growth service counts the list,
    // an empty one too.
    void deliverMessages(const QStringList &messages) const;
    // The payload of a message's event: the object the message holds, an empty object for any
    // other text.
    static QJsonObject messagePayload(const QString &message);

private:
    JsBridgeObject *m_bridge;
};
