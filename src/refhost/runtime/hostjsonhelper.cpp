#include "host/hostjsonhelper.h"

#include <QJsonDocument>

#include <json/writer.h>

#include <memory>
#include <sstream>

QString HostJsonHelper::convertQJsonToString(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One writer per thread serves every call: building one costs more than writing most values.
QString HostJsonHelper::convertJsonValueToString(const Json::Value &value)
{
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    std::ostringstream text;
    writer->write(value, &text);
    return QString::fromStdString(text.str());
}
