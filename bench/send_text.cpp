// Composes a message whose text is a whole file and sends it, then prints the time and the peak memory
// of this process, as multiples of the text. bench/big_text.sh runs it beside curl.
//
//   send_text TEXTFILE                 send to a sink in this process (bench/loopbacksink.h)
//   send_text TEXTFILE PORT            send to a server on 127.0.0.1:PORT
//   send_text TEXTFILE --write OUT     write the composed message (header and body) to OUT, send nothing
//
// Reading the file is the library user's part: the text in `bodyText` is the one copy the user brings
// (read into memory advised for huge pages, as a program built on the library would). The report's time
// and memory are those of composing and sending.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "loopbacksink.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"
#include "postrix/sys/memoryadvice.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: send_text TEXTFILE [PORT | --write OUT]\n");
        return 64;
    }
    const bool writeOnly = argc > 3 && std::string(argv[2]) == "--write";
    const int port = argc > 2 && !writeOnly ? std::atoi(argv[2]) : 0;

    postrix::MimeMessage message;
    message.sender = "bench@example.org";
    message.subject = "big text";
    message.SetLineWidth(80);
    message.AppendRecipient("sink@example.org", "", postrix::RecipientKind::To);
    {
        std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
        if (!file) {
            std::perror(argv[1]);
            return 66;
        }
        const auto size = static_cast<std::size_t>(file.tellg());
        message.bodyText.reserve(size);
        postrix::PreferHugePages(message.bodyText.data(), message.bodyText.capacity());
        message.bodyText.resize(size);
        file.seekg(0);
        file.read(message.bodyText.data(), static_cast<std::streamsize>(message.bodyText.size()));
    }
    const double textMiB = static_cast<double>(message.bodyText.size()) / (1 << 20);

    if (writeOnly) {
        message.Compose();
        std::ofstream out(argv[3], std::ios::binary);
        out << message.headerText << message.bodyText;
        return out ? 0 : 1;
    }

    std::optional<bench::LoopbackSink> sink;
    if (port == 0) sink.emplace();
    const long startKiB = bench::PeakKiB();
    bench::ResetPeak();
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    {
        postrix::SmtpClient client("127.0.0.1", port != 0 ? port : sink->Port());
        sent = client.Connect() && client.SendMessage(&message);
        if (!sent) std::fprintf(stderr, "send_text: %s\n", client.GetLastFailureDetail().c_str());
        client.Disconnect();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKiB = bench::PeakKiB();
    std::printf(
        "compose + send of a %.1f MiB text: %s in %.3f s; peak RSS %.1f MiB = %.2f x the text "
        "(%.1f MiB before composing)\n",
        textMiB, sent ? "sent" : "FAILED", seconds, static_cast<double>(peakKiB) / 1024,
        static_cast<double>(peakKiB) / 1024 / textMiB, static_cast<double>(startKiB) / 1024);
    return sent ? 0 : 1;
}
