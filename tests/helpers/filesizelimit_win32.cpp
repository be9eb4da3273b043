#include "filesizelimit.h"

// Windows limits no file sizes per process.
bool limitFileSize(quint64)
{
    return false;
}

FileSizeLimit::FileSizeLimit(quint64) {}

FileSizeLimit::~FileSizeLimit() = default;
