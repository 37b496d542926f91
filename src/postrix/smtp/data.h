// The message data of an SMTP transaction, as it goes after the 354 to DATA (RFC 5321 section 4.5.2): dot
// handling, its size for SIZE (RFC 1870), and its cutting into writes of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "postrix/mail/bodysource.h"

namespace postrix {

// Dot handling of the message data (RFC 5321 section 4.5.2), usable on a text given in slices:
// every CR or LF that is not part of a CR LF pair becomes CR LF, and then every line that begins with "."
// gets one more "." in front. The first byte of the text counts as the start of a line.
// Feeding a text in any number of slices and then calling Finish gives the same bytes as EscapeData on
// the whole text, wherever the slices are cut (after a CR, between CR and LF, inside a line). Each slice is
// searched once for its line breaks; unchanged runs go over in one copy. Linear in the input.
class DotEscaper {
public:
    // Appends the escaped form of `slice` to `out`. A CR at the end of a slice is held until the next
    // byte (or Finish) tells whether it starts a CR LF pair.
    void Feed(std::string_view slice, std::string& out);
    // Flushes a held CR (as CR LF) and makes the escaper ready for a new text.
    void Finish(std::string& out);
    // Feed and Finish counted instead of written: the number of bytes they would append, the state
    // moving on just the same.
    std::uint64_t Count(std::string_view slice);
    std::uint64_t FinishCount();
    // Whether a CR at the end of the last slice is held.
    bool HoldsCr() const noexcept { return pendingCr_; }
    // The state Feed would leave after `slice`, for a slice that dot handling leaves unchanged
    // (BodySource::NextForData) and the caller passes on itself. Only while no CR is held.
    void PassOver(std::string_view slice) noexcept {
        if (!slice.empty()) atLineStart_ = slice.back() == '\n';
    }

private:
    bool atLineStart_ = true;
    bool pendingCr_ = false;
};

// The whole-text form of DotEscaper.
std::string EscapeData(std::string_view text);

// What ends the data of this header and body (RFC 5321 section 4.1.1.4): "." CR LF alone when the escaped data
// already ends its last line with CR LF, as a composed message does, or is empty; CR LF "." CR LF otherwise,
// the CR LF ending the last line first. So the message keeps exactly the lines it was composed with, and gains
// no empty line at its end. Pure.
std::string_view EndOfData(std::string_view header, std::string_view body);

// The octets SmtpClient sends after the 354 for a message of this header and body, the final "." CR LF
// excepted: each text dot-escaped as DotEscaper does it (line ends made CR LF, a "." doubled at the start of
// a line), then the CR LF that ends the data's last line when EndOfData adds one. This is the value of
// "SIZE=" in MAIL. It counts the doubled dots, which RFC 1870 section 3 lets a client leave out: the value is
// then exactly what goes on the wire, never less than what the server stores. Linear in the texts; never
// fails.
std::uint64_t DataSize(std::string_view header, std::string_view body);

// What the data of one message comes to, measured before it is sent.
struct DataMeasure {
    std::uint64_t size = 0;  // DataSize of the header and of the body the source yields
    bool eightBit = false;   // a byte above 0x7F in the header or the body (RFC 6152)
};

// Measures the data of `header` and of the body `body` yields, in one pass over the source (which it uses
// up), counting runs it reports as plain lines (BodySource::NextCounted) without their bytes. False when
// the body fails; its fault and problem stay in `body`. Memory: one piece of the body.
bool MeasureData(std::string_view header, BodySource& body, DataMeasure& measure);

// The data of one message in pieces for the writes that carry it: the header, then the body, each
// dot-escaped on its own (a well-formed header comes out unchanged, and a malformed one, with a bare line
// break or a "." line in a field, cannot end the data early). A piece holds about kDataChunk bytes, so that
// a large body never exists twice in memory, while a message of ordinary size leaves in a single write.
// The body comes from a BodySource, one piece of it at a time (NextForData: a piece that is data as it
// stands goes on without being escaped, or copied when it is the first of a chunk). The end of data (End)
// is the caller's to add to the last piece.
class DataChunks {
public:
    static constexpr std::size_t kDataChunk = 64 * 1024;

    // `header` and `body` must outlive this object.
    DataChunks(std::string_view header, BodySource& body);
    // A body held in memory.
    DataChunks(std::string_view header, std::string_view body);

    // Escapes more of the data onto Piece() until it holds kDataChunk bytes or more (true: more may
    // follow once the caller has written and cleared it) or the data is complete (false: Piece() holds its
    // last bytes, possibly none), or the body has failed (false, and Failed()).
    bool Fill();
    // The escaped bytes gathered so far and not yet cleared by the caller.
    std::string& Piece() { return piece_; }
    // True when the body source failed: the data is not whole and must not be ended.
    bool Failed() const { return body_->GetFault() != BodySource::Fault::None; }
    // Once Fill has returned false without a failure: EndOfData of the header and the body.
    std::string_view End() const;

private:
    std::string_view header_;
    std::unique_ptr<BodySource> ownBody_;
    BodySource* body_;
    std::size_t headerAt_ = 0;  // how much of the header has been fed
    bool headerDone_ = false;
    bool bodyDone_ = false;
    char last_ = 0;  // the last byte of the texts so far, 0 for none
    DotEscaper escaper_;
    std::string raw_;  // one piece of the body, before escaping
    std::string piece_;
};

}  // namespace postrix
