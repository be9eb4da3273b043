#pragma once

#include <QString>

#include <memory>

// One record of the plug-in's log: a tag ("Class::method") followed by items, each written
// with one blank after it, and sent to the host log under the module "kpivra" when the record
// ends. With logging off a record holds no buffer: every operation is one null check.
class LogStream
{
public:
    explicit LogStream(const char *tag = nullptr);
    ~LogStream();
    LogStream(const LogStream &) = delete;
    LogStream &operator=(const LogStream &) = delete;

    LogStream &operator<<(const char *text); // Latin-1
    LogStream &operator<<(const QString &text);
    LogStream &operator<<(int value);
    LogStream &operator<<(qint64 value);
    LogStream &operator<<(bool value);

    // Writes the record; later calls write nothing.
    void finish();

    static void setLogEnabled(bool enabled);
    static bool logEnabled();

private:
    struct Buffer;
    std::unique_ptr<Buffer> m_buffer;
};
