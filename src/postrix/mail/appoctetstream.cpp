#include "postrix/mail/appoctetstream.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "postrix/codec/base64.h"
#include "postrix/codec/base64lines.h"
#include "postrix/codec/mimeparameter.h"
#include "postrix/codec/utf8.h"
#include "postrix/mail/attachmentname.h"
#include "postrix/mail/headerfold.h"
#include "postrix/mail/mediatypes.h"
#include "postrix/sys/memoryadvice.h"
#include "postrix/text/debugcheck.h"
#include "postrix/text/systemtext.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "mail/appoctetstream";

constexpr std::size_t kChunk = 54;  // 18 groups of 3 bytes: 72 characters, never padded but at the end
constexpr std::size_t kLineLength = Base64::EncodedLength(kChunk) + 2;
// Reading many chunks at a time keeps system calls rare; the lines come out as if read one by one.
constexpr std::size_t kBlock = kChunk * 4096;
// A parameter on a line of its own: the blank that starts the line and the ";" that may end it.
constexpr std::size_t kParameterRoom = kMaxHeaderLine - 2;
constexpr std::string_view kNameParameter = "name=\"\"";
// Room for what the message appends after the part (boundary lines), so that the body is not copied
// into a larger buffer just to add them.
constexpr std::size_t kSlack = 1024;

// Writes one line per whole chunk of `data` and returns the number of bytes used.
std::size_t AppendLines(const unsigned char* data, std::size_t size, std::string& body) {
    const std::size_t lines = size / kChunk;
    std::size_t at = body.size();
    body.resize(at + lines * kLineLength);
    char* out = body.data() + at;
    for (std::size_t line = 0; line < lines; ++line) {
        out = Base64::EncodeTo(data + line * kChunk, kChunk, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    return lines * kChunk;
}

// A block of the file that makes one piece of the streamed part: 1024 lines, about 74 KiB of text.
constexpr std::size_t kStreamBlock = kChunk * 1024;

// The part of one open file, header first, then the file in base64 lines.
class AttachmentSource final : public BodySource {
public:
    AttachmentSource(std::string path, std::string header, InputFile file)
        : path_(std::move(path)),
          header_(std::move(header)),
          file_(std::move(file)),
          identityAtOpen_(file_.Identity()),
          sizeAtOpen_(file_.Size()) {}

    bool Next(std::string& out) override { return Step(out, nullptr); }
    bool NextCounted(std::string& out, std::uint64_t& plainLines) override { return Step(out, &plainLines); }

private:
    bool Step(std::string& out, std::uint64_t* plainLines) {
        if (done_ || GetFault() != Fault::None) return false;
        if (!headerOut_) {
            out += header_;
            headerOut_ = true;
            return true;
        }
        // Base64 lines hold nothing dot handling would change: counted by the size, unread. A file without
        // a size (such as those under /proc) is read, for it may still hold something.
        if (plainLines != nullptr && Known()) {
            *plainLines += Base64LineEncoder::EncodedSize(*sizeAtOpen_) + 2;
            done_ = true;
            return false;
        }
        block_.resize(kStreamBlock);
        std::size_t filled = 0;
        const bool readOk = file_.ReadFull(block_.data(), block_.size(), filled);
        if (!readOk) return Fail(Fault::Unreadable, "cannot attach " + path_ + ": " + ErrorText(errno));
        read_ += filled;
        if (Known() && read_ > *sizeAtOpen_) return Changed();
        encoder_.Feed(std::span(block_.data(), filled), out);
        if (filled == block_.size()) return true;
        // The end of the file: it must be where it was when the file was opened, and still be so; written
        // to meanwhile at the same size, it is no longer the file opened either.
        const std::optional<std::uint64_t> sizeNow = file_.Size();
        if (Known() && (read_ != *sizeAtOpen_ || sizeNow != sizeAtOpen_ || file_.Identity() != identityAtOpen_)) {
            return Changed();
        }
        encoder_.Finish(out);
        out += "\r\n";
        done_ = true;
        block_ = {};
        return false;
    }

    bool Known() const { return sizeAtOpen_ && *sizeAtOpen_ > 0; }

    bool Changed() {
        return Fail(Fault::Unreadable, "cannot attach " + path_ + ": it changed while it was sent (" +
                                           std::to_string(*sizeAtOpen_) + " bytes when opened, " +
                                           std::to_string(read_) + " read)");
    }

    std::string path_;
    std::string header_;
    InputFile file_;
    std::optional<FileIdentity> identityAtOpen_;
    std::optional<std::uint64_t> sizeAtOpen_;
    std::uint64_t read_ = 0;
    bool headerOut_ = false;
    bool done_ = false;
    std::vector<unsigned char> block_;
    Base64LineEncoder encoder_{kChunk};
};

// A part that cannot be made: empty, or failed.
class NoPartSource final : public BodySource {
public:
    NoPartSource() = default;
    NoPartSource(Fault fault, std::string problem) { Fail(fault, std::move(problem)); }
    bool Next(std::string&) override { return false; }
};

// AttachmentCharset of the file at `path`, opened once more for it; empty when it cannot be opened.
std::string CharsetOfPath(std::string_view path) {
    std::optional<InputFile> file = InputFile::Open(path);
    return file ? AttachmentCharset(path, *file) : std::string();
}

}  // namespace

std::string AttachmentCharset(std::string_view path, InputFile& file) {
    if (!MediaTypeFor(AttachmentFileName(path), SystemMediaTypes()).starts_with("text/")) return {};
    std::vector<char> block(kStreamBlock);
    Utf8Validator utf8;
    bool ascii = true;
    for (;;) {
        const std::ptrdiff_t got = file.Read(block.data(), block.size());
        if (got < 0) return {};
        if (got == 0) break;
        const std::string_view piece(block.data(), static_cast<std::size_t>(got));
        ascii = ascii && std::all_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) == 0; });
        if (!utf8.Feed(piece)) return {};
    }
    return !ascii && utf8.Finish() ? "utf-8" : "";
}

OctetStreamAgent::~OctetStreamAgent() = default;

std::unique_ptr<BodySource> OctetStreamAgent::OpenPart(TextRef content, TextRef parameters, std::int32_t encoding, bool,
                                                       std::uint32_t, const PartFileCheck& check) {
    POSTRIX_CHECK(!content.IsNull(), kSourceFile);
    if (content.IsNull() || !AttachmentNameProblem(AttachmentFileName(content.View())).empty()) {
        return std::make_unique<NoPartSource>();
    }
    std::string why;
    std::optional<InputFile> file = InputFile::Open(content, &why);
    if (!file) {
        if (!check.missingFails) return std::make_unique<NoPartSource>();
        return std::make_unique<NoPartSource>(
            BodySource::Fault::Missing,
            "cannot attach " + content.Str() + ": it could no longer be opened (" + why + ")");
    }
    if (const std::optional<FileIdentity>& then = check.expectedIdentity) {
        const std::optional<FileIdentity> now = file->Identity();
        if (!now || now->size != then->size) {
            return std::make_unique<NoPartSource>(
                BodySource::Fault::Unreadable,
                "cannot attach " + content.Str() + ": it changed after it was checked (" + std::to_string(then->size) +
                    " bytes then, " + (now ? std::to_string(now->size) : std::string("no size")) + " now)");
        }
        // The size alone would take another file of the same size, renamed over this one or linked in its
        // place. A file of no size (as those under /proc) is taken as it reads.
        if (now->size > 0 && *now != *then) {
            return std::make_unique<NoPartSource>(
                BodySource::Fault::Unreadable,
                "cannot attach " + content.Str() + ": it was replaced or rewritten after it was checked");
        }
    }
    const std::string charset = check.charset ? *check.charset : CharsetOfPath(content.View());
    std::string header =
        charset.empty() ? BuildSubHeader(content, parameters, encoding, true) : BuildPartHeader(content, true, charset);
    return std::make_unique<AttachmentSource>(content.Str(), std::move(header), std::move(*file));
}

std::string OctetStreamAgent::GetContentType() const { return "application/octet-stream"; }

std::string OctetStreamAgent::BuildSubHeader(TextRef content, TextRef, std::int32_t, bool withFileName) {
    return BuildPartHeader(content, withFileName, {});
}

std::string OctetStreamAgent::BuildPartHeader(TextRef content, bool withFileName, std::string_view charset) {
    const std::string name = AttachmentFileName(content.View());
    const EncodedParameter filename = EncodeParameter("filename", name, "utf-8", kParameterRoom);

    std::vector<std::string> typeParameters;
    if (!charset.empty()) typeParameters.push_back("charset=" + std::string(charset));
    if (withFileName) {
        const std::vector<std::string> file = EncodeParameter("file", name, "utf-8", kParameterRoom).pieces;
        typeParameters.insert(typeParameters.end(), file.begin(), file.end());
    }
    // Readers that know nothing of RFC 2231 (munpack, older mail programs) look for "name" in the
    // Content-Type line; they get a plain ASCII stand-in there. An RFC 2047 word in quotes would give them
    // the exact name, but it is no MIME form (RFC 2047 section 5) and strict parsers report it as a defect.
    if (filename.extended) {
        typeParameters.push_back("name=" +
                                 QuotedString(AsciiFallbackName(name, kParameterRoom - kNameParameter.size())));
    }

    std::string header = FoldParameters("Content-Type: " + MediaTypeFor(name, SystemMediaTypes()), typeParameters);
    header += "\r\n";
    header += "Content-Transfer-Encoding: base64\r\n";
    header += FoldParameters("Content-Disposition: attachment", filename.pieces);
    header += "\r\n";
    header += "\r\n";
    return header;
}

bool OctetStreamAgent::AppendPart(TextRef content, TextRef parameters, std::int32_t encoding, bool, std::string& body) {
    POSTRIX_CHECK(!content.IsNull(), kSourceFile);
    if (content.IsNull()) return false;
    // A name no header may carry is refused before anything is read (MimeMessage::AddPart says why).
    if (!AttachmentNameProblem(AttachmentFileName(content.View())).empty()) return false;
    std::optional<InputFile> file = InputFile::Open(content);
    if (!file) return false;
    const std::string charset = CharsetOfPath(content.View());
    body +=
        charset.empty() ? BuildSubHeader(content, parameters, encoding, true) : BuildPartHeader(content, true, charset);
    EncodeFile(&*file, body);
    file->Close();
    return true;
}

void OctetStreamAgent::EncodeFile(InputFile* file, std::string& body) {
    POSTRIX_CHECK(file != nullptr, kSourceFile);
    if (file == nullptr) return;

    std::vector<unsigned char> block;
    try {
        block.resize(kBlock);
        // One allocation for the whole part: the encoded file then goes straight into its final place.
        if (const std::optional<std::uint64_t> size = file->Size()) {
            const std::uint64_t lines = *size / kChunk + 2;
            const std::uint64_t wanted = body.size() + lines * kLineLength + kSlack;
            if (wanted > body.max_size()) throw std::length_error("attachment too large");
            body.reserve(static_cast<std::size_t>(wanted));
            PreferHugePages(body.data() + body.size(), body.capacity() - body.size());
        }
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }

    for (;;) {
        std::size_t filled = 0;
        const bool readOk = file->ReadFull(block.data(), block.size(), filled);
        const std::size_t used = AppendLines(block.data(), filled, body);
        if (!readOk) break;  // what remains of an incomplete chunk is dropped with the failed read
        if (filled < block.size()) {
            // The end of the file: the last, shorter line, empty when the size is a multiple of 54.
            const std::size_t rest = filled - used;
            const std::size_t at = body.size();
            body.resize(at + Base64::EncodedLength(rest));
            Base64::EncodeTo(block.data() + used, rest, body.data() + at);
            body += "\r\n";
            break;
        }
    }
    body += "\r\n";
}

}  // namespace postrix
