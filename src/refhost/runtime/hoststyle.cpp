/*
 * Scales sizes and positions by a factor that is looked up again on each call. A factor set
 * through setScaleFactor wins, then the environment variable, then the primary screen.
 */
#include "host/hoststyle.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>

namespace {

// 0 means "not set": the environment or the screen decides.
std::atomic<qreal> explicitScaleFactor{0};

qreal defaultScaleFactor()
{
    bool ok = false;
    const qreal fromEnvironment = qEnvironmentVariable("KPIVRA_DPI_SCALE").toDouble(&ok);
    // An unset or non-numeric variable leaves ok false and falls through to the screen, as do zero
    // and negative numbers.
    if (ok && fromEnvironment > 0)
        return fromEnvironment;
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        ? QGuiApplication::primaryScreen()
        : nullptr;
    // 96 dots per inch count as 1, so a screen at 144 gives 1.5.
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

} // namespace

int HostStyle::dpiScaled(int value)
{
    return qRound(value * scaleFactor());
}

qreal HostStyle::dpiScaled(qreal value)
{
    return value * scaleFactor();
}

QSize HostStyle::dpiScaledSize(int width, int height)
{
    const qreal factor = scaleFactor();
    return QSize(qRound(width * factor), qRound(height * factor));
}

QRect HostStyle::dpiScaledRect(const QRect &rect)
{
    // Read once so that all four numbers use the same factor. Each is rounded separately: at 1.5,
    // x 1 and width 1 both become 2.
    const qreal factor = scaleFactor();
    return QRect(qRound(rect.x() * factor), qRound(rect.y() * factor),
                 qRound(rect.width() * factor), qRound(rect.height() * factor));
}

qreal HostStyle::scaleFactor()
{
    const qreal factor = explicitScaleFactor.load();
    return factor > 0 ? factor : defaultScaleFactor();
}

void HostStyle::setScaleFactor(qreal factor)
{
    explicitScaleFactor.store(factor > 0 ? factor : 0);
}
