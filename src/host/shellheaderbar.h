#pragma once

#include "host/hostexport.h"

#include <QWidget>

// The header bar of a main window, holding the account avatar.
class HOSTSHELL_API ShellHeaderBar : public QWidget
{
    Q_OBJECT
public:
    explicit ShellHeaderBar(QWidget *parent = nullptr);

    // The account avatar widget, or null when none is shown.
    QWidget *avatarWidget() const;
    void setAvatarVisible(bool visible);

private:
    QWidget *m_avatar;
};
