#include "filesizelimit.h"

#include <csignal>
#include <sys/resource.h>

bool limitFileSize(quint64 bytes)
{
    // A write beyond the limit then fails with EFBIG instead of raising SIGXFSZ.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{rlim_t(bytes), rlim_t(bytes)};
    return setrlimit(RLIMIT_FSIZE, &fileSize) == 0;
}
