/*
 * Supplies the base defaults: NextCounted and NextForData fall back to Next, and Fail keeps only
 * the first fault. The text sources append up to kPieceSize bytes a call.
 */
#include "postrix/mail/bodysource.h"

#include <utility>

namespace postrix {

BodySource::~BodySource() = default;

bool BodySource::NextCounted(std::string& out, std::uint64_t&) { return Next(out); }

bool BodySource::NextForData(std::string& out, bool& asData) {
    asData = false;
    return Next(out);
}

bool BodySource::Fail(Fault fault, std::string problem) {
    if (fault_ == Fault::None) {
        fault_ = fault;
        problem_ = std::move(problem);
    }
    return false;
}

bool TextBodySource::Next(std::string& out) {
    const std::string_view piece = text_.substr(0, kPieceSize);
    out.append(piece);
    text_.remove_prefix(piece.size());
    // An empty text returns false at the first call, appending nothing.
    return !text_.empty();
}

bool OwnedTextBodySource::Next(std::string& out) {
    const std::string_view piece = std::string_view(text_).substr(at_, kPieceSize);
    out.append(piece);
    at_ += piece.size();
    return at_ < text_.size();
}

}  // namespace postrix
