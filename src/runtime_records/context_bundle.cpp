/*
 * Reduces the texts of one prompt bundle to their sizes and gives the result a JSON form. The
 * builder counts the non-blank tool lines, measures the other texts in characters and copies only
 * the runtime mode, so the summary holds none of the prompt text.
 */
#include "runtime_records/context_bundle.h"

#include "base/text_helpers.h"
#include "record_io/codec.h"

namespace vantor {

// Each key is defaulted, so a missing count reads as 0 and looks the same as an empty section.
VANTOR_RECORD(runtime_records::RuntimeContextBundleSummary, "RuntimeContextBundleSummary",
    defaulted("runtimeMode", &R::runtime_mode), defaulted("toolCount", &R::tool_count),
    defaulted("activeSkillCount", &R::active_skill_count),
    defaulted("projectContextChars", &R::project_context_chars),
    defaulted("hostContextChars", &R::host_context_chars),
    defaulted("advisorContextChars", &R::advisor_context_chars), defaulted("memoryChars", &R::memory_chars),
    defaulted("subjectsChars", &R::subjects_chars), defaulted("promptPrefixChars", &R::prompt_prefix_chars),
    defaulted("promptSuffixChars", &R::prompt_suffix_chars),
    defaulted("finalPromptChars", &R::final_prompt_chars));

}  // namespace vantor

namespace vantor::runtime_records {

VANTOR_DEFINE_RECORD_IO(RuntimeContextBundleSummary)

namespace {

// For "a\n\n b" the slices are "a", "" and " b", which gives 2.
std::uint64_t count_tool_lines(std::string_view tool_lines) {
  std::uint64_t count = 0;
  std::size_t start = 0;
  // A trailing newline leaves `start` equal to the size, so no extra empty line is examined; an
  // empty text never enters the loop.
  while (start < tool_lines.size()) {
    std::size_t end = tool_lines.find('\n', start);
    // The last line may lack a newline; it then ends at the end of the text, and the step past
    // `end` stops the loop.
    if (end == std::string_view::npos) end = tool_lines.size();
    if (!is_blank(tool_lines.substr(start, end - start))) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace

RuntimeContextBundleSummary build_runtime_context_bundle_summary(
    std::string_view runtime_mode, std::string_view tool_lines, std::uint64_t active_skill_count,
    std::string_view project_context, std::string_view host_context, std::string_view advisor_context,
    const std::optional<std::string>& memory_section, std::string_view subjects_section,
    std::string_view prompt_prefix, std::string_view prompt_suffix, std::string_view final_prompt) {
  // Designated initialisers must keep the member order of the struct. The final prompt is measured
  // by itself, not summed from the parts, so the counts need not add up.
  return RuntimeContextBundleSummary{
      .runtime_mode = std::string(runtime_mode),
      .tool_count = count_tool_lines(tool_lines),
      .active_skill_count = active_skill_count,
      .project_context_chars = char_count(project_context),
      .host_context_chars = char_count(host_context),
      .advisor_context_chars = char_count(advisor_context),
      .memory_chars = memory_section ? char_count(*memory_section) : 0,
      .subjects_chars = char_count(subjects_section),
      .prompt_prefix_chars = char_count(prompt_prefix),
      .prompt_suffix_chars = char_count(prompt_suffix),
      .final_prompt_chars = char_count(final_prompt),
  };
}

}  // namespace vantor::runtime_records
