#include "postrix/cli/checkedmessage.h"

#include "postrix/sys/inputfile.h"

namespace postrix {

std::uint64_t Base64DataLength(std::string_view encoded) {
    std::uint64_t characters = 0;
    std::uint64_t padding = 0;
    for (const char c : encoded) {
        if (c == '\r' || c == '\n') continue;
        ++characters;
        if (c == '=') ++padding;
    }
    return characters / 4 * 3 - padding;
}

CheckedMessage::Fault CheckedMessage::ComposeWhole(std::string& problem) {
    composedBody_.reset();
    fault_ = Fault::None;
    problem_.clear();
    // Every file is looked at before any is read: what happens to one while the message is made is seen.
    sizes_.clear();
    for (const MimePart& part : parts) {
        if (part.typeId != ApplicationOctetStream) continue;
        std::optional<std::uint64_t> size;
        if (std::optional<InputFile> file = InputFile::Open(part.content)) size = file->Size();
        sizes_.emplace(part.content, size);
    }
    Compose();
    if (fault_ == Fault::None) composedBody_ = bodyText;
    problem = problem_;
    return fault_;
}

void CheckedMessage::BuildHeader() {
    // The boundary is checked against the body to come; the composed body holds it by design, so the check
    // must see the texts it was first made from, not the result.
    if (composedBody_) bodyText.clear();
    MimeMessage::BuildHeader();
}

void CheckedMessage::BuildBody() {
    if (!composedBody_) {
        MimeMessage::BuildBody();
        return;
    }
    bodyText = *composedBody_;
}

void CheckedMessage::AppendParts() {
    const auto width = static_cast<std::uint32_t>(GetLineWidth());
    for (const MimePart& part : parts) {
        const auto looked = sizes_.find(part.content);
        MimeContentAgent* agent = AgentRegistry().FindAgent(part.typeId);
        if (agent == nullptr) continue;
        AppendBoundary(bodyText);
        const std::size_t start = bodyText.size();
        const bool taken = agent->AppendPartWithWidth(part.content, part.parameters, part.encoding, part.withFileName,
                                                      width, bodyText);
        if (part.typeId != ApplicationOctetStream || fault_ != Fault::None) continue;
        if (!taken || looked == sizes_.end() || !looked->second) {
            fault_ = Fault::Missing;
            problem_ = "cannot attach " + part.content + ": it could no longer be opened";
            continue;
        }
        // The agent writes its part header, an empty line, then the file in base64.
        const std::size_t data = bodyText.find("\r\n\r\n", start);
        const std::uint64_t read =
            data == std::string::npos ? 0 : Base64DataLength(std::string_view(bodyText).substr(data + 4));
        const std::uint64_t size = *looked->second;
        if (read < size) {
            fault_ = Fault::ReadFailed;
            problem_ = "cannot attach " + part.content + ": only " + std::to_string(read) + " of its " +
                       std::to_string(size) + " bytes could be read";
        }
    }
}

}  // namespace postrix
