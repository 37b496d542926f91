// The TCP layer under the SMTP client: no SIGPIPE, bounded waits, failures reported by kind.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "postrix/net/tcpsocket.h"
#include "support/fakesmtpserver.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtpServer;

TEST(TcpSocket, WritingToAClosedConnectionFailsInsteadOfRaisingSigpipe) {
    FakeSmtpServer server;
    server.Close();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    ASSERT_TRUE(server.WaitForClientClose());
    const std::string block(64 * 1024, 'x');
    IoResult result;
    // The first writes may still land in the kernel's buffer; the peer's reset makes a later one fail.
    for (int i = 0; i < 200 && result.status == IoStatus::Ok; ++i) {
        result = socket.WriteAll(block, 5s);
        if (result.status == IoStatus::Ok) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(result.status, IoStatus::Failed);
    EXPECT_TRUE(result.error == EPIPE || result.error == ECONNRESET) << result.error;
}

TEST(TcpSocket, ReadsEndOnTimeOutOrClose) {
    FakeSmtpServer server;
    server.Send("abc").Pause(300ms).Close();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    std::vector<char> buffer(16);
    IoResult first = socket.ReadSome(buffer, 5s);
    ASSERT_EQ(first.status, IoStatus::Ok);
    EXPECT_EQ(std::string(buffer.data(), first.bytes), "abc");
    EXPECT_EQ(socket.ReadSome(buffer, 20ms).status, IoStatus::TimedOut);
    EXPECT_EQ(socket.ReadSome(buffer, 5s).status, IoStatus::Closed);
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.ReadSome(buffer, 5s).status, IoStatus::Cancelled);
    EXPECT_EQ(socket.WriteAll("x", 5s).status, IoStatus::Cancelled);
}

TEST(TcpSocket, ConnectGivesUpWhenTheServerCannotAccept) {
    // A listener that never accepts, with its queue full: further handshakes get no answer.
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.Get(), 0), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    std::vector<TcpSocket> fillers(4);
    OpenResult result;
    for (auto& filler : fillers) {
        result = filler.Open("127.0.0.1", port, 300ms);
        if (result.status != OpenStatus::Connected) break;
    }
    if (result.status == OpenStatus::Connected) GTEST_SKIP() << "this system completes every handshake at once";
    EXPECT_EQ(result.status, OpenStatus::TimedOut);
    EXPECT_EQ(result.detail, "connect to 127.0.0.1 port " + std::to_string(port) + ": no connection within 300 ms");
}

TEST(TcpSocket, OpenRefusesWhatCannotBeAHost) {
    TcpSocket socket;
    EXPECT_EQ(socket.Open("", 25, 1s).status, OpenStatus::NameNotResolved);
    EXPECT_EQ(socket.Open(std::string("a\0b", 3), 25, 1s).status, OpenStatus::NameNotResolved);
    EXPECT_EQ(socket.Open("127.0.0.1", 0, 1s).status, OpenStatus::ConnectFailed);
    EXPECT_EQ(socket.Open("127.0.0.1", 70000, 1s).status, OpenStatus::ConnectFailed);
    EXPECT_FALSE(socket.IsOpen());
}

// Runs `body` in a child process inside namespaces of its own (network, and mount when files are to be
// replaced), with each {file, replacement} bind-mounted first; returns the child's exit status, 77 when
// the namespaces are not allowed here. Resolving an unknown name asks the configured name server, which
// may be anywhere: in a network namespace of its own nothing can leave the machine.
int InIsolatedChild(int namespaces, const std::vector<std::pair<std::string, std::string>>& mounts, int (*body)()) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::unshare(namespaces) != 0 && ::unshare(CLONE_NEWUSER | namespaces) != 0) ::_exit(77);
        if (!mounts.empty() && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        for (const auto& [target, source] : mounts) {
            if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string TempFileWith(const std::string& contents) {
    char path[] = "/tmp/postrix-socket-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    ::close(fd);
    std::ofstream(path) << contents;
    return path;
}

TEST(TcpSocket, NameFailuresTellAMissingNameFromAnUnansweredLookup) {
    // With no name server reachable the resolver cannot answer: worth another try later.
    const int unanswered = InIsolatedChild(CLONE_NEWNET, {}, [] {
        TcpSocket socket;
        const OpenResult result = socket.Open("nonexistent.invalid", 25, 5s);
        if (result.detail.rfind("cannot resolve host name nonexistent.invalid: ", 0) != 0) return 2;
        return result.status == OpenStatus::NameLookupFailed ? 0 : 1;
    });
    if (unanswered == 77) GTEST_SKIP() << "no network namespace allowed here";
    EXPECT_EQ(unanswered, 0);

    // With the hosts file as the only source, the same name certainly has no address.
    const std::string nsswitch = TempFileWith("hosts: files\n");
    const std::string hosts = TempFileWith("127.0.0.1 localhost\n");
    const int missing =
        InIsolatedChild(CLONE_NEWNET | CLONE_NEWNS, {{"/etc/nsswitch.conf", nsswitch}, {"/etc/hosts", hosts}}, [] {
            TcpSocket socket;
            return socket.Open("nonexistent.invalid", 25, 5s).status == OpenStatus::NameNotResolved ? 0 : 1;
        });
    ::unlink(nsswitch.c_str());
    ::unlink(hosts.c_str());
    if (missing == 77) GTEST_SKIP() << "no mount namespace allowed here";
    EXPECT_EQ(missing, 0);
}

// What one address of the test name does with a connection attempt.
enum class Listener { Accepts, Silent, Refuses };

struct RaceCase {
    const char* name;
    Listener v6;
    Listener v4;
    std::chrono::milliseconds timeout;
    OpenStatus status;
    std::chrono::milliseconds atLeast;  // how long Open must take
    std::chrono::milliseconds below;    // and less than this
    const char* detail;                 // "%d" stands for the port; empty: not checked
};

// Brings up the loopback device of a new network namespace (it starts down).
bool LoopbackUp() {
    FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!control.Valid() || ::ioctl(control.Get(), SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(control.Get(), SIOCSIFFLAGS, &request) == 0;
}

// Makes `listener` (already bound) behave as `kind` says. A listener with no room in its queue drops
// further handshakes unanswered, as a black-holed route does; a bound socket that does not listen refuses.
bool Prepare(const FileDescriptor& listener, Listener kind, const char* literal, int port,
             std::vector<TcpSocket>& fillers) {
    if (kind == Listener::Refuses) return true;
    if (::listen(listener.Get(), kind == Listener::Silent ? 0 : 16) != 0) return false;
    if (kind == Listener::Accepts) return true;
    for (auto& filler : fillers) {
        if (filler.Open(literal, port, 300ms).status != OpenStatus::Connected) return true;
    }
    return false;  // this system completes every handshake at once
}

const RaceCase* currentRace = nullptr;

// In a network namespace of its own: the test name has an IPv4 and an IPv6 address on loopback, each
// behaving as the row says. The hosts file lists IPv4 first, so the order seen is the client's own.
int RunRace() {
    const RaceCase& row = *currentRace;
    if (!LoopbackUp()) return 77;
    FileDescriptor v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FileDescriptor v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address4;
    if (::bind(v4.Get(), reinterpret_cast<sockaddr*>(&address4), length) != 0 ||
        ::getsockname(v4.Get(), reinterpret_cast<sockaddr*>(&address4), &length) != 0) {
        return 77;
    }
    const int port = ntohs(address4.sin_port);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = address4.sin_port;
    int on = 1;
    ::setsockopt(v6.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(v6.Get(), reinterpret_cast<sockaddr*>(&address6), sizeof address6) != 0) return 77;
    std::vector<TcpSocket> fillers4(4);
    std::vector<TcpSocket> fillers6(4);
    if (!Prepare(v4, row.v4, "127.0.0.1", port, fillers4) || !Prepare(v6, row.v6, "::1", port, fillers6)) return 77;

    TcpSocket socket;
    const auto start = std::chrono::steady_clock::now();
    const OpenResult result = socket.Open("twofold.test", port, row.timeout);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::string detail = row.detail;
    if (const auto at = detail.find("%d"); at != std::string::npos) detail.replace(at, 2, std::to_string(port));
    const bool asExpected = result.status == row.status && took >= row.atLeast && took < row.below &&
                            (detail.empty() || result.detail == detail);
    if (!asExpected) {
        std::fprintf(stderr, "%s: status %d after %lld ms: %s\n", row.name, static_cast<int>(result.status),
                     static_cast<long long>(took.count()), result.detail.c_str());
    }
    return asExpected ? 0 : 1;
}

// RFC 8305: IPv6 first, the next attempt 250 ms later or as soon as the one before has failed, the first
// connection wins, the whole race bounded by the time-out. Before, an address that never answered held
// the next one back for a share of the time-out (5 s of these 10 s).
TEST(TcpSocket, RacesTheAddressesOfANameAsHappyEyeballsSays) {
    static const RaceCase cases[] = {
        {"IPv6 silent: IPv4 after the pacing delay", Listener::Silent, Listener::Accepts, 10s, OpenStatus::Connected,
         240ms, 2s, ""},
        {"IPv6 refused: IPv4 at once", Listener::Refuses, Listener::Accepts, 10s, OpenStatus::Connected, 0ms, 240ms,
         ""},
        {"IPv6 answers: no wait for the silent IPv4", Listener::Accepts, Listener::Silent, 10s, OpenStatus::Connected,
         0ms, 240ms, ""},
        {"both silent: the time-out ends the race", Listener::Silent, Listener::Silent, 700ms, OpenStatus::TimedOut,
         690ms, 3s, "connect to twofold.test port %d: no connection within 700 ms"},
        {"both refused: the last failure is told", Listener::Refuses, Listener::Refuses, 10s, OpenStatus::ConnectFailed,
         0ms, 2s, "connect to twofold.test [127.0.0.1] port %d: Connection refused"},
    };
    const std::string nsswitch = TempFileWith("hosts: files\n");
    const std::string hosts = TempFileWith("127.0.0.1 twofold.test\n::1 twofold.test\n");
    for (const RaceCase& row : cases) {
        currentRace = &row;
        const int result = InIsolatedChild(CLONE_NEWNET | CLONE_NEWNS,
                                           {{"/etc/nsswitch.conf", nsswitch}, {"/etc/hosts", hosts}}, RunRace);
        if (result == 77) {
            ::unlink(nsswitch.c_str());
            ::unlink(hosts.c_str());
            GTEST_SKIP() << "no private network namespace with IPv6 loopback here";
        }
        EXPECT_EQ(result, 0) << row.name;
    }
    ::unlink(nsswitch.c_str());
    ::unlink(hosts.c_str());
}

// A name with an IPv6 and an IPv4 address, where only the IPv4 one is listened on: the connection must
// still be made. The name is given to the resolver through a private /etc/hosts in a mount namespace of a
// child process.
TEST(TcpSocket, TriesEveryAddressOfANameInOrder) {
    FakeSmtpServer server;  // IPv4 only; its queue completes the handshake without the thread running
    ASSERT_TRUE(server.Listening());
    const int port = server.Port();
    char hostsPath[] = "/tmp/postrix-hosts-XXXXXX";
    const int hostsFd = ::mkstemp(hostsPath);
    ASSERT_GE(hostsFd, 0);
    ::close(hostsFd);
    std::ofstream(hostsPath) << "::1 twofold.test\n127.0.0.1 twofold.test\n";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount(hostsPath, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo("twofold.test", nullptr, &hints, &list) != 0) ::_exit(77);
        // Only meaningful when the address that is not listened on comes first.
        const bool v6First = list->ai_family == AF_INET6 && list->ai_next != nullptr;
        ::freeaddrinfo(list);
        if (!v6First) ::_exit(77);
        TcpSocket socket;
        OpenResult result = socket.Open("twofold.test", port, 5s);
        if (result.status != OpenStatus::Connected) std::fprintf(stderr, "child: %s\n", result.detail.c_str());
        ::_exit(result.status == OpenStatus::Connected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(hostsPath);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot give the resolver a private hosts file here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TcpSocket, CancelBeforeAnyCallMakesTheNextOneReturn) {
    FakeSmtpServer server;
    server.Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), 5s).status, OpenStatus::Connected);
    socket.Cancel();
    std::vector<char> buffer(16);
    EXPECT_EQ(socket.ReadSome(buffer, 60s).status, IoStatus::Cancelled);
    EXPECT_TRUE(server.WaitForClientClose());
    // The cancel holds, for an Open too (it may have been meant for just that), until it is reset.
    FakeSmtpServer second;
    second.Send("x").Silent();
    second.Start();
    EXPECT_EQ(socket.Open("127.0.0.1", second.Port(), 5s).status, OpenStatus::Cancelled);
    EXPECT_FALSE(second.Accepted());
    socket.ResetCancel();
    ASSERT_EQ(socket.Open("127.0.0.1", second.Port(), 5s).status, OpenStatus::Connected);
    EXPECT_EQ(socket.ReadSome(buffer, 5s).status, IoStatus::Ok);
}

// Waits at their edges: the longest time-out the type holds must not overflow the deadline (the sanitizer
// build stops on that), and a zero one still takes what is there already.
TEST(TcpSocket, ZeroAndHugeTimeOuts) {
    FakeSmtpServer server;
    server.Send("hello").AwaitLine().Send("again").Silent();
    server.Start();
    TcpSocket socket;
    ASSERT_EQ(socket.Open("127.0.0.1", server.Port(), std::chrono::milliseconds::max()).status, OpenStatus::Connected);
    std::vector<char> buffer(16);
    const IoResult first = socket.ReadSome(buffer, std::chrono::milliseconds::max());
    ASSERT_EQ(first.status, IoStatus::Ok);
    EXPECT_EQ(std::string(buffer.data(), first.bytes), "hello");
    EXPECT_EQ(socket.ReadSome(buffer, 0ms).status, IoStatus::TimedOut);
    EXPECT_EQ(socket.WriteAll("line\r\n", std::chrono::milliseconds::max()).status, IoStatus::Ok);
    const IoResult second = socket.ReadSome(buffer, std::chrono::milliseconds::max());
    ASSERT_EQ(second.status, IoStatus::Ok);
    EXPECT_EQ(std::string(buffer.data(), second.bytes), "again");
    // On loopback the handshake is done by the time connect() returns to look at it.
    TcpSocket quick;
    EXPECT_EQ(quick.Open("127.0.0.1", server.Port(), 0ms).status, OpenStatus::Connected);
    EXPECT_EQ(socket.WriteAll("x", 0ms).status, IoStatus::Ok);
}

}  // namespace
}  // namespace postrix
