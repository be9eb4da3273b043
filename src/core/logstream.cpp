/*
 * Collects one record in memory and hands it to the host as a single string; the switch is read
 * for a record only in its constructor, so changing it leaves records already begun as they are.
 */
#include "core/logstream.h"

#include "host/hostlog.h"

#include <QTextStream>

namespace {
// Written on the GUI thread while settings are read; other threads only read it.
bool g_logEnabled = false;
} // namespace

struct LogStream::Buffer
{
    QString text;
    // Declared after text, which it writes into, so that it is destroyed first.
    QTextStream stream{&text, QIODevice::WriteOnly};
};

LogStream::LogStream(const char *tag)
{
    if (!g_logEnabled)
        return;
    m_buffer = std::make_unique<Buffer>();
    if (tag)
        m_buffer->stream << QLatin1String(tag) << ' ';
}

LogStream::~LogStream()
{
    finish();
}

LogStream &LogStream::operator<<(const char *text)
{
    if (m_buffer)
        m_buffer->stream << QLatin1String(text) << ' ';
    return *this;
}

LogStream &LogStream::operator<<(const QString &text)
{
    if (m_buffer)
        m_buffer->stream << text << ' ';
    return *this;
}

LogStream &LogStream::operator<<(int value)
{
    if (m_buffer)
        m_buffer->stream << value << ' ';
    return *this;
}

LogStream &LogStream::operator<<(qint64 value)
{
    if (m_buffer)
        m_buffer->stream << value << ' ';
    return *this;
}

LogStream &LogStream::operator<<(bool value)
{
    // QTextStream has no bool overload; a bare value would come out as 1 or 0.
    if (m_buffer)
        m_buffer->stream << (value ? "true" : "false") << ' ';
    return *this;
}

void LogStream::finish()
{
    if (!m_buffer)
        return;
    m_buffer->stream.flush();
    HostLog::writeInfo(QStringLiteral("kpivra"), m_buffer->text);
    // An explicit finish() is followed by the destructor's, which must find no buffer or it would
    // send the record twice.
    m_buffer.reset();
}

void LogStream::setLogEnabled(bool enabled)
{
    g_logEnabled = enabled;
}

bool LogStream::logEnabled()
{
    return g_logEnabled;
}
