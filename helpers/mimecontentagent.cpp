/*
 * Defines the destructor of MimeContentAgent.
 */
#include "helpers/mimecontentagent.h"

namespace postrix {

MimeContentAgent::~MimeContentAgent() = default;

}  // namespace postrix
