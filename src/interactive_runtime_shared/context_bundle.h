#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/json.h"
#include "runtime_records/context_bundle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::interactive_runtime_shared {

// The mode-specific body of an interactive turn's system prompt and the size summary
// of its parts.
struct RuntimeContextBundle {
  std::string prompt;
  runtime_records::RuntimeContextBundleSummary summary;
};

// The bundle of `runtime_mode` for the session (or for no session); the long-term
// memories in it are recalled for `user_message` when that is given. Without a session
// and without a message, a warm cache entry of the mode with a non-blank prompt is
// returned as it is. Never fails: a store, workspace, template or profile that cannot be
// read only leaves its part out.
RuntimeContextBundle interactive_runtime_context_bundle(AppState& state, std::string_view runtime_mode,
                                                        std::optional<std::string_view> session_id,
                                                        std::string_view user_message = {});

// The same, always built afresh: the warm cache is neither read nor written. The warm
// cache fills its entries through this.
RuntimeContextBundle build_interactive_runtime_context_bundle(AppState& state, std::string_view runtime_mode,
                                                              std::optional<std::string_view> session_id,
                                                              std::string_view user_message = {});

// `candidate` when present; else the trimmed "contextId" of a metadata object when it
// is a non-blank text; else nothing.
std::optional<std::string> context_id_from_metadata(std::optional<std::string> candidate, const Json& metadata);

}  // namespace vantor::interactive_runtime_shared
