#include "postrix/cli/messagecheck.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "postrix/codec/utf8.h"
#include "postrix/mail/attachmentname.h"
#include "postrix/mail/mailbox.h"
#include "postrix/sys/inputfile.h"

namespace postrix {

namespace {

bool DeclaresUtf8(const std::string& charset) {
    return ::strcasecmp(charset.c_str(), "utf-8") == 0 || ::strcasecmp(charset.c_str(), "utf8") == 0;
}

// The number (from 1) of the first line of `text` that is not valid UTF-8, or 0 when all of it is. No UTF-8
// sequence holds an LF byte, so the text is valid exactly when each of its lines is.
std::size_t FirstBadLine(std::string_view text) {
    std::size_t line = 1;
    for (std::size_t start = 0;; ++line) {
        const std::size_t end = text.find('\n', start);
        if (!IsValidUtf8(text.substr(start, end == std::string_view::npos ? end : end - start))) return line;
        if (end == std::string_view::npos) return 0;
        start = end + 1;
    }
}

// How many LF bytes `text` holds.
std::size_t LineFeeds(std::string_view text) {
    std::size_t count = 0;
    for (const char *at = text.data(), *end = at + text.size();; ++count) {
        at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (at == nullptr) return count;
        ++at;
    }
}

// FirstBadLine of the text in the file at `path`, read a block at a time: whole lines are checked as they
// complete, so memory holds one block and the longest line. 0 also when the file cannot be read, which the
// message's own reading reports.
std::size_t FirstBadLineOfFile(const std::string& path) {
    std::optional<InputFile> file = InputFile::Open(path);
    if (!file) return 0;
    std::string held;
    std::string block(64 * 1024, '\0');
    std::size_t linesBefore = 0;
    for (;;) {
        const std::ptrdiff_t got = file->Read(block.data(), block.size());
        if (got <= 0) break;
        held.append(block.data(), static_cast<std::size_t>(got));
        const std::size_t lastLf = held.rfind('\n');
        if (lastLf == std::string::npos) continue;
        const std::string_view whole = std::string_view(held).substr(0, lastLf);
        // Checked whole, and line by line only to name the line that is not.
        if (!IsValidUtf8(whole)) return linesBefore + FirstBadLine(whole);
        linesBefore += LineFeeds(whole) + 1;
        held.erase(0, lastLf + 1);
    }
    const std::size_t line = FirstBadLine(held);
    return line == 0 ? 0 : linesBefore + line;
}

}  // namespace

std::string MessageProblem(const RunSettings& settings, const std::string& path) {
    for (const std::string& attachment : settings.attachments) {
        std::string why = AttachmentNameProblem(AttachmentFileName(attachment));
        if (!why.empty()) return "cannot attach " + attachment + ": " + why;
    }
    if (!DeclaresUtf8(settings.charset)) return {};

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
        // A text read while it is sent is checked in its file.
        const bool inFile = &text == &texts.front() && settings.streamTextFile;
        if (const std::size_t line = inFile ? FirstBadLineOfFile(*settings.textFile) : FirstBadLine(text.value);
            line != 0) {
            return text.what + " is not valid UTF-8 (line " + std::to_string(line) + "), but \"charset\" is " +
                   settings.charset + (settings.charset == "utf-8" ? " (the default)" : "") + "; set \"charset\" in " +
                   path + " to the charset it is written in, such as iso-8859-1";
        }
    }
    return {};
}

}  // namespace postrix
