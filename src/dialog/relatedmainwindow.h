#pragma once

#include "host/shellapplication.h"

#include <QWidget>

class ShellMainWindow;

// The host main window that a pop-up belongs to, or null.
inline ShellMainWindow *relatedMainWindow(const QWidget *dialog)
{
    return ShellApplication::findRelatedMainWindow(const_cast<QWidget *>(dialog));
}
