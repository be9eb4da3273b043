#pragma once

#include <QRect>
#include <QSize>

// DPI scaling of the host: logical (page) pixels to device pixels.
class HostStyle
{
public:
    static int dpiScaled(int value);
    static qreal dpiScaled(qreal value);
    static QSize dpiScaledSize(int width, int height);
    static QRect dpiScaledRect(const QRect &rect);

    // The scale factor: set here, else the environment variable KPIVRA_DPI_SCALE,
    // else the primary screen's logical DPI / 96.
    static qreal scaleFactor();
    static void setScaleFactor(qreal factor); // <= 0 restores the default
};
