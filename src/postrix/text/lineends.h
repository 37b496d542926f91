// Line ends of texts that come from outside (a file, standard input), made those of a mail text.
#pragma once

#include <string>
#include <string_view>

namespace postrix {

// `text` with every line end as CR LF (RFC 5322 section 2.1): a CR LF pair stays, and a bare LF or a bare
// CR becomes CR LF. Nothing else changes; a last line without an end gets none. Linear in the text.
std::string WithCrLfLineEnds(std::string_view text);

// Whether every line end in `text` is a CR LF pair already (no bare CR, no bare LF), so that
// WithCrLfLineEnds would give it back unchanged.
bool HasOnlyCrLfLineEnds(std::string_view text) noexcept;

// The same text as WithCrLfLineEnds(text), but a text whose line ends are all CR LF already is given back
// as it is, moved rather than copied: a large message made on a system of CR LF lines costs no second copy.
std::string IntoCrLfLineEnds(std::string text);

}  // namespace postrix
