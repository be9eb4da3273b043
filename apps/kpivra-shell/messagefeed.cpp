/*
 * Reads messages from a JSON file into a list of texts, and passes such a list to an external tool
 * as command-line arguments. The two steps share no state, so texts from elsewhere can be sent
 * too.
 */
#include "messagefeed.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

bool MessageFeed::readFile(const QString &path, QStringList *messages, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
        return false;
    }
    if (!document.isArray()) {
        *error = QStringLiteral("not a JSON array of messages");
        return false;
    }
    // The old contents go only once the file has proved to be an array; after an earlier failure
    // the caller's list is untouched.
    messages->clear();
    const QJsonArray array = document.array();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonValue value = array.at(i);
        if (value.isObject()) {
            *messages << QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        } else if (value.isString()) {
            *messages << value.toString();
        } else {
            *error = QStringLiteral("message %1 is neither an object nor a text").arg(i);
            // Messages before the bad one stay in the list, so it is complete only when true is
            // returned. The index in the error counts from 0.
            return false;
        }
    }
    return true;
}

bool MessageFeed::send(const QStringList &messages, QString *error)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(KPIVRA_KTOVI_TOOL), QStringList{QStringLiteral("send")} + messages);
    // Blocks the caller for up to 30 seconds. False also covers a tool that could not be started.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit) {
        *error = QStringLiteral(KPIVRA_KTOVI_TOOL) + QLatin1String(": ") + tool.errorString();
        return false;
    }
    // With the channels merged, this text holds what the tool wrote to standard error as well.
    if (tool.exitCode() != 0) {
        *error = QString::fromLocal8Bit(tool.readAll()).trimmed();
        return false;
    }
    return true;
}
