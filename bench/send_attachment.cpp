// Composes a message with a 64 MiB attachment and sends it to a local SMTP sink, then prints the time and
// the peak memory of this process. Run through bench/run.sh.
//
// The sink, a thread of this process on a loopback port, answers every command with the expected code and
// throws the message data away as it arrives, so what the process holds is the client's doing: the
// composed body (one copy of the encoded file) and whatever sending adds to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helpers/mimemessage.h"
#include "helpers/smtp.h"

namespace {

// Peak resident memory of this process so far, in KiB (VmHWM).
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Resets the peak to the current resident size, so that what came before does not count.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (listener_ < 0 || ::bind(listener_, generic, length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, generic, &length) != 0) {
            std::perror("sink");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Sink() {
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    std::size_t DataBytes() const { return dataBytes_; }

private:
    // The client waits for each reply before it goes on, so a read never holds more than one step.
    void Serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const auto say = [client](std::string_view text) { (void)!::write(client, text.data(), text.size()); };
        say("220 sink ready\r\n");
        std::vector<char> buffer(64 * 1024);
        std::string line;
        bool inData = false;
        std::string tail;  // the last bytes of the data so far, to find the end marker across reads
        for (;;) {
            const ssize_t count = ::read(client, buffer.data(), buffer.size());
            if (count <= 0) break;
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(count));
            if (inData) {
                const std::string window = tail + std::string(bytes);
                const std::size_t end = window.find("\r\n.\r\n");
                if (end == std::string::npos) {
                    dataBytes_ += bytes.size();
                    tail = window.substr(window.size() - std::min<std::size_t>(4, window.size()));
                    continue;
                }
                dataBytes_ += end + 5 - tail.size();
                inData = false;
                say("250 accepted\r\n");
                continue;
            }
            line.append(bytes);
            if (!line.ends_with("\n")) continue;
            if (line.rfind("DATA", 0) == 0) {
                say("354 go ahead\r\n");
                inData = true;
                tail = "\r\n";  // the data may end at once with ".\r\n"
            } else if (line.rfind("QUIT", 0) == 0) {
                say("221 bye\r\n");
                break;
            } else {
                say("250 ok\r\n");
            }
            line.clear();
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::size_t dataBytes_ = 0;
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) << 20 : std::size_t{64} << 20;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("postrix-send-bench-" + std::to_string(::getpid()))).string();
    {
        // Written in small blocks so that making the file does not raise the peak.
        std::ofstream file(path, std::ios::binary);
        std::mt19937 random(3);
        std::vector<char> block(1 << 20);
        for (std::size_t written = 0; written < size; written += block.size()) {
            for (auto& c : block) c = static_cast<char>(random());
            file.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
        }
    }

    Sink sink;
    const long baselineKiB = PeakKiB();
    ResetPeak();
    const long startKiB = PeakKiB();

    const auto start = std::chrono::steady_clock::now();
    std::size_t bodyBytes = 0;
    bool sent = false;
    {
        postrix::MimeMessage message;
        message.sender = "bench@example.org";
        message.subject = "attachment";
        message.bodyText = "The attachment follows.";
        message.SetLineWidth(80);
        message.AppendRecipient("sink@example.org", "", postrix::RecipientKind::To);
        message.AddPart(path, postrix::ApplicationOctetStream, "", 0, true);
        postrix::SmtpClient client("127.0.0.1", sink.Port());
        sent = client.Connect() && client.SendMessage(&message);
        bodyBytes = message.bodyText.size();
        client.Disconnect();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKiB = PeakKiB();
    std::filesystem::remove(path);

    const double bodyMiB = static_cast<double>(bodyBytes) / (1 << 20);
    const double addedMiB = static_cast<double>(peakKiB - startKiB) / 1024;
    std::printf("compose + send of a %zu MiB attachment: %s\n", size >> 20, sent ? "sent" : "FAILED");
    std::printf("  encoded body          %8.1f MiB\n", bodyMiB);
    std::printf("  data bytes at sink    %8.1f MiB\n", static_cast<double>(sink.DataBytes()) / (1 << 20));
    std::printf("  time                  %8.2f s (%.0f MB/s of attachment)\n", seconds,
                static_cast<double>(size) / seconds / 1e6);
    std::printf("  peak RSS              %8.1f MiB (before: %.1f MiB, earlier peak %.1f MiB)\n",
                static_cast<double>(peakKiB) / 1024, static_cast<double>(startKiB) / 1024,
                static_cast<double>(baselineKiB) / 1024);
    std::printf("  peak added by sending %8.1f MiB = %.2f x the encoded body\n", addedMiB, addedMiB / bodyMiB);
    return sent ? 0 : 1;
}
