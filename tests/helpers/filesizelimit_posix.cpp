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

FileSizeLimit::FileSizeLimit(quint64 bytes)
{
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    m_oldLimit = old.rlim_cur;
    m_oldMaximum = old.rlim_max;
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(bytes), old.rlim_max}; // the hard limit stays, so that it can be undone
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    const rlimit old{rlim_t(m_oldLimit), rlim_t(m_oldMaximum)};
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, m_oldHandler);
}
