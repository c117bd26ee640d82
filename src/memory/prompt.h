#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::memory::types {

// The long-term memory part of a chat turn's system prompt.
struct MemoryPromptSection {
  std::string name;              // "memory_summary_section"
  std::string content;           // the text that goes into the prompt
  std::size_t active_count = 0;  // active memories when the recall ran
  std::size_t recalled_count = 0;
  std::size_t content_length = 0;  // characters of `content`
};

}  // namespace vantor::memory::types

namespace vantor::memory::prompt {

using types::MemoryPromptSection;

// The most characters of recalled lines the section carries (the heading not counted).
inline constexpr std::size_t kMemoryPromptSummaryChars = 1200;

// The memories recalled for a turn in `runtime_mode` (and the session, when given) and
// the user's message (when the turn has one), at most `limit` of them, under the heading
// "Long-term memory recall:"; nothing when nothing is recalled or the recall fails, so a
// chat turn never fails for it.
std::optional<MemoryPromptSection> build_memory_prompt_section(AppState& state, std::string_view runtime_mode,
                                                               std::optional<std::string_view> session_id,
                                                               std::size_t limit, std::string_view user_message = {});

}  // namespace vantor::memory::prompt
