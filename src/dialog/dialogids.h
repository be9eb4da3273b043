#pragma once

#include <QString>

// Ids of the dialogs that pages open: the counter in decimal, counted up before each use and
// wrapping to 0 once it passes 2^32 - 1.
namespace dialogids {

inline QString next(quint64 &counter)
{
    if (++counter > 0xffffffffULL)
        counter = 0;
    return QString::number(counter);
}

} // namespace dialogids
