#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/types/context_bundle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::interactive_runtime_shared {

// The system prompt of an interactive turn in `runtime_mode` (for `session_id`, or
// without a session) and the size summary of its parts. Never fails.
//
// For now a short prompt that names the mode, with a summary that counts only the final
// prompt; the tools, skills, project, host, advisor, memory and subject sections join it
// as the interactive runtime grows them.
std::pair<std::string, runtime::context_bundle::RuntimeContextBundleSummary>
interactive_runtime_context_bundle(AppState& state, std::string_view runtime_mode,
                                   std::optional<std::string_view> session_id);

}  // namespace vantor::interactive_runtime_shared
