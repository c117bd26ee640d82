#pragma once

// The read a chat turn's system prompt makes of the store: the session's prompt
// context. It runs while the caller holds the store lock (inside
// `persistence::with_store`) and takes no lock of its own. The session's working
// directory is read by tools/workspace_tool_paths.h, where the file tools need it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/host_runtime.h"
#include "store/app_store_fwd.h"

namespace vantor::interactive_runtime_shared {

// What one session contributes to the system prompt of a turn. Every text may be
// empty.
struct SessionPromptFacts {
  std::string tool_lines;    // one line per tool of the session's plan
  std::string runtime_line;  // "runtime_mode=…; host_os=…; …"
  std::string skills_section;
  std::string prompt_prefix;
  std::string prompt_suffix;
  std::string active_speaker_section;
  std::string explicit_knowledge_section;
  std::string explicit_asset_section;
  std::string active_media_task_section;
  std::string host_runtime_context_section;
  std::uint64_t active_skill_count = 0;
  bool active_member_speaker = false;
  std::string subagent_role_overlay_section;
};

// "runtime_mode=" + mode + "; " + the host line of `facts`.
std::string base_runtime_context_line(std::string_view runtime_mode, const helpers::HostRuntimeFacts& facts);

// The prompt context of the session with that id (of none, without an id or when no
// session has it) for the runtime mode, built from the session's effective metadata
// and the store's advisors.
SessionPromptFacts gather_session_prompt_facts(const store::AppStore& store, std::optional<std::string_view> session_id,
                                                 std::string_view runtime_mode);

}  // namespace vantor::interactive_runtime_shared
