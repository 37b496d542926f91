// The content agent for file attachments: a part of the file's media type, "application/octet-stream"
// (RFC 2046 section 4.5.1) when the system does not know it, whose content is the whole file in base64
// (RFC 2045 section 6.8), in lines of 72 characters, which keeps within the 76-character limit of RFC 2045.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "postrix/mail/mimecontentagent.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/textref.h"

namespace postrix {

// The charset a text attachment's part names (RFC 2046 section 4.1.2; a reader takes a text part without
// one as US-ASCII): "utf-8" when the media type MediaTypeFor gives the name of `path` is a text/* type and
// `file`, read from where it stands to its end, is valid UTF-8 holding a byte above 0x7F. Empty otherwise:
// for ASCII, for another media type (the file is not read then), for bytes that are not UTF-8 (whose
// charset cannot be told), and when a read fails. Memory: one block.
std::string AttachmentCharset(std::string_view path, InputFile& file);

class OctetStreamAgent : public MimeContentAgent {
public:
    explicit OctetStreamAgent(std::int32_t servedType) noexcept : MimeContentAgent(servedType) {}
    ~OctetStreamAgent() override;

    // Attaches the file whose path is `content`: appends BuildPartHeader(content, true, AttachmentCharset
    // of the file) and then EncodeFile of the file. `parameters`, `encoding` and `withFileName` have no
    // effect.
    // Returns false, with `body` unchanged, when the path is null (a programming error, reported as
    // "mail/appoctetstream"), when the file's name is one AttachmentNameProblem refuses (a control
    // character, not UTF-8), or when the file cannot be opened (see InputFile::Open: missing, unreadable,
    // a directory). Returns true otherwise, also when a read fails part way (the part is then short).
    bool AppendPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                    std::string& body) override;

    // The part AppendPart appends, as a source that reads the file a block at a time: the same bytes, in
    // memory of a few blocks whatever the file's size. The file is opened here and its size taken. The
    // source fails (BodySource::Fault::Unreadable, its problem naming the file) when a read fails, or when
    // the file does not end after exactly the bytes it had when opened (it shrank or grew meanwhile; a file
    // that reports no size, as those under /proc, is taken as it reads). A file that cannot be opened
    // gives an empty part, or with check.missingFails a source failing with Fault::Missing; one that is no
    // longer the file of check.expectedIdentity (another size; or, at the same size above 0, another file
    // or another write) fails with Fault::Unreadable, as does one written to while it is read. The source
    // reads the file it opened and checked, whatever its path names meanwhile. The part header names
    // check.charset, or without it AttachmentCharset of the file, read once more here.
    // NextCounted does not read the file: it counts the base64 text of the size it had when opened.
    std::unique_ptr<BodySource> OpenPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                                         std::uint32_t lineWidth, const PartFileCheck& check) override;

    // "application/octet-stream": the type of an attachment whose extension the system's table does not
    // know, and the type of the parts this agent serves.
    std::string GetContentType() const override;

    // Four lines, each ended by CR LF (longer ones folded after a ";", RFC 2045 section 5.1):
    //   Content-Type: <media type>[; charset=<charset>][; file=<name>][; name=<ASCII stand-in>]
    //   Content-Transfer-Encoding: base64
    //   Content-Disposition: attachment; filename=<name>          (RFC 2183)
    //   (empty)
    // <name> is AttachmentFileName of the path in `content`. The media type is MediaTypeFor the name in
    // the system's table (/etc/mime.types), application/octet-stream without an entry. The name is written
    // as EncodeParameter gives it: as it stands when it is a token, as a quoted-string when it is other
    // printable ASCII (blanks, quotes, ";"), and in RFC 2231's form "filename*=utf-8''..." when it holds
    // anything else or would not fit a line of 78 characters (then cut into continuations). In that last
    // case "name" carries AsciiFallbackName of it for readers that do not know RFC 2231. "file" follows
    // the same rules and is written only when `withFileName`. No byte of the name reaches the header
    // raw unless it is printable ASCII, whatever the name holds. A null `content` counts as an empty path.
    // No charset: the file is not read here (BuildPartHeader names one).
    std::string BuildSubHeader(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName) override;

    // BuildSubHeader naming "charset=<charset>" right after the media type, when `charset` is not empty.
    std::string BuildPartHeader(TextRef content, bool withFileName, std::string_view charset);

    // Appends the rest of `file`, from its current position, in base64: one line of 72 characters and
    // CR LF for every 54 bytes, then the line of the remaining bytes (empty when none remain) and CR LF,
    // then one more CR LF. When a read fails, the lines of the bytes read before it are kept, an incomplete
    // last group of 54 is dropped, and the closing CR LF follows. When the memory for the encoded file
    // cannot be had, nothing is appended. A null `file` is a programming error (reported as
    // "mail/appoctetstream"); nothing is appended then.
    virtual void EncodeFile(InputFile* file, std::string& body);
};

}  // namespace postrix
