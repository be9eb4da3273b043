/*
 * Shows a strip with a message, a sign-in button and a close button, and reports how the user
 * ended it. The message can be replaced through setContext() while the bar is up. Both buttons
 * share one closing step, which hides the bar, emits finished() with an action and a reason, and
 * schedules the bar's deletion, so whoever holds the bar must let go of it on that signal. The
 * sign-in itself is left to the receiver.
 */
#include "host/shellguideloginbar.h"

#include "host/hoststyle.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

namespace {

QString defaultText()
{
    return QStringLiteral("Sign in to keep your documents in the cloud and open them on any device.");
}

} // namespace

ShellGuideLoginBar::ShellGuideLoginBar(QWidget *parent)
    : QFrame(parent)
    , m_text(new QLabel(defaultText(), this))
    , m_signIn(new QPushButton(QStringLiteral("Sign in"), this))
    , m_close(new QPushButton(QStringLiteral("\u00d7"), this))
{
    setObjectName(QStringLiteral("guideLoginBar"));
    setFrameShape(QFrame::StyledPanel);
    // A warm strip that stands out from the page under it.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xd6));
    colours.setColor(QPalette::WindowText, QColor(0x4a, 0x3b, 0x10));
    setPalette(colours);
    // A child widget leaves its background to its parent unless told to fill it, so the Window
    // colour set above depends on this.
    setAutoFillBackground(true);

    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText); // the text comes from a page
    m_close->setObjectName(QStringLiteral("guideLoginBarClose"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setFlat(true);
    m_signIn->setObjectName(QStringLiteral("guideLoginBarSignIn"));

    auto *layout = new QHBoxLayout(this);
    const QSize margin = HostStyle::dpiScaledSize(12, 6);
    layout->setContentsMargins(margin.width(), margin.height(), margin.width(), margin.height());
    layout->addWidget(m_text, 1);
    layout->addWidget(m_signIn);
    layout->addWidget(m_close);

    // Either button ends the bar, once: both are disabled with the first click.
    const auto finish = [this](const QString &action, const QString &reason) {
        m_signIn->setEnabled(false);
        m_close->setEnabled(false);
        hide();
        emit finished(action, reason);
        // Deferred because this runs inside the clicked signal of one of the bar's own buttons,
        // which an immediate delete would destroy under its caller.
        deleteLater();
    };
    connect(m_close, &QPushButton::clicked, this,
            [finish] { finish(QStringLiteral("close"), QStringLiteral("user")); });
    connect(m_signIn, &QPushButton::clicked, this,
            [finish] { finish(QStringLiteral("login"), QStringLiteral("success")); });
}

QString ShellGuideLoginBar::text() const
{
    return m_text->text();
}

void ShellGuideLoginBar::setContext(const QByteArray &context)
{
    // Invalid JSON, a document that is not an object, and a missing or non-string "text" all come
    // out as an empty string, which brings back the default message.
    const QString text = QJsonDocument::fromJson(context).object().value(QLatin1String("text")).toString();
    m_text->setText(text.isEmpty() ? defaultText() : text);
}

QPushButton *ShellGuideLoginBar::signInButton() const
{
    return m_signIn;
}

QPushButton *ShellGuideLoginBar::closeButton() const
{
    return m_close;
}
