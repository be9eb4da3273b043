#pragma once

#include <cstddef>
#include <string>

// A pipe whose ends close with it. Both ends are closed on exec, so a child process keeps
// only an end handed to it as one of its standard descriptors. A bench that cannot get a
// pipe cannot measure anything: creating one aborts on failure.
class Pipe
{
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }
    // Once a child holds the other copy, closing ours lets end of file mean the child ended.
    void closeReadEnd();
    void closeWriteEnd();

private:
    int m_read = -1;
    int m_write = -1;
};

// Move exactly `size` bytes; false on end of file or an error.
bool readFully(int fd, void *data, std::size_t size);
bool writeFully(int fd, const void *data, std::size_t size);
// Everything up to end of file.
std::string readToEnd(int fd);
