#include "platform/foreground.h"

#include <windows.h>

namespace platform {

// The foreground window is the one the user works in, whichever process owns it.
bool isForegroundProcess()
{
    const HWND foreground = GetForegroundWindow();
    if (!foreground)
        return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(foreground, &owner);
    return owner == GetCurrentProcessId();
}

} // namespace platform
