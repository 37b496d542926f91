// Sends one message with an attachment through the installed library, as the README shows it.
//   consumer <server> <port> <attachment>
// Exits 0 when the server accepted the message; otherwise prints the client's error and exits 1.
#include <postrix/mail/mimemessage.h>
#include <postrix/smtp/client.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: consumer <server> <port> <attachment>\n", stderr);
        return 2;
    }
    postrix::MimeMessage message;
    message.sender = "consumer@example.com";
    message.subject = "From the installed library";
    message.bodyText = "Built with find_package(postrix).";
    message.AppendRecipientList("Ops <ops@example.com>;bob@example.org", postrix::RecipientKind::To);
    message.AddPart(argv[3], postrix::ApplicationOctetStream, "", 0, true);

    postrix::SmtpClient client(argv[1], std::atoi(argv[2]));
    const bool sent = client.Connect() && client.SendMessage(&message);
    client.Disconnect();
    if (!sent) std::fprintf(stderr, "consumer: %s\n", client.GetLastErrorText().c_str());
    return sent ? 0 : 1;
}
