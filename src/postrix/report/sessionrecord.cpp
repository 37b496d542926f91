#include "postrix/report/sessionrecord.h"

#include "postrix/mail/wholemessage.h"
#include "postrix/smtp/data.h"

namespace postrix {

namespace {

// The kind of the recipient at `index` of the RCPT commands: they go To, then Cc, then Bcc
// (EnvelopeRecipients).
RecipientKind KindAt(const MailMessage& message, std::size_t index) {
    const auto to = static_cast<std::size_t>(message.RecipientCount(RecipientKind::To));
    const auto cc = static_cast<std::size_t>(message.RecipientCount(RecipientKind::Cc));
    return index < to ? RecipientKind::To : index < to + cc ? RecipientKind::Cc : RecipientKind::Bcc;
}

}  // namespace

SessionRecord RecordSession(const SmtpClient& client, const MailMessage* message, bool loginAsked, bool connected) {
    SessionRecord record;
    if (message != nullptr) {
        // A message given whole keeps a Message-ID of its own, which its header then holds.
        record.messageId = message->messageId;
        if (record.messageId.empty()) {
            const std::vector<std::string> ids = FieldValues(message->headerText, "Message-ID");
            if (!ids.empty()) record.messageId = ids.front();
        }
        // The size the client measured before MAIL; a session that ended before that measures it here, from
        // a body that may stream from files (bodyText then holds none of it).
        record.size = client.GetSessionFacts().dataSize;
        if (!record.size) {
            DataMeasure measure;
            if (const auto body = message->OpenBody(); MeasureData(message->headerText, *body, measure)) {
                record.size = measure.size;
            }
        }
        const std::vector<RecipientReply>& replies = client.GetRecipientReplies();
        for (std::size_t i = 0; i < replies.size(); ++i) record.recipients.push_back({KindAt(*message, i), replies[i]});
    }
    // The session may have ended since (closed, or failed after the handshake): the facts stay.
    if (!client.GetTlsInfo().protocol.empty()) record.tls = client.GetTlsInfo();
    record.facts = client.GetSessionFacts();
    record.extensions = client.GetExtensions();
    record.loginAsked = loginAsked;
    record.loginMechanism = client.GetAuthMechanism();
    record.loggedIn = loginAsked && connected;
    return record;
}

}  // namespace postrix
