#pragma once

#include <QString>

// Whether this device belongs to the sample of a data-collection base: always for base 1;
// otherwise when the last four characters of the device UUID read as a hexadecimal number
// whose remainder modulo base is 1. Base 0 and an unreadable UUID never sample.
bool sample(int base, const QString &uuid);
