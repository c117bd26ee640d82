#pragma once

// The system prompt of one round of an interactive chat turn, built anew every round so
// that changes a tool made to the session (a new editor binding, another working
// directory) show in the next round.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::interactive_runtime {

// The runtime context bundle's system prompt for the mode and session, then the editor
// binding section of an editor runtime mode, then "\n\n" and the session's resources
// section (at most 8 resources) when it has one. Without a session there is neither
// section. The long-term memories in it are recalled for the user's message. Never
// fails: a missing session or a damaged store lock only leaves a section out.
std::string interactive_runtime_turn_system_prompt(AppState& state, std::optional<std::string_view> session_id,
                                                   std::string_view runtime_mode, std::string_view user_message = {});

// The section an editor runtime mode adds for a session with this metadata (null when
// the session has none): the editing project section for "video-editor" and
// "audio-editor", the manuscript binding section for "manuscript-editor", each starting
// with "\n\n"; empty for any other mode.
std::string editor_binding_section(std::string_view runtime_mode, const Json& metadata);

}  // namespace vantor::interactive_runtime
