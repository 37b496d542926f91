#include "postrix/mail/mimecontentagent.h"

namespace postrix {

MimeContentAgent::~MimeContentAgent() = default;

bool MimeContentAgent::AppendPartWithWidth(TextRef content, TextRef parameters, std::int32_t encoding,
                                           bool withFileName, std::uint32_t, std::string& body) {
    return AppendPart(content, parameters, encoding, withFileName, body);
}

}  // namespace postrix
