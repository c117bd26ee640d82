#pragma once

// The argument helper of structured tool calls that both the workflow executor and the
// interactive runtime's tool calls apply before they read a call's payload.

#include "base/json.h"

namespace vantor::tools {

// The arguments with a "payload" written as JSON text replaced by the object it holds.
// A payload that is blank, not JSON or JSON other than an object is left as it is.
Json normalized_structured_payload_arguments(const Json& arguments);

}  // namespace vantor::tools
