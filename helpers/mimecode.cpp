#include "helpers/mimecode.h"

namespace postrix {

MimeCode::~MimeCode() = default;

}  // namespace postrix
