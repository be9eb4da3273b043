/*
 * Reads "key: value" files line by line and returns the first match; the memory figure is one such
 * lookup turned into a number.
 */
#include "procfs.h"

#include <cstdlib>
#include <fstream>

namespace {

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string procField(const std::string &path, const char *key)
{
    std::ifstream file(path);
    const std::string wanted(key);
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && trimmed(line.substr(0, colon)) == wanted)
            return trimmed(line.substr(colon + 1));
    }
    return {};
}

long residentKiB()
{
    // atol() stops at the unit, so "5120 kB" gives 5120, and the empty string of a failed lookup
    // gives 0.
    return std::atol(procField("/proc/self/smaps_rollup", "Rss").c_str());
}
