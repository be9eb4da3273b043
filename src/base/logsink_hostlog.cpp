/*
 * Passes each finished record unchanged to the host log at info level.
 */
#include "base/logsink.h"

#include "host/hostlog.h"

void logsink::write(const QString &record)
{
    HostLog::writeInfo(QStringLiteral("kpivra"), record);
}
