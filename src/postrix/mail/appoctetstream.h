// The content agent for file attachments: an "application/octet-stream" part (RFC 2046 section 4.5.1)
// whose content is the whole file in base64 (RFC 2045 section 6.8), in lines of 72 characters, which
// keeps within the 76-character limit of RFC 2045.
#pragma once

#include <cstdint>
#include <string>

#include "postrix/mail/mimecontentagent.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/textref.h"

namespace postrix {

class OctetStreamAgent : public MimeContentAgent {
public:
    explicit OctetStreamAgent(std::int32_t servedType) noexcept : MimeContentAgent(servedType) {}
    ~OctetStreamAgent() override;

    // Attaches the file whose path is `content`: appends BuildSubHeader(content, ..., true) and then
    // EncodeFile of the file. `parameters`, `encoding` and `withFileName` have no effect.
    // Returns false, with `body` unchanged, when the path is null (a programming error, reported as
    // "mail/appoctetstream") or the file cannot be opened (see InputFile::Open: missing, unreadable,
    // a directory). Returns true otherwise, also when a read fails part way (the part is then short).
    bool AppendPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                    std::string& body) override;

    // "application/octet-stream".
    std::string GetContentType() const override;

    // Four lines, each ended by CR LF:
    //   Content-Type: application/octet-stream[; file=<name>]   (the parameter only when withFileName)
    //   Content-Transfer-Encoding: base64
    //   Content-Disposition: attachment; filename=<name>
    //   (empty)
    // <name> is the last component of the path in `content`: what follows the last "/" or "\", or a
    // leading drive letter and colon; its base name and its extension (from the last ".") are each cut to
    // 255 characters. It is written as it stands, neither quoted nor encoded. A null `content` counts as
    // an empty path.
    std::string BuildSubHeader(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName) override;

    // Appends the rest of `file`, from its current position, in base64: one line of 72 characters and
    // CR LF for every 54 bytes, then the line of the remaining bytes (empty when none remain) and CR LF,
    // then one more CR LF. When a read fails, the lines of the bytes read before it are kept, an incomplete
    // last group of 54 is dropped, and the closing CR LF follows. When the memory for the encoded file
    // cannot be had, nothing is appended. A null `file` is a programming error (reported as
    // "mail/appoctetstream"); nothing is appended then.
    virtual void EncodeFile(InputFile* file, std::string& body);
};

}  // namespace postrix
