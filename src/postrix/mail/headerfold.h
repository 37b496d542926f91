// Folding of long header fields (RFC 5322 section 2.2.3), so that no line of the header block is longer
// than a mail system will take.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace postrix {

// Longest header line we write, without its CR LF (RFC 5322 section 2.1.1: "SHOULD be no more than 78").
inline constexpr std::size_t kMaxHeaderLine = 78;

// An unstructured field such as Subject: `field` ("Name: value", without CR LF and holding none) with CR LF
// inserted so that each line is at most `limit` characters where the text allows it. A fold goes before a
// blank or tab that is followed by a character that is not one (so no line is made of blanks alone), and
// never before the value's first word: a reader would take the fold's blank as part of the value. A line
// is cut at the last place that keeps it within `limit`; a run without any such place (a long word) stays
// whole. Unfolding (removing the CR LF) gives back the field. A field that fits is returned unchanged.
// Linear in the length of the field.
std::string FoldHeaderField(std::string_view field, std::size_t limit = kMaxHeaderLine);

// An address list such as To: "<label>: " and `items` (each one mailbox as it is to be written) joined by
// "," with no blank, folded only right after such a comma, where CR LF and one blank are inserted: never
// inside an item, whose quoted-strings and display names therefore stay whole. An item goes on the current
// line while the line, with the comma that may follow it, stays within `limit`; an item longer than a line
// stands on a line of its own. No items give "<label>: ". Linear in the length of the result.
std::string FoldAddressList(std::string_view label, std::span<const std::string> items,
                            std::size_t limit = kMaxHeaderLine);

// A field with parameters such as Content-Type: `head` ("Name: value") and each of `parameters` after
// "; ", folded only right after such a semicolon, where CR LF and one blank replace the blank (RFC 2045
// section 5.1 allows folding there). Each parameter goes on the current line while the line, with the
// semicolon that may follow it, stays within `limit`. Linear in the length of the result.
std::string FoldParameters(std::string_view head, std::span<const std::string> parameters,
                           std::size_t limit = kMaxHeaderLine);

}  // namespace postrix
