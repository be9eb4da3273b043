#include "platform/zorder.h"

#include <QWindow>

#include <windows.h>

namespace platform {

namespace {

bool place(HWND window, HWND insertAfter, UINT flags = 0)
{
    return SetWindowPos(window, insertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | flags);
}

} // namespace

bool setWindowZOrder(QWindow *window, ZOrder order)
{
    if (!window)
        return false;
    // winId() creates the native window when it does not exist yet.
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    switch (order) {
    case ZOrder::TopMost:
        return place(handle, HWND_TOPMOST);
    case ZOrder::Bottom:
        // Without being activated, which would bring it forward again. Windows drops the
        // top-most state of a window sent to the bottom; not every implementation of the API
        // does (wine keeps it), so it is dropped explicitly first.
        return place(handle, HWND_NOTOPMOST, SWP_NOACTIVATE)
               && place(handle, HWND_BOTTOM, SWP_NOACTIVATE);
    case ZOrder::Normal:
        break;
    }
    return place(handle, HWND_NOTOPMOST);
}

} // namespace platform
