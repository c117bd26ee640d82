#include "memory/prompt.h"

namespace vantor::memory::prompt {

std::optional<MemoryPromptSection> build_memory_prompt_section(AppState&, std::string_view,
                                                               std::optional<std::string_view>, std::size_t) {
  return std::nullopt;
}

}  // namespace vantor::memory::prompt
