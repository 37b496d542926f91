/*
 * Defines MimeCode's virtual destructor out of line, as the default.
 */
#include "postrix/codec/mimecode.h"

namespace postrix {

MimeCode::~MimeCode() = default;

}  // namespace postrix
