// Prints the device UUID that the host runtime reports in a process of its own, so that a
// test can compare it across processes.
#include "host/hosttelemetry.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", HostTelemetry::getUuid().toLatin1().constData());
    return 0;
}
