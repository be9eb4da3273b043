#include "platform/compositing.h"

namespace platform {

// Windows composes every top-level window itself (the desktop window manager cannot be turned
// off since Windows 8), so translucent windows are always blended and nothing changes.
struct CompositingMonitor::Private
{
};

CompositingMonitor::CompositingMonitor()
    : d(std::make_unique<Private>())
{
}

CompositingMonitor::~CompositingMonitor() = default;

bool CompositingMonitor::isCompositing() const
{
    return true;
}

} // namespace platform
