#pragma once

#include <QtGlobal>

// Limits the size of every file this process writes to `bytes`, as a full disk would: writes
// beyond it fail instead of ending the process. False where the system has no such limit
// (Windows) or refuses it.
bool limitFileSize(quint64 bytes);
