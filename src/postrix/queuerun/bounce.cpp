/*
 * Builds a failure notice as one CR LF string, a multipart/report with three parts: a plain-text
 * explanation, a message/delivery-status part with one block per recipient, and the original
 * header. Both recipient loops skip Delivered recipients. A Failed recipient's status comes from
 * its last reply, and one still waiting gets 5.4.7. OneLine cleans every piece of server or
 * envelope text that goes into a line.
 */
#include "postrix/queuerun/bounce.h"

#include "postrix/sys/clock.h"

namespace postrix {

namespace {

// A reply's text on one line: the report's fields allow no line break inside a value.
std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Controls and DEL become spaces, and bytes from 0x80 up become '?', so the text fits the
        // us-ascii charset the plain part declares.
        line += (byte < 0x20 || byte == 0x7f) ? ' ' : (byte >= 0x80 ? '?' : c);
    }
    return line;
}

// The RFC 3463 status of a permanent refusal: its enhanced code when it has one, else the class alone.
std::string StatusOf(std::string_view reply) {
    const std::size_t blank = reply.find(' ');
    // For "550 5.1.1 User unknown" the blank is at 3 and the word runs from 4 to the next space,
    // giving "5.1.1". For "550 Mailbox full" the word "Mailbox" fails the test and the result is
    // "5.0.0". When there is no later space or LF, substr takes the rest of the reply.
    if (blank != std::string_view::npos && reply.size() > blank + 5) {
        const std::string_view word = reply.substr(blank + 1, reply.find_first_of(" \n", blank + 1) - blank - 1);
        if (word.size() >= 5 && word[0] == '5' && word[1] == '.') return std::string(word);
    }
    return "5.0.0";
}

}  // namespace

std::string DeliveryStatusNotification(const QueueEnvelope& envelope, std::string_view reason,
                                       std::string_view originalHeader, const BounceFacts& facts) {
    // The one date serves as both the Date header and every recipient's Last-Attempt-Date.
    const std::string date = FormatRfc5322Date(facts.now);
    std::string text;
    text += "From: " + facts.from + "\r\n";
    text += "To: <" + envelope.sender + ">\r\n";
    text += "Subject: Undelivered Mail Returned to Sender\r\n";
    text += "Date: " + date + "\r\n";
    text += "Message-ID: " + facts.messageId + "\r\n";
    text += "Auto-Submitted: auto-replied\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: multipart/report; report-type=delivery-status;\r\n\tboundary=\"" + facts.boundary + "\"\r\n";
    text += "\r\n";
    text += "This is a MIME-encapsulated message.\r\n\r\n";

    text += "--" + facts.boundary + "\r\n";
    text += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    text += "Your message " + OneLine(envelope.messageId) + " could not be delivered to every recipient:\r\n";
    text += OneLine(reason) + ".\r\n\r\n";
    for (const QueuedRecipient& recipient : envelope.recipients) {
        if (recipient.state == RecipientState::Delivered) continue;
        text += "<" + OneLine(recipient.address) + ">: " +
                (recipient.lastReply.empty() ? std::string("no reply") : OneLine(recipient.lastReply)) + "\r\n";
    }
    text += "\r\n";

    text += "--" + facts.boundary + "\r\n";
    text += "Content-Type: message/delivery-status\r\n\r\n";
    text += "Reporting-MTA: dns; " + facts.reportingHost + "\r\n";
    text += "Arrival-Date: " + FormatRfc5322Date(static_cast<std::time_t>(envelope.created)) + "\r\n";
    for (const QueuedRecipient& recipient : envelope.recipients) {
        if (recipient.state == RecipientState::Delivered) continue;
        const bool permanent = recipient.state == RecipientState::Failed;
        text += "\r\n";
        text += "Final-Recipient: rfc822; " + OneLine(recipient.address) + "\r\n";
        text += "Action: failed\r\n";
        // A recipient still waiting failed by the queue's lifetime: "delivery time expired" (RFC 3463 5.4.7).
        text += "Status: " + (permanent ? StatusOf(recipient.lastReply) : std::string("5.4.7")) + "\r\n";
        if (!recipient.lastReply.empty()) text += "Diagnostic-Code: smtp; " + OneLine(recipient.lastReply) + "\r\n";
        text += "Last-Attempt-Date: " + date + "\r\n";
    }
    text += "\r\n";

    text += "--" + facts.boundary + "\r\n";
    text += "Content-Type: text/rfc822-headers\r\n\r\n";
    text += originalHeader;
    // Makes sure the header part ends with a line end before the blank line and the closing
    // boundary. An empty header adds nothing.
    if (!originalHeader.empty() && !originalHeader.ends_with("\r\n")) text += "\r\n";
    text += "\r\n--" + facts.boundary + "--\r\n";
    return text;
}

}  // namespace postrix
