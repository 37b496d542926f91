// Composes one MIME message through the library, as a program other than postrix would, and sends it (or
// prints it), for the end-to-end tests of what a message holds: names, display names, texts, wrapping.
//
// Usage: sendmessage [option]... <host> <port>
//   --from TEXT              the sender, "address" or "display name <address>"
//   --to ADDRESS NAME        a To recipient and its display name ("" for none); may be repeated
//   --cc ADDRESS NAME        a Cc recipient; may be repeated
//   --subject TEXT
//   --text TEXT | --text-file PATH   the message text (the file's bytes as they are)
//   --wrap N                 the message's line width (0: no wrapping); default 80
//   --attach PATH            a file to attach; may be repeated
//   --starttls CAFILE        STARTTLS, verifying the server with the certificates in CAFILE
//   --print                  write the composed message (header and body) to standard output instead
// Exit status: 0 sent (and "Message sent." on standard output) or printed; 1 not sent, with the client's
// error on standard error; 2 a usage error; 3 an attachment refused, with the library's reason.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"

namespace {

int Usage(const char* why) {
    std::fprintf(stderr, "sendmessage: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    postrix::MimeMessage message;
    message.SetLineWidth(80);
    std::vector<std::string> attachments;
    std::string caFile;
    bool print = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const int left = argc - i - 1;
        if (option == "--from" && left >= 1) {
            message.sender = argv[++i];
        } else if ((option == "--to" || option == "--cc") && left >= 2) {
            const auto kind = option == "--to" ? postrix::RecipientKind::To : postrix::RecipientKind::Cc;
            message.AppendRecipient(argv[i + 1], argv[i + 2], kind);
            i += 2;
        } else if (option == "--subject" && left >= 1) {
            message.subject = argv[++i];
        } else if (option == "--text" && left >= 1) {
            message.bodyText = argv[++i];
        } else if (option == "--text-file" && left >= 1) {
            std::ifstream file(argv[++i], std::ios::binary);
            if (!file) return Usage("cannot read the text file");
            message.bodyText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } else if (option == "--wrap" && left >= 1) {
            message.SetLineWidth(std::atoi(argv[++i]));
        } else if (option == "--attach" && left >= 1) {
            attachments.emplace_back(argv[++i]);
        } else if (option == "--starttls" && left >= 1) {
            caFile = argv[++i];
        } else if (option == "--print") {
            print = true;
        } else if (!option.starts_with("--")) {
            positional.emplace_back(option);
        } else {
            return Usage("unknown option or missing value");
        }
    }
    for (const std::string& path : attachments) {
        if (!message.AddPart(path, postrix::ApplicationOctetStream, "", 0, true)) {
            std::fprintf(stderr, "sendmessage: %s\n", message.GetPartError().c_str());
            return 3;
        }
    }
    if (print) {
        message.Compose();
        std::fwrite(message.headerText.data(), 1, message.headerText.size(), stdout);
        std::fwrite(message.bodyText.data(), 1, message.bodyText.size(), stdout);
        return 0;
    }
    if (positional.size() != 2) return Usage("host and port expected");

    postrix::SmtpClient client(positional[0], std::atoi(positional[1].c_str()));
    if (!caFile.empty()) client.SetTls(postrix::TlsMode::StartTls, postrix::TlsSettings{caFile, {}, {}, {}});
    const bool sent = client.Connect() && client.SendMessage(&message);
    const std::string error = client.GetLastErrorText();
    const std::string detail = client.GetLastFailureDetail();
    client.Disconnect();
    if (!sent) {
        std::fprintf(stderr, "not sent: %s (%s)\n", error.c_str(), detail.c_str());
        return 1;
    }
    std::puts("Message sent.");
    return 0;
}
