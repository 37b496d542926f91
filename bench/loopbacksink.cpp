#include "loopbacksink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

LoopbackSink::LoopbackSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // Any failure in socket setup ends the whole process, so a benchmark never runs against a sink
    // that is not listening.
    if (listener_ < 0 || ::bind(listener_, generic, length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, generic, &length) != 0) {
        std::perror("sink");
        std::exit(1);
    }
    // sin_port was zero when bound, so the kernel picked the port; getsockname wrote it back into
    // address.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackSink::~LoopbackSink() {
    thread_.join();
    ::close(listener_);
}

void LoopbackSink::Serve() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string replies;
    const auto flush = [client, &replies] {
        if (!replies.empty()) (void)!::write(client, replies.data(), replies.size());
        replies.clear();
    };
    replies = "220 sink ready\r\n";
    flush();
    std::vector<char> buffer(64 * 1024);
    std::string lines;  // command bytes not yet answered
    bool inData = false;
    bool quit = false;
    std::string tail;  // the last bytes of the data so far, to find the end marker across reads
    while (!quit) {
        const ssize_t count = ::read(client, buffer.data(), buffer.size());
        if (count <= 0) break;
        std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
        while (!bytes.empty() && !quit) {
            if (inData) {
                // Prepending up to 4 bytes of earlier data finds a marker split across reads. For
                // example, with tail "\r\n.\r" and a read starting "\n", end is 0 and taken is
                // 0+5-4 = 1.
                const std::string window = tail + std::string(bytes);
                const std::size_t end = window.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    const std::size_t taken = window.size() - tail.size();
                    dataBytes_ += taken;
                    tail = window.substr(window.size() - std::min<std::size_t>(4, window.size()));
                    bytes.remove_prefix(taken);
                    continue;
                }
                // Subtracting tail.size() counts only this read's bytes, because the tail bytes
                // were counted before.
                const std::size_t taken = end + 5 - tail.size();
                dataBytes_ += taken;
                bytes.remove_prefix(taken);
                inData = false;
                replies += "250 accepted\r\n";
                continue;
            }
            // A command without its newline stays in lines and is finished by the next read.
            const std::size_t newline = bytes.find('\n');
            lines.append(bytes.substr(0, newline == std::string_view::npos ? bytes.size() : newline + 1));
            if (newline == std::string_view::npos) break;
            bytes.remove_prefix(newline + 1);
            if (lines.rfind("DATA", 0) == 0) {
                replies += "354 go ahead\r\n";
                inData = true;
                // This seeded tail is never counted, since taken subtracts its size.
                tail = "\r\n";  // the data may end at once with ".\r\n"
            } else if (lines.rfind("QUIT", 0) == 0) {
                replies += "221 bye\r\n";
                quit = true;
            } else if (lines.rfind("EHLO", 0) == 0) {
                replies += "250-sink\r\n250-PIPELINING\r\n250 SIZE\r\n";
            } else {
                replies += "250 ok\r\n";
            }
            lines.clear();
        }
        // Answers leave once the client has nothing more in flight: every reply of a pipelined group in
        // one write, as a real server answers.
        flush();
    }
    flush();
    ::close(client);
}

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // strtol skips the blanks after the 6-character label. The result is -1 when no VmHWM line
        // exists.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// On Linux, writing 5 to clear_refs resets the VmHWM peak to the current resident size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
