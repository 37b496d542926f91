// The TCP layer under the SMTP client: no SIGPIPE, bounded waits, failures reported by kind.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/socket.h"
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
int InIsolatedChild(int namespaces, const std::vector<std::pair<std::string, std::string>>& mounts,
                    int (*body)()) {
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
    const int missing = InIsolatedChild(CLONE_NEWNET | CLONE_NEWNS, {{"/etc/nsswitch.conf", nsswitch}, {"/etc/hosts", hosts}}, [] {
        TcpSocket socket;
        return socket.Open("nonexistent.invalid", 25, 5s).status == OpenStatus::NameNotResolved ? 0 : 1;
    });
    ::unlink(nsswitch.c_str());
    ::unlink(hosts.c_str());
    if (missing == 77) GTEST_SKIP() << "no mount namespace allowed here";
    EXPECT_EQ(missing, 0);
}

// The first address of a name never answers (a listener on ::1 with its queue full drops handshakes);
// the second, on 127.0.0.1, would: it must get its turn before the time runs out.
TEST(TcpSocket, AnAddressThatNeverAnswersLeavesTimeForTheNext) {
    FakeSmtpServer server;  // IPv4; its queue completes the handshake
    ASSERT_TRUE(server.Listening());
    static int port;
    port = server.Port();
    FileDescriptor listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    int on = 1;
    ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 0) != 0) {
        GTEST_SKIP() << "no IPv6 loopback, or its port is taken";
    }
    std::vector<TcpSocket> fillers(4);
    OpenResult filled;
    for (auto& filler : fillers) {
        filled = filler.Open("::1", port, 300ms);
        if (filled.status != OpenStatus::Connected) break;
    }
    if (filled.status == OpenStatus::Connected) GTEST_SKIP() << "this system completes every handshake at once";

    const std::string hosts = TempFileWith("::1 twofold.test\n127.0.0.1 twofold.test\n");
    const int result = InIsolatedChild(CLONE_NEWNS, {{"/etc/hosts", hosts}}, [] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo("twofold.test", nullptr, &hints, &list) != 0) return 77;
        const bool v6First = list->ai_family == AF_INET6 && list->ai_next != nullptr;
        ::freeaddrinfo(list);
        if (!v6First) return 77;
        TcpSocket socket;
        const OpenResult opened = socket.Open("twofold.test", port, 4s);
        if (opened.status != OpenStatus::Connected) std::fprintf(stderr, "child: %s\n", opened.detail.c_str());
        return opened.status == OpenStatus::Connected ? 0 : 1;
    });
    ::unlink(hosts.c_str());
    if (result == 77) GTEST_SKIP() << "cannot give the resolver a private hosts file here";
    EXPECT_EQ(result, 0);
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
    // A new Open starts afresh.
    FakeSmtpServer second;
    second.Send("x").Silent();
    second.Start();
    ASSERT_EQ(socket.Open("127.0.0.1", second.Port(), 5s).status, OpenStatus::Connected);
    EXPECT_EQ(socket.ReadSome(buffer, 5s).status, IoStatus::Ok);
}

}  // namespace
}  // namespace postrix
