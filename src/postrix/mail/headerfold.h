// Folding of long header fields (RFC 5322 section 2.2.3), so that no line of the header block is longer
// than a mail system will take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// Longest header line we write, without its CR LF (RFC 5322 section 2.1.1: "SHOULD be no more than 78").
inline constexpr std::size_t kMaxHeaderLine = 78;

enum class FoldStyle {
    Unstructured,  // Subject and the like: folds before a blank
    AddressList,   // To and Cc: also after the comma between two addresses (the fold adds the blank)
};

// `field` ("Name: value", without CR LF and holding none) with CR LF inserted so that each line is at most
// `limit` characters where the text allows it. A fold goes before a blank or tab that is followed by a
// character that is not one (so no line is made of blanks alone), or, for an address list, right after a
// comma where CR LF and one blank are inserted; unfolding (removing the CR LF) gives back the field, with
// that one blank after such a comma. A line is cut at the last place that keeps it within `limit`; a run
// without any such place (a long word) stays whole. A field that fits is returned unchanged. Linear in
// the length of the field.
std::string FoldHeaderField(std::string_view field, FoldStyle style, std::size_t limit = kMaxHeaderLine);

}  // namespace postrix
