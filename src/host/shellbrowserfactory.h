#pragma once

#include "shellbrowsertype.h"

#include <QString>

class QWidget;
class ShellBrowserCreator;

// Creates a browser widget as a child of `parent` and announces it through the creator's
// createSucceeded(), during or after this call. False when nothing will be announced.
// (The reference shell always announces after the call, from the event loop of the calling
// thread, and puts the host's "extraHeader" and "userAgent" settings on the browser.)
bool createShellBrowserWidget(QWidget *parent, ShellBrowserCreator *creator, ShellBrowserType type,
                              const QString &identifier, const QString &name, int jsApiFlag);
