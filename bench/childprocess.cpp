/*
 * Starts programs with posix_spawn(), collects their exit status and reads what they print. m_pid
 * carries the state: positive while a child is owned, -1 once it was waited for or when it did not
 * start. runProgram() adds a pipe for the output, and runBenchChild() parses numbers from that.
 */
#include "childprocess.h"
#include "pipe.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

ChildProcess::ChildProcess(const std::vector<std::string> &arguments, Stdio stdio)
{
    // The pointers refer to the caller's strings, which need to live only until posix_spawn()
    // returns.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[] = {0, 1, 2};
    const int sources[] = {stdio.in, stdio.out, stdio.err};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    }
    const int result = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself, so errno is not consulted.
    if (result != 0) {
        m_pid = -1;
        m_error = "cannot start " + arguments[0] + ": " + std::strerror(result);
    }
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        wait();
    }
}

int ChildProcess::wait()
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    // Forgets the reaped id, which the system may reuse, so the destructor cannot kill a stranger.
    // A second wait() returns -1.
    m_pid = -1;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string> &arguments, std::string *output, std::string *error)
{
    Pipe pipe;
    ChildProcess child(arguments, {-1, pipe.writeEnd(), -1});
    // Without this the bench would hold a write end itself, and the read below would never reach
    // end of file.
    pipe.closeWriteEnd();
    output->clear();
    if (!child.isStarted()) {
        *error = child.error();
        return -1;
    }
    *output = readToEnd(pipe.readEnd());
    return child.wait();
}

bool runBenchChild(const std::vector<std::string> &arguments, std::size_t count,
                   std::vector<long> *numbers, std::string *error)
{
    std::vector<std::string> command{"/proc/self/exe"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string output;
    std::string startError;
    const int status = runProgram(command, &output, &startError);
    if (!startError.empty()) {
        *error = startError;
        return false;
    }
    std::istringstream text(output);
    numbers->clear();
    // Stops at `count` numbers or the first unreadable word: "12 7 x" with a count of 3 yields
    // two, hence false.
    for (long number = 0; numbers->size() < count && text >> number;)
        numbers->push_back(number);
    if (status != 0 || numbers->size() != count) {
        *error = "the bench process " + arguments.front() + " failed (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}
