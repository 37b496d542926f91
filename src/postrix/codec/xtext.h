// xtext (RFC 3461 section 4): the encoding of the values of the DSN parameters ENVID and ORCPT, and its
// form for internationalised addresses, utf-8-addr-xtext (RFC 6533 section 3).
#pragma once

#include <string>
#include <string_view>

namespace postrix {

// `text` as xtext: every byte from "!" (33) to "~" (126) but "+" and "=" as it is, every other byte (a
// blank, a control character, "+", "=", a byte from 0x80 on) as "+" and two upper-case hex digits
// ("a+b" gives "a+2Bb"). Pure; never fails; the result is printable ASCII without blanks.
std::string EncodeXtext(std::string_view text);

// `text`, UTF-8 that IsValidUtf8 accepts, as utf-8-addr-xtext (RFC 6533 section 3): printable ASCII
// but "+", "=" and "\" as it is, every other character as "\x{HEX}" of its code point in upper-case hex
// without leading zeros ("jörg" gives "j\x{F6}rg"). A byte that starts no well-formed character is taken
// as the code point of its own value. Pure; never fails; the result is printable ASCII without blanks.
std::string EncodeUtf8AddrXtext(std::string_view text);

}  // namespace postrix
