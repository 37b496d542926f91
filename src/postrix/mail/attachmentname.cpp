/*
 * Takes the attached name from a path, checks such a name, and makes a printable ASCII form of it.
 * AttachmentNameProblem scans for control bytes before it checks UTF-8. A name that fails both
 * checks is therefore reported as holding a control character. Problem texts quote the name
 * through Shown.
 */
#include "postrix/mail/attachmentname.h"

#include <algorithm>
#include <cctype>

#include "postrix/codec/utf8.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/hexdigits.h"
#include "postrix/text/terminaltext.h"

namespace postrix {
namespace {

constexpr std::size_t kPartLengthLimit = 255;
constexpr std::size_t kShownNameLength = 200;

std::string Shown(std::string_view name) { return "\"" + TerminalLine(name, kShownNameLength, "?") + "\""; }

}  // namespace

std::string AttachmentFileName(std::string_view path) {
    std::string_view name = path;
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) {
        name.remove_prefix(separator + 1);
    } else if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        // Only when there is no separator: "C:report.pdf" keeps "report.pdf".
        name.remove_prefix(2);
    }
    const std::size_t dot = name.rfind('.');
    std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    // The extension keeps its dot and each part is cut on its own, so a 300-byte base with ".pdf"
    // gives 255 + 4 = 259 bytes.
    base = base.substr(0, std::min(base.size(), kPartLengthLimit));
    extension = extension.substr(0, std::min(extension.size(), kPartLengthLimit));
    return std::string(base) + std::string(extension);
}

std::string AttachmentNameProblem(std::string_view name) {
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        // C1 controls are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        const bool c1 = byte == 0xC2 && at + 1 < name.size() && static_cast<unsigned char>(name[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[at + 1]) <= 0x9F;
        if (IsControlCharacter(name[at]) || c1) {
            std::string code = "0x";
            // For a C1 control the second byte is shown: 0xC2 0x85 is reported as 0x85, its code
            // point.
            AppendHex(code, c1 ? static_cast<unsigned char>(name[at + 1]) : byte, HexLetters::Upper);
            return "the attachment name " + Shown(name) + " holds a control character (" + code + ")";
        }
    }
    if (!IsValidUtf8(name)) return "the attachment name " + Shown(name) + " is not valid UTF-8";
    return {};
}

std::string AsciiFallbackName(std::string_view name, std::size_t maxLength) {
    std::string ascii;
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        std::size_t length = 1;
        // A lead byte of 0xC0 or above takes up to three continuation bytes with it, so 0xC3 0xA9
        // yields one '_'. A stray continuation byte stays alone and yields its own '_'.
        while (byte >= 0xC0 && length < 4 && at + length < name.size() &&
               (static_cast<unsigned char>(name[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
        const bool plain = byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
        ascii += plain ? static_cast<char>(byte) : '_';
        at += length;
    }
    if (ascii.size() <= maxLength) return ascii;
    // With maxLength 10, "longname.txt" has an extension of 4 (at most 5), so it gives "longna"
    // plus ".txt".
    const std::size_t dot = ascii.rfind('.');
    const std::size_t extension = dot == std::string::npos ? 0 : ascii.size() - dot;
    if (extension > 0 && extension <= maxLength / 2) {
        return ascii.substr(0, maxLength - extension) + ascii.substr(dot);
    }
    return ascii.substr(0, maxLength);
}

}  // namespace postrix
