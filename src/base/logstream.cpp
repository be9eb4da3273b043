#include "base/logstream.h"

#include "base/logsink.h"

#include <QTextStream>

#include <memory>
#include <utility>

struct LogStream::Buffer
{
    QString text;
    QTextStream stream{&text, QIODevice::WriteOnly};
};

void LogStream::start(const char *tag)
{
    m_buffer = new Buffer;
    if (tag)
        m_buffer->stream << QLatin1String(tag) << ' ';
}

void LogStream::append(const char *text)
{
    m_buffer->stream << QLatin1String(text) << ' ';
}

void LogStream::append(const QString &text)
{
    m_buffer->stream << text << ' ';
}

void LogStream::append(qint64 value)
{
    m_buffer->stream << value << ' ';
}

void LogStream::write()
{
    // The record lets go of its buffer first: whatever happens in the host call, it is
    // written once and freed.
    const std::unique_ptr<Buffer> buffer(std::exchange(m_buffer, nullptr));
    buffer->stream.flush();
    logsink::write(buffer->text);
}
