// Line ends of texts that come from outside (a file, standard input), made those of a mail text.
#pragma once

#include <string>
#include <string_view>

namespace postrix {

// `text` with every line end as CR LF (RFC 5322 section 2.1): a CR LF pair stays, and a bare LF or a bare
// CR becomes CR LF. Nothing else changes; a last line without an end gets none. Linear in the text.
std::string WithCrLfLineEnds(std::string_view text);

}  // namespace postrix
