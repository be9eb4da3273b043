/*
 * Builds a window's top strip, with a title at the left and a round avatar at the right, in sizes
 * scaled for the display. avatarWidget() answers null while the avatar is hidden, so its callers
 * need no separate check.
 */
#include "host/shellheaderbar.h"

#include "host/hoststyle.h"

#include <QHBoxLayout>
#include <QLabel>

ShellHeaderBar::ShellHeaderBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("headerBar"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(HostStyle::dpiScaled(44));
    // Used for the side of the square label and, halved, for its corner radius, which makes it a
    // circle: a side of 28 gives a radius of 14.
    const int avatarSize = HostStyle::dpiScaled(28);
    setStyleSheet(QStringLiteral("#headerBar { background: #2f3a4a; }"
                                 "#headerTitle { color: #f0f0f0; font-weight: bold; }"
                                 "#avatar { background: #e8a33d; color: #2f3a4a;"
                                 " font-weight: bold; border-radius: %1px; }")
                      .arg(avatarSize / 2));

    auto *title = new QLabel(QStringLiteral("kpivra shell"), this);
    title->setObjectName(QStringLiteral("headerTitle"));

    auto *avatar = new QLabel(QStringLiteral("K"), this);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setFixedSize(avatarSize, avatarSize);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setToolTip(QStringLiteral("Account"));
    m_avatar = avatar;

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(HostStyle::dpiScaled(12), 0, HostStyle::dpiScaled(12), 0);
    layout->addWidget(title);
    // The stretch takes the spare width and so pushes the avatar to the right edge.
    layout->addStretch(1);
    layout->addWidget(avatar);
}

QWidget *ShellHeaderBar::avatarWidget() const
{
    // isHidden, not isVisible: the avatar counts before the window is first shown.
    return m_avatar->isHidden() ? nullptr : m_avatar;
}

void ShellHeaderBar::setAvatarVisible(bool visible)
{
    m_avatar->setVisible(visible);
}
