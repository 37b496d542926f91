#include "postrix/delivery/namedinput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "postrix/commandline/wrapwidth.h"
#include "postrix/config/settings.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/sys/inputfile.h"
#include "postrix/sys/textinput.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/lineends.h"

namespace postrix {

namespace {

// The system would read a shorter name than the one given.
bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

bool IsStreamableText(std::string_view path) {
    struct stat status {};
    return !path.empty() && !HoldsNul(path) && ::stat(std::string(path).c_str(), &status) == 0 &&
           S_ISREG(status.st_mode) && status.st_size > 0;
}

bool CheckTextFile(std::string_view path, std::size_t limit, int width, std::string& error,
                   std::size_t& firstNonUtf8Line, std::optional<TextFileFacts>& facts) {
    facts = ExamineTextFile(std::string(path), static_cast<std::uint32_t>(std::max(width, 0)), error,
                            MimeMessage::kDefaultBoundary, TextFileLimits{limit, true});
    if (!facts) return false;
    firstNonUtf8Line = static_cast<std::size_t>(facts->firstNonUtf8Line);
    return true;
}

bool CheckAttachable(std::string_view path, std::string& error) {
    // The same careful opening as the attachment's own reading: looked at before it is opened, so that
    // naming a FIFO neither waits for a writer nor releases one.
    return InputFile::Open(std::string(path), &error).has_value();
}

std::string ReadNamedInput(RunSettings& settings) {
    if (settings.textFile) {
        const std::string& path = *settings.textFile;
        std::string error;
        if (path != "-" && IsStreamableText(path)) {
            if (!CheckTextFile(path, kMaxTextInputSize, WrapWidthFor(settings.wrapWidth, true), error,
                               settings.textFileNonUtf8Line, settings.textFileFacts)) {
                return "cannot read the message text from " + path + ": " + error;
            }
            settings.streamTextFile = true;
            settings.messageText.clear();
        } else if (!ReadTextInput(path, kMaxTextInputSize, settings.messageText, error)) {
            return "cannot read the message text from " + (path == "-" ? std::string("standard input") : path) + ": " +
                   error;
        }
        // The message's lines end in CR LF, and the text part is wrapped by lines so ended: a file's LF
        // line ends would otherwise run its lines together into one long line to be wrapped.
        if (!settings.streamTextFile) settings.messageText = IntoCrLfLineEnds(std::move(settings.messageText));
    }
    for (const std::string& path : settings.attachments) {
        std::string error;
        if (!CheckAttachable(path, error)) return "cannot attach " + path + ": " + error;
        // The message keeps a part's path without blanks at either end; a name that has them would be
        // looked for under another name.
        if (!path.empty() && (IsWhiteSpace(path.front()) || IsWhiteSpace(path.back()))) {
            return "cannot attach " + path + ": a file name starting or ending with white space is not supported";
        }
    }
    return {};
}

}  // namespace postrix
