/*
 * Stamps the sampling base into its own copy of the fields, then posts them.
 */
#include "base/sampledevent.h"

#include "host/hosttelemetry.h"

void postEventOfSampledDevice(const QString &name, QHash<QString, QString> fields, int samplingBase)
{
    // Replaces a "pb" the caller already set.
    fields.insert(QStringLiteral("pb"), QString::number(samplingBase));
    HostTelemetry::postGeneralEvent(name, fields, 0, 0, 1, true);
}
