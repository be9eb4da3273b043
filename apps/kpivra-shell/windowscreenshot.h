#pragma once

#include <QImage>

class QWidget;

// The main window as it stands on the screen, with every other visible top-level window of
// this process (pop-ups, tool windows) painted over it at its place; the image has the size
// of the main window's client area.
QImage composeWindowScreenshot(QWidget *mainWindow);
