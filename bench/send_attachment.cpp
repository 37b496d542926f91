// Composes a message with a 64 MiB attachment and sends it to a local SMTP sink, then prints the time and
// the peak memory of this process. Run through bench/run.sh.
//
// The sink (bench/loopbacksink.h) throws the message data away as it arrives, so what the process holds is
// the client's doing: the attachment is read a block at a time while it is sent, never held whole.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "loopbacksink.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"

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

    bench::LoopbackSink sink;
    const long baselineKiB = bench::PeakKiB();
    bench::ResetPeak();
    const long startKiB = bench::PeakKiB();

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
        client.Disconnect();
        bodyBytes = sink.DataBytes();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKiB = bench::PeakKiB();
    std::filesystem::remove(path);

    const double bodyMiB = static_cast<double>(bodyBytes) / (1 << 20);
    const double addedMiB = static_cast<double>(peakKiB - startKiB) / 1024;
    std::printf("compose + send of a %zu MiB attachment: %s\n", size >> 20, sent ? "sent" : "FAILED");
    std::printf("  message data          %8.1f MiB\n", bodyMiB);
    std::printf("  time                  %8.2f s (%.0f MB/s of attachment)\n", seconds,
                static_cast<double>(size) / seconds / 1e6);
    std::printf("  peak RSS              %8.1f MiB (before: %.1f MiB, earlier peak %.1f MiB)\n",
                static_cast<double>(peakKiB) / 1024, static_cast<double>(startKiB) / 1024,
                static_cast<double>(baselineKiB) / 1024);
    std::printf("  peak added by sending %8.1f MiB = %.2f x the message data\n", addedMiB, addedMiB / bodyMiB);
    return sent ? 0 : 1;
}
