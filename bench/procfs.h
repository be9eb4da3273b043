#pragma once

#include <string>

// The value of the first line "KEY: value" (or "KEY<tabs>: value") of a file under /proc,
// without the blanks around it; empty when the file or the key is missing.
std::string procField(const std::string &path, const char *key);

// This process's resident set in KiB, from its page tables (smaps_rollup), which unlike
// statm's counters is exact when read; 0 when it cannot be read.
long residentKiB();
