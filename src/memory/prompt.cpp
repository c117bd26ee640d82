#include "memory/prompt.h"

#include "base/text_helpers.h"
#include "memory/recall.h"

namespace vantor::memory::prompt {

std::optional<MemoryPromptSection> build_memory_prompt_section(AppState& state, std::string_view runtime_mode,
                                                               std::optional<std::string_view> session_id,
                                                               std::size_t limit, std::string_view user_message) {
  auto summary = recall::build_memory_recall_summary(state, runtime_mode, session_id, limit, user_message);
  if (!summary || summary->items.empty()) return std::nullopt;
  MemoryPromptSection section;
  section.name = "memory_summary_section";
  section.content = "Long-term memory recall:\n" + truncate_chars(summary->summary_text, kMemoryPromptSummaryChars);
  section.active_count = summary->active_count;
  section.recalled_count = summary->recalled_count;
  section.content_length = char_count(section.content);
  return section;
}

}  // namespace vantor::memory::prompt
