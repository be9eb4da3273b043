// The writer of the file-replacement fault tests, a process of its own so that its limits and
// mounts are its own: replaces PATH with TEXT and prints "replaced" or "failed: <error>".
//
//   filereplacepeer PATH TEXT [LIMIT]   with LIMIT, no file it writes may grow beyond LIMIT
//                                       bytes (RLIMIT_FSIZE; SIGXFSZ ignored, so a write past
//                                       it fails with EFBIG as a full disk fails with ENOSPC)

#include "platform/filereplace.h"

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: filereplacepeer PATH TEXT [LIMIT]\n", stderr);
        return 2;
    }
    if (argc == 4) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    QString error;
    if (platform::replaceFile(QFile::decodeName(argv[1]), QByteArray(argv[2]), &error))
        std::puts("replaced");
    else
        std::printf("failed: %s\n", error.toUtf8().constData());
    return 0;
}
