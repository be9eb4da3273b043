#pragma once

#include <cstddef>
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

// Runs a program to its end (arguments[0] is its path) with its standard output read into
// *output; its standard error is the bench's. Its exit status, or -1 when it was killed or
// did not start (then with the reason in *error).
int runProgram(const std::vector<std::string> &arguments, std::string *output, std::string *error);

// Runs the bench itself with `arguments` (the program path left out) and reads the numbers,
// separated by blanks, that it prints on its standard output; its standard error is the
// bench's. False, with the reason, when it cannot start, fails, or prints fewer than `count`.
bool runBenchChild(const std::vector<std::string> &arguments, std::size_t count,
                   std::vector<long> *numbers, std::string *error);
