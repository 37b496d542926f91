// One short message over STARTTLS to any number of recipients, the way a program using the library sends
// it: connect, send, end the session at once. bench/roundtrips.sh times it beside curl and msmtp.
//
//   send_starttls HOST PORT CA_FILE SENDER RECIPIENT...
#include <cstdio>
#include <cstdlib>
#include <string>

#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: send_starttls HOST PORT CA_FILE SENDER RECIPIENT...\n");
        return 64;
    }
    postrix::MimeMessage message;
    message.sender = argv[4];
    message.subject = "Nightly report";
    message.bodyText =
        "Hello from postrix. The nightly job finished without errors; the full report is on the "
        "usual share.";
    message.SetLineWidth(80);
    // The first recipient in To, the others in Bcc: a To line naming fifty people would be over the line
    // length servers take, and the envelope is the same either way.
    message.AppendRecipient(argv[5], "", postrix::RecipientKind::To);
    for (int i = 6; i < argc; ++i) message.AppendRecipient(argv[i], "", postrix::RecipientKind::Bcc);

    postrix::SmtpClient client(argv[1], std::atoi(argv[2]));
    postrix::TlsSettings tls;
    tls.caFile = argv[3];
    client.SetTls(postrix::TlsMode::StartTls, tls);
    bool sent = false;
    if (client.Connect()) {
        client.EndSessionAfterNextMessage();
        sent = client.SendMessage(&message);
        client.Disconnect();
    }
    if (!sent)
        std::fprintf(stderr, "send_starttls: %s: %s\n", client.GetLastErrorText().c_str(),
                     client.GetLastFailureDetail().c_str());
    return sent ? 0 : 1;
}
