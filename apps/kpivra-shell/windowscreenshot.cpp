#include "windowscreenshot.h"

#include "platform/filereplace.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace {

// Qt does not tell the stacking order; windows that stay on top go last, the rest keep
// the order Qt lists them in.
QList<QWidget *> windowsOver(const QWidget *mainWindow)
{
    QList<QWidget *> windows;
    const QList<QWidget *> topLevels = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevels) {
        if (widget != mainWindow && widget->isVisible() && widget->windowType() != Qt::Desktop)
            windows.append(widget);
    }
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget *a, const QWidget *b) {
        return !a->windowFlags().testFlag(Qt::WindowStaysOnTopHint)
            && b->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    });
    return windows;
}

} // namespace

QImage composeWindowScreenshot(QWidget *mainWindow)
{
    const qreal pixelRatio = mainWindow->devicePixelRatioF();
    QImage canvas(mainWindow->size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(pixelRatio);
    canvas.fill(Qt::transparent);

    // geometry() is the client area in screen coordinates, which is what grab() renders.
    const QPoint origin = mainWindow->geometry().topLeft();
    QPainter painter(&canvas);
    painter.drawPixmap(0, 0, mainWindow->grab());
    const QList<QWidget *> windows = windowsOver(mainWindow);
    for (QWidget *window : windows)
        painter.drawPixmap(window->geometry().topLeft() - origin, window->grab());
    painter.end();
    return canvas;
}

bool writeWindowScreenshot(QWidget *mainWindow, const QString &path, QString *error)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !composeWindowScreenshot(mainWindow).save(&buffer, "PNG")) {
        *error = QStringLiteral("cannot encode the picture as PNG");
        return false;
    }
    return platform::replaceFile(path, png, error, platform::FileAccess::KeptOrShared);
}
