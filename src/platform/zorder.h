#pragma once

class QWindow;

namespace platform {

// Where a top-level window sits among the other windows of the desktop.
enum class ZOrder {
    Normal,  // an ordinary window, not kept above others
    TopMost, // kept above ordinary windows
    Bottom,  // moved below all others, and no longer kept above them
};

// Changes the window's place in the stacking order; false for a null window.
bool setWindowZOrder(QWindow *window, ZOrder order);

} // namespace platform
