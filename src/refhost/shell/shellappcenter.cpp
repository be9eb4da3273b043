/*
 * Turns copy-data messages tagged as bubbles into a hash of plain values and shows the latest one
 * in a frameless top-level label. A message goes through onReceived(), which checks the tag, then
 * readBubble(), which decodes the bytes or refuses them, then showBubble(), which sets the text,
 * places the window and starts the hide timer. readBubble() and bubbleText() are static and touch
 * no shared state. The label is made for the first accepted bubble and reused while it exists.
 */
#include "refhost/shell/shellappcenter.h"

#include "host/hostlog.h"
#include "host/shellapplication.h"
#include "host/shellmainwindow.h"
#include "platform/copydata.h"

#include <QDataStream>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>

namespace {

void logAppCenter(const QString &text)
{
    HostLog::writeInfo(QStringLiteral("appcenter"), text);
}

QString compactJson(const QVariantHash &bubble)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantHash(bubble)).toJson(QJsonDocument::Compact));
}

// One value of a bubble: the stream's type id and null flag, then the value itself. Only plain
// values count (the product writes text): a QVariant read by Qt could name any type, nest lists
// until the stack runs out, or announce more entries than memory holds.
bool readPlainValue(QDataStream &stream, QVariant *value)
{
    quint32 type = 0;
    // The null flag is read only to move past its byte: a value is read after it either way, and
    // the result does not record the flag.
    quint8 isNull = 0;
    stream >> type >> isNull;
    switch (type) {
    case QMetaType::QString: { QString v; stream >> v; *value = v; break; }
    case QMetaType::Bool: { bool v = false; stream >> v; *value = v; break; }
    case QMetaType::Int: { qint32 v = 0; stream >> v; *value = v; break; }
    case QMetaType::UInt: { quint32 v = 0; stream >> v; *value = v; break; }
    case QMetaType::LongLong: { qint64 v = 0; stream >> v; *value = v; break; }
    case QMetaType::ULongLong: { quint64 v = 0; stream >> v; *value = v; break; }
    case QMetaType::Double: { double v = 0; stream >> v; *value = v; break; }
    // A value of another type has no length known here, so nothing after it could be found and the
    // whole bubble is given up. A stream that ends before the type id leaves 0, which lands here
    // too.
    default: return false;
    }
    // A value cut short has already been assigned to *value at this point, so callers must go by
    // the result alone.
    return stream.status() == QDataStream::Ok;
}

} // namespace

const char ShellAppCenter::className[] = "{317997EE-152D-4B70-8116-5B6CE6C02A0C}";
const char ShellAppCenter::windowName[] = "__KAPPCENTER_WINDOW__";

ShellAppCenter::ShellAppCenter(QObject *parent)
    : QObject(parent)
    , m_endpoint(new platform::CopyDataEndpoint(QLatin1String(className), QLatin1String(windowName), this))
    , m_hideTimer(new QTimer(this))
{
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, [this] {
        if (m_bubbleWindow)
            m_bubbleWindow->hide();
    });
    connect(m_endpoint, &platform::CopyDataEndpoint::received, this, &ShellAppCenter::onReceived);
}

ShellAppCenter::~ShellAppCenter()
{
    // The label has no parent that would delete it. Before the first bubble the pointer is null
    // and this does nothing.
    delete m_bubbleWindow.data();
}

bool ShellAppCenter::readBubble(const QByteArray &data, QVariantHash *bubble)
{
    // What QDataStream writes for a QVariant holding a QVariantHash: type, null flag, the number
    // of entries, then each key and its value.
    QDataStream stream(data);
    quint32 type = 0;
    quint8 isNull = 0;
    quint32 count = 0;
    stream >> type >> isNull >> count;
    if (stream.status() != QDataStream::Ok || type != QMetaType::QVariantHash)
        return false;
    QVariantHash entries;
    // The count comes from the sender, so no memory is reserved for it. A count of 1000 followed
    // by two entries ends at the third key, where the read fails.
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        stream >> key;
        if (stream.status() != QDataStream::Ok || !readPlainValue(stream, &value))
            return false;
        // A key that occurs twice keeps its last value.
        entries.insert(key, value);
    }
    // Bytes left over mean the message is not one whole hash. The caller's hash is written only
    // after this check, so a refusal leaves it as it was.
    if (!stream.atEnd())
        return false;
    *bubble = entries;
    return true;
}

bool ShellAppCenter::isListening() const
{
    return m_endpoint->isListening();
}

QLabel *ShellAppCenter::bubbleWindow() const
{
    return m_bubbleWindow;
}

QString ShellAppCenter::bubbleText(const QVariantHash &bubble)
{
    const QString title = bubble.value(QStringLiteral("title")).toString();
    QString body = bubble.value(QStringLiteral("text")).toString();
    if (body.isEmpty())
        body = bubble.value(QStringLiteral("content")).toString();
    QStringList lines;
    for (const QString &line : {title, body}) {
        if (!line.isEmpty())
            lines << line;
    }
    // A title "Update" with content "Ready" gives two lines; a bubble holding only id 7 gives
    // {"id":7}, and an empty one gives {}.
    return lines.isEmpty() ? compactJson(bubble) : lines.join(QLatin1Char('\n'));
}

void ShellAppCenter::onReceived(quint32 tag, const QByteArray &data)
{
    if (tag != bubbleTag) {
        logAppCenter(QStringLiteral("copy-data message with tag %1 (%2 bytes) ignored").arg(tag).arg(data.size()));
        return;
    }
    QVariantHash bubble;
    if (!readBubble(data, &bubble)) {
        logAppCenter(QStringLiteral("bubble refused: %1 bytes that are not one QVariantHash").arg(data.size()));
        return;
    }
    logAppCenter(QStringLiteral("bubble: ") + compactJson(bubble));
    showBubble(bubble);
}

void ShellAppCenter::showBubble(const QVariantHash &bubble)
{
    if (!m_bubbleWindow) {
        m_bubbleWindow = new QLabel;
        m_bubbleWindow->setObjectName(QStringLiteral("appCenterBubble"));
        m_bubbleWindow->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                       | Qt::WindowDoesNotAcceptFocus);
        // Together with the flag that refuses focus, this lets a bubble appear without taking the
        // keyboard from the window in use.
        m_bubbleWindow->setAttribute(Qt::WA_ShowWithoutActivating);
        m_bubbleWindow->setTextFormat(Qt::PlainText); // another process's text, never markup
        m_bubbleWindow->setWordWrap(true);
        m_bubbleWindow->setMargin(12);
        m_bubbleWindow->setStyleSheet(QStringLiteral(
            "QLabel#appCenterBubble { background: #fff8d6; color: #222; border: 1px solid #c9b458; }"));
        m_bubbleWindow->setFixedWidth(280);
    }
    m_bubbleWindow->setText(bubbleText(bubble));
    // The width is fixed, so only the height follows the wrapped text. This has to come before the
    // move below, which uses that height.
    m_bubbleWindow->adjustSize();
    if (const ShellMainWindow *window = ShellApplication::currentMainWindow()) {
        const QRect area = window->geometry();
        // With a right edge of 999, a bottom edge of 699 and a bubble of 280 by 60, the corner
        // lands at 703, 623. Without a current main window the label is not moved.
        m_bubbleWindow->move(area.right() - m_bubbleWindow->width() - 16,
                             area.bottom() - m_bubbleWindow->height() - 16);
    }
    m_bubbleWindow->show();
    // Starting a running timer begins its time anew: a second bubble after 5 seconds keeps the
    // window up until second 13.
    m_hideTimer->start(bubbleShownMsecs);
    emit bubbleShown(bubble);
}
