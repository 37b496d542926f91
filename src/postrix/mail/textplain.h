// The content agent for "text/plain" parts (RFC 2046 section 4.1.3), declared as 7-bit text
// (RFC 2045 section 6.2) and broken into lines at spaces.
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

    // Appends BuildSubHeader's lines and then WrapText(content). A text that ends in a line end gets one
    // more CR LF: the CR LF before the next boundary line belongs to that line (RFC 2046 section 5.1.1),
    // so without it a reader would lose the text's last line end. A text that does not end so gets none
    // (the message ends its last line before the boundary). A null content appends the part header alone.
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

    // `text` with every line longer than `width` characters broken at blanks (RFC 5322 section 2.1.1
    // asks for lines of at most 78). Lines are what lies between line ends: CR LF, a lone LF or a lone CR,
    // each kept as it is. Each line is wrapped on its own:
    //   - a line of at most `width` characters stays exactly as it is;
    //   - a longer one is broken greedily: each piece takes as many whole words as fit in `width`
    //     characters, and CR LF goes between pieces; words are separated by runs of spaces, and the run
    //     where a break falls is dropped. A tab is no break: it belongs to its word, so columns separated
    //     by tabs stay on one line;
    //   - a word longer than `width` stands unbroken on a piece of its own, so a line without spaces stays
    //     whole; spaces that start the line stay with its first piece; spaces that end it count like any
    //     character: they stay on its last piece when they fit there and are dropped, as at any break,
    //     when they do not (a line of spaces alone, longer than `width`, becomes empty);
    //   - no break moves a word to another line of the text, and no empty line is made.
    // Characters are UTF-8 characters when the whole text is valid UTF-8 (IsValidUtf8), else bytes.
    // `width` 0 means no wrapping. A null text is a programming error (reported as "mail/textplain") and
    // gives an empty text. Linear in the length of the text. A pure function of its arguments.
    static std::string WrapText(TextRef text, std::uint32_t width);
    // WrapText at LineWidth().
    std::string WrapText(TextRef text) const { return WrapText(text, lineWidth_); }

    // Appends what WrapText(text) at `width` returns to `out`, without an intermediate copy of the text.
    // `text` must not lie inside `out`.
    // A pure function of its arguments; linear in the length of the text.
    static void AppendWrapped(std::string_view text, std::uint32_t width, std::string& out);

    // One line of AppendWrapped (no CR or LF inside), `utf8` telling whether the whole text is valid UTF-8
    // (characters are then counted as such): what AppendWrapped appends for it. For a caller that wraps a
    // text line by line. Pure.
    static void AppendWrappedLine(std::string_view line, std::uint32_t width, bool utf8, std::string& out);

private:
    std::uint32_t lineWidth_;  // the width of AppendPart and WrapText(text)
};

}  // namespace postrix
