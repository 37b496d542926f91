// The name a file is attached under: taken from its path, checked, and given an ASCII stand-in.
#include "postrix/mail/attachmentname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postrix {
namespace {

// AttachmentFileName keeps what follows the last slash or backslash, in any mix of the two, or
// what follows a drive colon when there is no separator, so "dir/" gives an empty name. The last
// two cases shorten a long name: a 300-character stem becomes 255 with ".txt" kept, and a
// 300-character extension is cut to 254 characters after the dot.
TEST(AttachmentName, TheLastComponentOfThePath) {
    struct Case {
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"C:\\docs\\report.pdf", "report.pdf"},
        {"/home/user/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"C:report.pdf", "report.pdf"},
        {"dir\\sub/mixed\\last.txt", "last.txt"},
        {"dir/a.b.c", "a.b.c"},
        {"dir/no-extension", "no-extension"},
        {"dir/.profile", ".profile"},
        {"dir/", ""},
        {"dir/name with blanks.txt", "name with blanks.txt"},
        {"dir/" + std::string(300, 'n') + ".txt", std::string(255, 'n') + ".txt"},
        {"dir/x." + std::string(300, 'e'), "x." + std::string(254, 'e')},
    };
    for (const auto& c : cases) EXPECT_EQ(AttachmentFileName(c.path), c.name) << c.path;
}

// An accepted name gives empty text, and that includes the empty name. A refusal quotes the name
// with each control or undecodable byte shown as "?", and names the first control in hex. CR and
// LF both show as "?" but only 0x0D is named. U+009B is two bytes in UTF-8, counts as a control
// and shows as one "?".
TEST(AttachmentName, ControlCharactersAndBrokenUtf8AreRefusedWithAReason) {
    struct Case {
        std::string name;
        std::string problem;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"report.pdf", ""},
        {"my \"report\"; 2026.txt", ""},
        {"\xC3\x9C"
         "bersicht.txt",
         ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", ""},
        {"", ""},
        {"a\r\nContent-Type: text/html.txt",
         "the attachment name \"a??Content-Type: text/html.txt\" holds a control character (0x0D)"},
        {"tab\there", "the attachment name \"tab?here\" holds a control character (0x09)"},
        {std::string("nul\0", 4), "the attachment name \"nul?\" holds a control character (0x00)"},
        {"del\x7F", "the attachment name \"del?\" holds a control character (0x7F)"},
        // The 8-bit CSI of a terminal, as UTF-8: a C1 control.
        {"csi\xC2\x9B"
         "2J",
         "the attachment name \"csi?2J\" holds a control character (0x9B)"},
        {"caf\xE9.txt", "the attachment name \"caf?.txt\" is not valid UTF-8"},
    };
    for (const Case& c : cases) EXPECT_EQ(AttachmentNameProblem(c.name), c.problem) << c.name;
}

// Each non-ASCII character becomes one "_", however many bytes it has. So does each control,
// double quote and backslash. A cut to maxLength keeps a short extension (16 'n' plus ".txt" makes
// 20) but shortens a long one.
TEST(AttachmentName, AsciiStandInForOlderReaders) {
    struct Case {
        std::string name;
        std::size_t maxLength;
        std::string fallback;
    };
    const std::vector<Case> cases = {
        {"report.pdf", 69, "report.pdf"},
        {"\xC3\x9C"
         "bersicht \xC3\xA4\xC3\xB6\xC3\xBC.txt",
         69, "_bersicht ___.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x93\xA7.pdf", 69, "___.pdf"},
        {"a\"b\\c.txt", 69, "a_b_c.txt"},
        {"a\r\nb", 69, "a__b"},
        {"caf\xE9\x80.txt", 69, "caf_.txt"},  // a lead byte and what continues it count as one
        {std::string(100, 'n') + ".txt", 20, std::string(16, 'n') + ".txt"},
        {"n." + std::string(30, 'e'), 20, "n." + std::string(18, 'e')},
    };
    for (const Case& c : cases) EXPECT_EQ(AsciiFallbackName(c.name, c.maxLength), c.fallback) << c.name;
}

}  // namespace
}  // namespace postrix
