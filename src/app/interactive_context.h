#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/context_bundle.h"

namespace vantor {

class AppState;

// The system prompt of an interactive turn in `runtime_mode` (for `session_id`, or
// without a session) and the size summary of its parts. Never fails.
//
// Stand-in until the interactive chat runtime gathers the real context (tools, skills,
// project, host, advisor, memory and subjects): a short prompt that names the mode, with
// a summary that counts only the final prompt.
std::pair<std::string, runtime::context_bundle::RuntimeContextBundleSummary>
interactive_runtime_context_bundle(AppState& state, std::string_view runtime_mode,
                                   std::optional<std::string_view> session_id);

}  // namespace vantor
