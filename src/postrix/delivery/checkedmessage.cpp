#include "postrix/delivery/checkedmessage.h"

#include "postrix/sys/inputfile.h"

namespace postrix {

CheckedMessage::Fault CheckedMessage::ComposeWhole(std::string& problem) {
    composedBody_.reset();
    problem.clear();
    // The composition has taken every attachment's size and examined the text file: what it could not
    // open or read is the fault. The files are read when the message is sent, not here as well.
    ComposeForStreaming();
    for (const MimePart& part : parts) {
        const bool attachment = part.typeId == ApplicationOctetStream && !part.fileIdentity;
        const bool text = part.contentIsFile && !part.fileFacts;
        if (!attachment && !text) continue;
        const std::string what = attachment ? "cannot attach " : "cannot read the message text from ";
        std::string why;
        if (!InputFile::Open(part.content, &why)) {
            problem = what + part.content + (attachment ? ": it could no longer be opened (" + why + ")" : ": " + why);
            return Fault::Missing;
        }
        problem = what + part.content + ": it could not be read";
        return Fault::ReadFailed;
    }
    // Empty when the body streams: composing again then makes no part of it.
    composedBody_ = bodyText;
    return Fault::None;
}

void CheckedMessage::BuildHeader() {
    // The boundary is checked against the body to come; a composed body holds it by design, so the check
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

}  // namespace postrix
