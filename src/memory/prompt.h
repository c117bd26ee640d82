#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::prompt {

// The long-term memory part of a chat turn's system prompt.
struct MemoryPromptSection {
  std::string name;     // "memory_summary_section"
  std::string content;  // the text that goes into the prompt
};

// The memories recalled for a turn in `runtime_mode` (and the session, when given), at
// most `limit` of them, as a prompt section; nothing when nothing is recalled. Never
// fails.
//
// This build keeps no long-term memory to recall from, so there is never a section.
std::optional<MemoryPromptSection> build_memory_prompt_section(AppState& state, std::string_view runtime_mode,
                                                               std::optional<std::string_view> session_id,
                                                               std::size_t limit);

}  // namespace vantor::memory::prompt
