// The content agent for "text/plain" parts (RFC 2046 section 4.1.3), declared as 7-bit text
// (RFC 2045 section 6.2) and broken into lines at blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "postrix/mail/mimecontentagent.h"
#include "postrix/text/textref.h"

namespace postrix {

class TextPlainAgent : public MimeContentAgent {
public:
    TextPlainAgent(std::int32_t servedType, std::uint32_t width) noexcept
        : MimeContentAgent(servedType), lineWidth_(width) {}
    ~TextPlainAgent() override;

    // The width of AppendPart and of WrapText(text). A MimeMessage never changes it: its own width travels
    // with each AppendPartWithWidth call, so an agent shared by the whole process is only ever read.
    void SetLineWidth(std::uint32_t width) noexcept { lineWidth_ = width; }
    std::uint32_t LineWidth() const noexcept { return lineWidth_; }

    // Appends BuildSubHeader's lines and then WrapText(content), with no line end after the text (the
    // message ends the line before its next boundary). A null content appends the part header alone.
    // Always returns true.
    bool AppendPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                    std::string& body) override;
    // The same, wrapped at `width` instead of LineWidth(). Changes nothing but `body`.
    // A wrapped text that is not 7bit data (IsSevenBitText: a byte above 0x7F, a NUL or a line over 998
    // octets) goes as quoted-printable (RFC 2045 section 6.7) instead, under "Content-Type: text/plain",
    // the parameters, "; charset=utf-8" unless the parameters name a charset, and
    // "Content-Transfer-Encoding: quoted-printable". Any other text is as BuildSubHeader and WrapText say.
    bool AppendPartWithWidth(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                             std::uint32_t width, std::string& body) override;

    // "text/plain".
    std::string GetContentType() const override;

    // "Content-Type: text/plain" directly followed by `parameters` (a caller wanting a parameter supplies
    // its own "; "), then "Content-Transfer-Encoding: 7Bit", then the empty line; each line ends in CR LF.
    // `content`, `encoding` and `withFileName` do not change it; a null `parameters` counts as empty.
    std::string BuildSubHeader(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName) override;

    // Breaks `text` into lines of about `width` characters at blanks (code 32 only; a tab is an
    // ordinary character), with CR LF as the line break and the white space on both sides of a break
    // removed. The rules, kept exactly:
    //   - a column count runs along the text; it restarts at every CR LF of the text (counting the CR and
    //     the LF) and at every break, and a break is made when the count, before the character is counted,
    //     exceeds the width (so a first line of up to width + 1 characters stays whole);
    //   - a break goes to the last blank seen, even one on an earlier line, or to the very start of the
    //     text when no blank has been seen; the last blank seen is not forgotten at a break or line end;
    //   - the scan goes on at the next position of the changed text, not adjusted for what the break
    //     removed or inserted, so a line made by a break can be longer than the width.
    // A null text is a programming error (reported as "mail/textplain") and gives an empty text.
    // Runs in time and memory linear in the length of the text. A pure function of its arguments.
    static std::string WrapText(TextRef text, std::uint32_t width);
    // WrapText at LineWidth().
    std::string WrapText(TextRef text) const { return WrapText(text, lineWidth_); }

    // Appends what WrapText(text) at `width` returns to `out`, wrapping in place: no copy of the text is
    // made, and `out` grows once, by room for the text and its breaks. `text` must not lie inside `out`.
    // A pure function of its arguments; linear in the length of the text.
    static void AppendWrapped(std::string_view text, std::uint32_t width, std::string& out);

private:
    std::uint32_t lineWidth_;  // a break is made where the column count exceeds it
};

}  // namespace postrix
