#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantHash>

namespace platform {
class CopyDataEndpoint;
}
class QLabel;
class QTimer;

// The reference host's stand-in for the suite's app-centre plug-in: a copy-data endpoint under
// the app-centre window's class and window names. A bubble (tag 3: a QVariantHash of plain
// values, written with QDataStream) is logged to the host log (module "appcenter") and shown
// for a while in a small window at the bottom right of the current main window; anything else
// is logged and dropped.
class ShellAppCenter : public QObject
{
    Q_OBJECT
public:
    static const char className[];
    static const char windowName[];
    static constexpr quint32 bubbleTag = 3;
    static constexpr int bubbleShownMsecs = 8000;

    explicit ShellAppCenter(QObject *parent = nullptr);
    ~ShellAppCenter() override;

    bool isListening() const;
    // The window that shows the latest bubble; null before the first one.
    QLabel *bubbleWindow() const;

    // The bubble in a message's bytes, or false when they hold anything but one whole
    // QVariantHash whose values are text, numbers or true/false.
    static bool readBubble(const QByteArray &data, QVariantHash *bubble);
    // The text a bubble shows: its "title" and its "text" (or "content"), one line each, or
    // when it has neither, all its keys and values.
    static QString bubbleText(const QVariantHash &bubble);

signals:
    void bubbleShown(const QVariantHash &bubble);

private:
    void onReceived(quint32 tag, const QByteArray &data);
    void showBubble(const QVariantHash &bubble);

    platform::CopyDataEndpoint *m_endpoint;
    QPointer<QLabel> m_bubbleWindow;
    QTimer *m_hideTimer;
};
