#pragma once

#include <QString>

// One record of the plug-in's log: a tag ("Class::method") followed by items, each written
// with one blank after it, and sent to the host log under the module "kpivra" (logsink.h) when
// the record ends. With logging off a record holds no buffer: the switch is read once, inline,
// and every operation is one null check.
class LogStream
{
public:
    explicit LogStream(const char *tag = nullptr)
    {
        if (s_logEnabled)
            start(tag);
    }
    ~LogStream() { finish(); }
    LogStream(const LogStream &) = delete;
    LogStream &operator=(const LogStream &) = delete;

    LogStream &operator<<(const char *text) // Latin-1
    {
        if (m_buffer)
            append(text);
        return *this;
    }
    LogStream &operator<<(const QString &text)
    {
        if (m_buffer)
            append(text);
        return *this;
    }
    LogStream &operator<<(int value)
    {
        if (m_buffer)
            append(qint64(value));
        return *this;
    }
    LogStream &operator<<(qint64 value)
    {
        if (m_buffer)
            append(value);
        return *this;
    }
    LogStream &operator<<(bool value)
    {
        if (m_buffer)
            append(value ? "true" : "false");
        return *this;
    }

    // Writes the record; later calls write nothing.
    void finish()
    {
        if (m_buffer)
            write();
    }

    static void setLogEnabled(bool enabled) { s_logEnabled = enabled; }
    static bool logEnabled() { return s_logEnabled; }

private:
    struct Buffer;

    void start(const char *tag);
    void append(const char *text);
    void append(const QString &text);
    void append(qint64 value);
    void write();

    // Written on the GUI thread while settings are read; other threads only read it.
    static inline bool s_logEnabled = false;
    Buffer *m_buffer = nullptr; // owned; null while logging was off at the start
};

// A record whose items are not evaluated at all while logging is off, for call sites whose
// items cost something to build (joined lists, numbers or URLs turned into text):
//     KPIVRA_LOG("KPivra::onMessageArrive") << "current msg list:" << list.join(QLatin1Char(';'));
// It writes the same text as a LogStream with the same items.
#define KPIVRA_LOG(tag) \
    for (bool kpivraLogOn = LogStream::logEnabled(); kpivraLogOn; kpivraLogOn = false) \
    LogStream(tag)
