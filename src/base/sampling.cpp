/*
 * Derives the answer from base and UUID alone, so it is repeatable.
 */
#include "base/sampling.h"

bool sample(int base, const QString &uuid)
{
    // Any remainder modulo 1 is 0, so the test below would never pass.
    if (base == 1)
        return true;
    bool ok = false;
    const qint64 value = uuid.right(4).toUInt(&ok, 16);
    // Base 1000 with "03e9": 1001 % 1000 is 1, so sampled.
    return ok && base != 0 && value % base == 1;
}
