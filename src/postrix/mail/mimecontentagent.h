// The content agent interface: an agent turns one queued part of a MIME message (RFC 2045, RFC 2046
// section 5.1) into its part header and its content, appended to the message body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "postrix/mail/bodysource.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/textref.h"

namespace postrix {

// Content type numbers. Unscoped on purpose: a part stores its number as a plain signed 32-bit value, and
// any other number can be stored too (it then has no agent).
enum ContentTypeId : std::int32_t {
    TextPlain = 0,               // "text/plain"
    ApplicationOctetStream = 1,  // "application/octet-stream"
};

// What a streamed part expects of the file it reads (OpenPart).
struct PartFileCheck {
    // A file that cannot be opened fails the part (BodySource::Fault::Missing) instead of leaving it empty.
    bool missingFails = false;
    // The file as it was when the message was composed (device, inode, size, time of last write); a file
    // that is not that one when it is opened (another size, or another file or another write at the same
    // size: renamed over it, a symlink put in its place) fails the part (BodySource::Fault::Unreadable).
    // Nothing: any file.
    std::optional<FileIdentity> expectedIdentity;
    // The charset the part names, found when expectedIdentity was taken (AttachmentCharset); nothing: the
    // agent finds it itself.
    std::optional<std::string> charset;
};

class MimeContentAgent {
public:
    explicit MimeContentAgent(std::int32_t servedType) noexcept : typeId_(servedType) {}
    virtual ~MimeContentAgent();
    MimeContentAgent(const MimeContentAgent&) = delete;
    MimeContentAgent& operator=(const MimeContentAgent&) = delete;

    // True when `number` is the content type number this agent serves.
    bool QueryType(std::int32_t number) const noexcept { return number == typeId_; }
    std::int32_t TypeId() const noexcept { return typeId_; }

    // Appends the part to `body`: first BuildSubHeader's text, then the content, nothing before them (the
    // caller writes the boundary line). Returns false when nothing could be appended. Changes nothing but
    // `body`.
    virtual bool AppendPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                            std::string& body) = 0;

    // AppendPart for a message whose text lines are `lineWidth` characters wide: the width holds for this
    // call only, so one agent serves messages of different widths at once, from several threads. An agent
    // whose output has no width (the default) appends exactly what AppendPart appends.
    virtual bool AppendPartWithWidth(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                                     std::uint32_t lineWidth, std::string& body);

    // The part as a source of pieces, for a caller that streams the body: exactly the bytes
    // AppendPartWithWidth appends, for an agent whose part is read from a file without being held whole.
    // `check` says what a file the part names must be (PartFileCheck). The default appends
    // AppendPartWithWidth's text to a string and hands that out.
    virtual std::unique_ptr<BodySource> OpenPart(TextRef content, TextRef parameters, std::int32_t encoding,
                                                 bool withFileName, std::uint32_t lineWidth,
                                                 const PartFileCheck& check);

    // The content type text this agent writes, such as "text/plain".
    virtual std::string GetContentType() const = 0;

    // The part's header lines, each ended by CR LF: the first is "Content-Type: " and GetContentType(),
    // the last is empty.
    virtual std::string BuildSubHeader(TextRef content, TextRef parameters, std::int32_t encoding,
                                       bool withFileName) = 0;

protected:
    const std::int32_t typeId_;  // the content type number served; set once
};

}  // namespace postrix
