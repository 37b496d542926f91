/*
 * Gives MimeContentAgent's default part paths. AppendPartWithWidth ignores the width and forwards
 * to AppendPart. OpenPart builds the whole part in memory through AppendPartWithWidth, ignoring
 * the file check, and hands the text to an OwnedTextBodySource.
 */
#include "postrix/mail/mimecontentagent.h"

#include <utility>

namespace postrix {

MimeContentAgent::~MimeContentAgent() = default;

bool MimeContentAgent::AppendPartWithWidth(TextRef content, TextRef parameters, std::int32_t encoding,
                                           bool withFileName, std::uint32_t, std::string& body) {
    return AppendPart(content, parameters, encoding, withFileName, body);
}

std::unique_ptr<BodySource> MimeContentAgent::OpenPart(TextRef content, TextRef parameters, std::int32_t encoding,
                                                       bool withFileName, std::uint32_t lineWidth,
                                                       const PartFileCheck&) {
    std::string part;
    AppendPartWithWidth(content, parameters, encoding, withFileName, lineWidth, part);
    return std::make_unique<OwnedTextBodySource>(std::move(part));
}

}  // namespace postrix
