#include "postrix/mail/headerfold.h"

#include "postrix/text/asciitext.h"

namespace postrix {

std::string FoldHeaderField(std::string_view field, FoldStyle style, std::size_t limit) {
    if (field.size() <= limit) return std::string(field);
    std::string out;
    out.reserve(field.size() + field.size() / 16 + 8);

    // The field is a run of pieces, each starting at a place where a fold may go. Pieces are placed on the
    // current line while they fit; one that does not fit starts a new line (unless the line has nothing
    // else yet, for then the fold would not help).
    std::size_t lineLength = 0;  // of the output line being filled
    std::size_t pieceStart = 0;
    bool pieceAfterComma = false;  // the piece starts right after a comma: a fold there adds a blank
    const auto place = [&](std::size_t end, bool afterComma) {
        const std::size_t length = end - pieceStart;
        const std::size_t foldedLength = length + (pieceAfterComma ? 1 : 0);
        if (lineLength > 0 && lineLength + length > limit) {
            out += "\r\n";
            if (pieceAfterComma) out += ' ';
            lineLength = foldedLength;
        } else {
            lineLength += length;
        }
        out.append(field.substr(pieceStart, length));
        pieceStart = end;
        pieceAfterComma = afterComma;
    };
    for (std::size_t at = 1; at < field.size(); ++at) {
        if (IsBlank(field[at]) && at + 1 < field.size() && !IsBlank(field[at + 1])) {
            place(at, false);
        } else if (style == FoldStyle::AddressList && field[at - 1] == ',' && !IsBlank(field[at])) {
            place(at, true);
        }
    }
    place(field.size(), false);
    return out;
}

}  // namespace postrix
