#pragma once

#include "base/json.h"
#include "tools/compat/normalize.h"

namespace vantor::tools::compat {

// Translates a call of the "resource" tool, or of the older "vantor_fs", into a
// "resource" call with a dotted action: bare verbs ("list", "read", "search") take the
// workspace or, with the scope "knowledge", the knowledge base; "mkdir" and its
// spellings become "workspace.createDirectory"; other actions are only folded ("_"
// and "-" to "."). A translated verb is recorded in "__compat". Never fails.
NormalizedToolCall normalize_vantor_fs_call(const Json& arguments);

}  // namespace vantor::tools::compat
