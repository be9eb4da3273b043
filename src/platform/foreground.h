#pragma once

namespace platform {

// True when the window the user works in belongs to this process.
bool isForegroundProcess();

} // namespace platform
