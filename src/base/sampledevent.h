#pragma once

#include <QHash>
#include <QString>

// Posts a data-collection event of a device in the sample of `samplingBase` (see sample()):
// the fields gain the base as "pb". Whether the device is in the sample is the caller's to
// decide, as the plug-in and the growth-service bridge sample from bases of their own.
void postEventOfSampledDevice(const QString &name, QHash<QString, QString> fields, int samplingBase);
