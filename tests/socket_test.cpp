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

// Resolving an unknown name asks the configured name server, which may be anywhere: the test runs in a
// child process inside a network namespace of its own, where nothing can leave the machine.
TEST(TcpSocket, UnresolvableNameIsANameFailure) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0 && (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)) ::_exit(77);
        TcpSocket socket;
        OpenResult result = socket.Open("nonexistent.invalid", 25, 5s);
        ::_exit(result.status == OpenStatus::NameNotResolved &&
                        result.detail.rfind("cannot resolve host name nonexistent.invalid: ", 0) == 0
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
