/*
 * Copies one run's settings into a MimeMessage: its text either streams from the text file or is
 * moved out of memory, then its recipients, header fields and attachments are added.
 */
#include "postrix/delivery/runmessage.h"

#include <utility>

#include "postrix/commandline/wrapwidth.h"

namespace postrix {

void FillMessage(MimeMessage& message, RunSettings& settings) {
    message.SetLineWidth(WrapWidthFor(settings.wrapWidth, settings.textFile.has_value()));
    message.charset = settings.charset;
    message.sender = settings.senderAddress;
    message.subject = settings.subjectText;
    // Streaming names the file and its recorded facts instead of reading it here, so textFile must
    // hold a value whenever streamTextFile is set.
    if (settings.streamTextFile) {
        message.bodyTextFile = *settings.textFile;
        message.bodyTextFileFacts = settings.textFileFacts;
    } else {
        // After the move the settings keep an empty text, so a second call would give a message
        // without its text.
        message.bodyText = std::move(settings.messageText);
    }
    // The main recipient goes first, with no display name, before the --to recipients.
    message.AppendRecipient(settings.recipientAddress, "", RecipientKind::To);
    for (const Recipient& recipient : settings.toRecipients) {
        message.AppendRecipient(recipient.address, recipient.displayName, RecipientKind::To);
    }
    message.extraFields = settings.extraHeaders;
    for (const Recipient& recipient : settings.ccRecipients) {
        message.AppendRecipient(recipient.address, recipient.displayName, RecipientKind::Cc);
    }
    for (const Recipient& recipient : settings.bccRecipients) {
        message.AppendRecipient(recipient.address, recipient.displayName, RecipientKind::Bcc);
    }
    for (const std::string& path : settings.attachments) {
        message.AddPart(path, ApplicationOctetStream, "", 0, true);
    }
}

}  // namespace postrix
