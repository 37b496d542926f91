// The body of a composed message as a source of pieces: what lets a caller send or write a body made of
// large files without ever holding it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace postrix {

class BodySource {
public:
    // What keeps a body from being made whole.
    enum class Fault {
        None,
        Missing,     // a file of the body can no longer be opened
        Unreadable,  // a file of the body could not be read, or changed size while it was read
    };

    // About what one Next appends.
    static constexpr std::size_t kPieceSize = 64 * 1024;

    BodySource() = default;
    virtual ~BodySource();
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;

    // Appends the next piece of the body to `out` (about kPieceSize bytes; a piece may be empty). True
    // while more may follow; false once the body is complete, or once it has failed: then GetFault() is not
    // None and the bytes handed out so far are no whole body, which must not be delivered.
    virtual bool Next(std::string& out) = 0;

    // Next for a caller that counts the body instead of sending it. A source may then, instead of
    // appending bytes, add to `plainLines` the number of bytes they come to once dot-escaped (the bytes it
    // would append, and one more for each line that begins with ".": RFC 5321 section 4.5.2), when they
    // are known to be whole lines each ended by CR LF, holding no other CR or LF and no byte above 0x7F,
    // and to start where a line starts (base64 text, a 7bit text file). The default appends, as Next does.
    virtual bool NextCounted(std::string& out, std::uint64_t& plainLines);

    // Next for a caller that dot-escapes the body as SMTP data (RFC 5321 section 4.5.2). A source may set
    // `asData` when the bytes it appended come out of dot handling unchanged: each of their CR and LF
    // bytes is in a CR LF pair, the last of them is no CR, and neither their first byte nor any byte after
    // one of their LFs is a ".". The caller may then pass them on as they are. The default appends as Next
    // does and sets `asData` false.
    virtual bool NextForData(std::string& out, bool& asData);

    Fault GetFault() const noexcept { return fault_; }
    // One line for a person naming the file and what happened to it; empty while nothing failed.
    const std::string& Problem() const noexcept { return problem_; }

protected:
    // Records the first failure; later ones are dropped. Returns false, for a Next to return.
    bool Fail(Fault fault, std::string problem);

private:
    Fault fault_ = Fault::None;
    std::string problem_;
};

// A body held in memory, handed out in pieces of kPieceSize bytes. The text must outlive the source.
class TextBodySource final : public BodySource {
public:
    explicit TextBodySource(std::string_view text) noexcept : text_(text) {}
    bool Next(std::string& out) override;

private:
    std::string_view text_;
};

// The same for a text the source owns.
class OwnedTextBodySource final : public BodySource {
public:
    explicit OwnedTextBodySource(std::string text) noexcept : text_(std::move(text)) {}
    bool Next(std::string& out) override;

private:
    std::string text_;
    std::size_t at_ = 0;
};

}  // namespace postrix
