/*
 * Checks the run's message before anything is sent and returns the first problem as one line, or
 * empty. Attachment names are checked first, whatever the charset. Only when the charset declares
 * UTF-8 are the texts gathered, each with a label naming where it came from, and scanned in order
 * for a line that is not UTF-8.
 */
#include "postrix/delivery/messagecheck.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "postrix/codec/utf8lines.h"
#include "postrix/mail/attachmentname.h"
#include "postrix/mail/mailbox.h"

namespace postrix {

namespace {

// strcasecmp ignores ASCII letter case, so "UTF-8" and "Utf8" both count; any other name skips the
// text checks.
bool DeclaresUtf8(const std::string& charset) {
    return ::strcasecmp(charset.c_str(), "utf-8") == 0 || ::strcasecmp(charset.c_str(), "utf8") == 0;
}

}  // namespace

std::string MessageProblem(const RunSettings& settings, const std::string& path) {
    for (const std::string& attachment : settings.attachments) {
        std::string why = AttachmentNameProblem(AttachmentFileName(attachment));
        if (!why.empty()) return "cannot attach " + attachment + ": " + why;
    }
    if (!DeclaresUtf8(settings.charset)) return {};

    // The value is a view into settings or into senderName, so both must outlive the loop below.
    struct Text {
        std::string what;
        std::string_view value;
    };
    const std::string senderName = ParseMailbox(settings.senderAddress).displayName;
    std::vector<Text> texts;
    texts.push_back({settings.textFile
                         ? "the message text from " +
                               (*settings.textFile == "-" ? std::string("standard input") : *settings.textFile)
                         : "the message text in " + path,
                     settings.messageText});
    texts.push_back({"\"subject\" in " + path, settings.subjectText});
    // Display names are written as encoded words labelled with the charset too; addresses are checked
    // elsewhere, as addresses.
    texts.push_back({"the display name of \"from\" in " + path, senderName});
    for (const Recipient& recipient : settings.ccRecipients) {
        texts.push_back({"the display name of Cc recipient <" + recipient.address + ">", recipient.displayName});
    }
    for (const Text& text : texts) {
        // A text read while it is sent was checked in its file as it was read for its size.
        const bool inFile = &text == &texts.front() && settings.streamTextFile;
        if (const std::size_t line = inFile ? settings.textFileNonUtf8Line : FirstNonUtf8Line(text.value); line != 0) {
            // "(the default)" is added only for the exact spelling "utf-8".
            return text.what + " is not valid UTF-8 (line " + std::to_string(line) + "), but \"charset\" is " +
                   settings.charset + (settings.charset == "utf-8" ? " (the default)" : "") + "; set \"charset\" in " +
                   path + " to the charset it is written in, such as iso-8859-1";
        }
    }
    return {};
}

}  // namespace postrix
