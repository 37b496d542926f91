// Sends one MIME message with a text part and file attachments, for the end-to-end tests.
//
// Usage: sendattachment <host> <port> <from> <to> <subject> <text> <file>...
// Exit status 0 when the server accepted the message; otherwise 1, with the client's error on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s <host> <port> <from> <to> <subject> <text> <file>...\n", argv[0]);
        return 2;
    }
    postrix::MimeMessage message;
    message.sender = argv[3];
    message.subject = argv[5];
    message.bodyText = argv[6];
    message.SetLineWidth(80);
    message.AppendRecipient(argv[4], "", postrix::RecipientKind::To);
    for (int i = 7; i < argc; ++i) message.AddPart(argv[i], postrix::ApplicationOctetStream, "", 0, true);

    postrix::SmtpClient client(argv[1], std::atoi(argv[2]));
    const bool sent = client.Connect() && client.SendMessage(&message);
    const std::string error = client.GetLastErrorText();
    client.Disconnect();
    if (!sent) {
        std::fprintf(stderr, "not sent: %s (%s)\n", error.c_str(), client.GetLastFailureDetail().c_str());
        return 1;
    }
    return 0;
}
