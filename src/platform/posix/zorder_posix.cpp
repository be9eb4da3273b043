#include "platform/zorder.h"

#include <QWindow>

namespace platform {

// Without a window-manager protocol of its own, the stand-in uses the hints that Qt passes to
// the window system: "stays on top" for a top-most window, lowering for the bottom.
bool setWindowZOrder(QWindow *window, ZOrder order)
{
    if (!window)
        return false;
    window->setFlag(Qt::WindowStaysOnTopHint, order == ZOrder::TopMost);
    if (order == ZOrder::Bottom)
        window->lower();
    return true;
}

} // namespace platform
