#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A process started from a program path and its arguments, with the bench's environment.
// Its standard input, output and error are the given descriptors; -1 keeps the bench's own.
class ChildProcess
{
public:
    struct Stdio
    {
        int in = -1;
        int out = -1;
        int err = -1;
    };

    // arguments[0] is the program's path; "/proc/self/exe" runs the bench itself.
    ChildProcess(const std::vector<std::string> &arguments, Stdio stdio);
    ~ChildProcess(); // a child still running is killed and reaped
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool isStarted() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Why it did not start, when it did not.
    const std::string &error() const { return m_error; }

    // Waits for the end: the exit status, or -1 when it was killed or never started.
    int wait();

private:
    pid_t m_pid = -1;
    std::string m_error;
};
