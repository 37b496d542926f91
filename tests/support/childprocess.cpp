/*
 * Runs a program in a forked child with standard output and standard error on separate pipes, and
 * drains both with poll until each reaches end of file. A deadline bounds the whole run: when it
 * passes, the child is killed with SIGKILL and the test fails. The child is then reaped, and
 * either its exit code or its terminating signal is reported.
 */
#include "support/childprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "postrix/sys/filedescriptor.h"

namespace postrix::testing {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments, int timeoutSeconds) {
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the program; the dup2 copies made in the
    // child are not close-on-exec, so only those survive execv.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    FileDescriptor outRead(outPipe[0]), outWrite(outPipe[1]), errRead(errPipe[0]), errWrite(errPipe[1]);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outWrite.Get(), 1);
        ::dup2(errWrite.Get(), 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent must drop its write ends, or the reads would never see end of file once the child
    // exits.
    outWrite.Reset();
    errWrite.Reset();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << program << " did not finish within " << timeoutSeconds << " s";
            break;
        }
        // A negative fd makes poll ignore that entry, so a stream already at end of file is not
        // polled again.
        pollfd fds[2] = {{outOpen ? outRead.Get() : -1, POLLIN, 0}, {errOpen ? errRead.Get() : -1, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, just retries with whatever time
        // remains.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        char chunk[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            // A read of zero bytes (end of file) or a failed read both end that stream for the
            // loop.
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(got));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    // This wait also reaps a child killed at the deadline, and the result then carries the signal.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace postrix::testing
