/*
 * Creates and closes a pipe's two descriptors and moves bytes over raw descriptors, with one
 * shared loop that turns partial reads and writes into whole transfers.
 */
#include "pipe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

void closeEnd(int *fd)
{
    // The -1 makes a repeated close do nothing: the destructor closes both ends even after an
    // explicit closeReadEnd(), when the old number may already belong to another descriptor.
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Repeats read() or write() over short transfers and signal interruptions.
template<typename Transfer>
bool transferFully(Transfer transfer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // If 4 of 10 bytes move first, the next call starts at byte 4 and asks for 6.
        done += std::size_t(n);
    }
    return true;
}

} // namespace

Pipe::Pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("kpivra-bench: pipe2");
        std::abort();
    }
    m_read = ends[0];
    m_write = ends[1];
}

Pipe::~Pipe()
{
    closeReadEnd();
    closeWriteEnd();
}

void Pipe::closeReadEnd()
{
    closeEnd(&m_read);
}

void Pipe::closeWriteEnd()
{
    closeEnd(&m_write);
}

bool readFully(int fd, void *data, std::size_t size)
{
    auto *bytes = static_cast<char *>(data);
    return transferFully([&](std::size_t done) { return read(fd, bytes + done, size - done); }, size);
}

bool writeFully(int fd, const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    return transferFully([&](std::size_t done) { return write(fd, bytes + done, size - done); }, size);
}

std::string readToEnd(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the text as end of file does, and what had arrived is returned.
        if (n <= 0)
            return text;
        text.append(buffer, std::size_t(n));
    }
}
