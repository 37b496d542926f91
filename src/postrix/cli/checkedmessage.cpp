#include "postrix/cli/checkedmessage.h"

#include "postrix/smtp/data.h"

namespace postrix {

CheckedMessage::Fault CheckedMessage::ComposeWhole(std::string& problem) {
    composedBody_.reset();
    ComposeForStreaming();
    const std::unique_ptr<BodySource> body = OpenBody();
    DataMeasure measure;
    if (MeasureData(headerText, *body, measure)) {
        // Empty when the body streams: composing again then makes no part of it.
        composedBody_ = bodyText;
        problem.clear();
        return Fault::None;
    }
    problem = body->Problem();
    return body->GetFault() == BodySource::Fault::Missing ? Fault::Missing : Fault::ReadFailed;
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
