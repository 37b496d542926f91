#include "postrix/mail/headerfold.h"

#include "postrix/text/asciitext.h"

namespace postrix {
namespace {

// Items after `first`, each joined by `separator` and `gap` on the same line, or by `separator`, CR LF and
// a blank on a new one. The separator that may follow an item is counted with it, so that a line that
// ends in one still fits.
std::string FoldJoined(std::string first, std::span<const std::string> items, char separator, std::string_view gap,
                       std::size_t limit) {
    std::string out = std::move(first);
    std::size_t lineLength = out.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t after = i + 1 < items.size() ? 1 : 0;
        out += separator;
        if (lineLength + 1 + gap.size() + items[i].size() + after <= limit) {
            out += gap;
            lineLength += 1 + gap.size() + items[i].size();
        } else {
            out += "\r\n ";
            lineLength = 1 + items[i].size();
        }
        out += items[i];
    }
    return out;
}

}  // namespace

std::string FoldHeaderField(std::string_view field, std::size_t limit) {
    if (field.size() <= limit) return std::string(field);
    std::string out;
    out.reserve(field.size() + field.size() / 16 + 8);

    // No fold before the end of the value's first word.
    std::size_t firstPlace = field.find(':');
    firstPlace = firstPlace == std::string_view::npos ? 0 : firstPlace + 1;
    while (firstPlace < field.size() && IsBlank(field[firstPlace])) ++firstPlace;
    while (firstPlace < field.size() && !IsBlank(field[firstPlace])) ++firstPlace;

    // The field is a run of pieces, each starting at a place where a fold may go. Pieces are placed on the
    // current line while they fit; one that does not fit starts a new line (unless the line has nothing
    // else yet, for then the fold would not help).
    std::size_t lineLength = 0;  // of the output line being filled
    std::size_t pieceStart = 0;
    const auto place = [&](std::size_t end) {
        const std::size_t length = end - pieceStart;
        if (lineLength > 0 && lineLength + length > limit) {
            out += "\r\n";
            lineLength = length;
        } else {
            lineLength += length;
        }
        out.append(field.substr(pieceStart, length));
        pieceStart = end;
    };
    for (std::size_t at = firstPlace; at < field.size(); ++at) {
        if (IsBlank(field[at]) && at + 1 < field.size() && !IsBlank(field[at + 1])) place(at);
    }
    place(field.size());
    return out;
}

std::string FoldAddressList(std::string_view label, std::span<const std::string> items, std::size_t limit) {
    std::string first = std::string(label) + ": ";
    if (items.empty()) return first;
    first += items.front();
    return FoldJoined(std::move(first), items.subspan(1), ',', "", limit);
}

std::string FoldParameters(std::string_view head, std::span<const std::string> parameters, std::size_t limit) {
    return FoldJoined(std::string(head), parameters, ';', " ", limit);
}

}  // namespace postrix
