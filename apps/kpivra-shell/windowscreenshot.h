#pragma once

#include <QImage>

class QWidget;

// The main window as it stands on the screen, with every other visible top-level window of
// this process (pop-ups, tool windows) painted over it at its place; the image has the size
// of the main window's client area.
QImage composeWindowScreenshot(QWidget *mainWindow);

// Replaces the PNG file at `path` with that picture, whole or not at all (a viewer may be
// watching it); false with *error when it is not all on disk.
bool writeWindowScreenshot(QWidget *mainWindow, const QString &path, QString *error);
