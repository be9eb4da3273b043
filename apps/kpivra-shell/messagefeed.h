#pragma once

#include <QString>
#include <QStringList>

// Messages that the shell hands to the plug-in as the growth service does: written into the
// message block, with the message event set, by the growth service's stand-in tool (in the
// named-object scope of this process).
class MessageFeed
{
public:
    // The messages of a JSON file: an array whose objects are sent as their compact JSON text
    // and whose texts are sent as they are. False, with the reason in *error, for anything else.
    static bool readFile(const QString &path, QStringList *messages, QString *error);

    // Sends the messages at once; false with the tool's reason in *error.
    static bool send(const QStringList &messages, QString *error);
};
