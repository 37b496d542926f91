#include "postrix/sys/secretcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "postrix/sys/deadline.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/text/systemtext.h"

extern char** environ;

namespace postrix {
namespace {

using Clock = std::chrono::steady_clock;

// Lowest descriptor number the child parks its two descriptors at before putting them in place, so that
// neither can be overwritten by the other's dup2 whatever numbers the pipe got.
constexpr int kParkedDescriptor = 10;

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecShell(int input, int output, char* const argv[]) {
    // A group of its own, so that a time-out ends whatever the shell started too: a left-over child would
    // keep our standard error open, and with it whoever waits on our output.
    ::setpgid(0, 0);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    // The caller ignores SIGPIPE; a command writing to a closed pipe should end as it would anywhere else.
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int parkedInput = ::fcntl(input, F_DUPFD, kParkedDescriptor);
    const int parkedOutput = ::fcntl(output, F_DUPFD, kParkedDescriptor);
    if (parkedInput < 0 || parkedOutput < 0 || ::dup2(parkedInput, STDIN_FILENO) < 0 ||
        ::dup2(parkedOutput, STDOUT_FILENO) < 0) {
        ::_exit(127);
    }
    // Nothing of the caller's (a connection, a settings file) reaches the command.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execve("/bin/sh", argv, environ);
    ::_exit(127);
}

enum class Waited { Ended, Lost, TimedOut };

// Waits until `pid` has ended (its status in `status`) or `deadline` has passed. Lost: the system reaped
// it already (a caller that ignores SIGCHLD), so its status cannot be known.
Waited WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return Waited::Ended;
        if (done < 0 && errno != EINTR) return Waited::Lost;
        if (Clock::now() >= deadline) return Waited::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void KillAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case it had not yet made its group when the time ran out
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

SecretCommandResult RunSecretCommand(std::string_view command, std::chrono::milliseconds timeout,
                                     std::size_t maxLength) {
    SecretCommandResult result;
    if (command.find('\0') != std::string_view::npos) {
        result.problem = "holds a NUL byte";
        return result;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.problem = "could not be started: " + ErrorText(errno);
        return result;
    }
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    FileDescriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!nothing.Valid()) {
        result.problem = "could not be started: /dev/null: " + ErrorText(errno);
        return result;
    }
    std::string shellCommand(command);
    char shellName[] = "sh";
    char dashC[] = "-c";
    char* const argv[] = {shellName, dashC, shellCommand.data(), nullptr};

    const auto deadline = DeadlineAfter(timeout);
    const pid_t pid = ::fork();
    if (pid > 0) ::setpgid(pid, pid);  // also here, so the group exists before any kill below
    if (pid < 0) {
        result.problem = "could not be started: " + ErrorText(errno);
        return result;
    }
    if (pid == 0) ExecShell(nothing.Get(), writeEnd.Get(), argv);
    writeEnd.Reset();
    nothing.Reset();

    // Everything is read until the command closes its output, so that it is never stopped by a full pipe
    // or killed by SIGPIPE for writing more than one line; only the first line is kept.
    bool lineEnded = false;
    bool tooLong = false;
    std::array<char, 4096> chunk{};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            KillAndReap(pid);
            WipeMemory(chunk.data(), chunk.size());
            result.secret.Wipe();
            result.problem = "gave no answer within " + DurationText(timeout);
            return result;
        }
        pollfd waiting{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            KillAndReap(pid);
            result.secret.Wipe();
            result.problem = "could not be read: " + ErrorText(errno);
            return result;
        }
        if (ready <= 0) continue;
        const ssize_t got = ::read(readEnd.Get(), chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;  // end of output (or an error, which ends it just the same)
        std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
        if (!lineEnded) {
            const std::size_t end = piece.find('\n');
            lineEnded = end != std::string_view::npos;
            const std::string_view kept = piece.substr(0, end);
            if (result.secret.Size() + kept.size() > maxLength) {
                tooLong = true;
                lineEnded = true;
                result.secret.Wipe();
            } else {
                result.secret.Append(kept);
            }
        }
        WipeMemory(chunk.data(), static_cast<std::size_t>(got));
    }
    readEnd.Reset();

    int status = 0;
    const Waited waited = WaitUntil(pid, deadline, status);
    if (waited != Waited::Ended) {
        if (waited == Waited::TimedOut) KillAndReap(pid);
        result.secret.Wipe();
        result.problem = waited == Waited::TimedOut ? "gave no answer within " + DurationText(timeout)
                                                    : std::string("ended without an exit status to be read");
        return result;
    }
    const std::string_view line = result.secret.View();
    if (!line.empty() && line.back() == '\r') result.secret.Truncate(line.size() - 1);

    if (WIFSIGNALED(status)) {
        result.problem = "was ended by signal " + std::to_string(WTERMSIG(status));
    } else if (!WIFEXITED(status)) {
        result.problem = "ended in an unknown way";
    } else if (WEXITSTATUS(status) != 0) {
        result.problem = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (tooLong) {
        result.problem = "printed a first line longer than " + std::to_string(maxLength) + " bytes";
    } else if (result.secret.Empty()) {
        result.problem = "printed nothing on its first line of standard output";
    } else {
        result.ok = true;
        return result;
    }
    result.secret.Wipe();
    return result;
}

}  // namespace postrix
