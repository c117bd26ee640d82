#pragma once

// The size summary of one interactive runtime context bundle: its runtime mode and the
// counts (Unicode scalar values for the character counts) of the prompt's parts. The
// diagnostics write it with the camelCase keys in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::runtime_records {

struct RuntimeContextBundleSummary {
  std::string runtime_mode;
  std::uint64_t tool_count = 0;
  std::uint64_t active_skill_count = 0;
  std::uint64_t project_context_chars = 0;
  std::uint64_t host_context_chars = 0;
  std::uint64_t advisor_context_chars = 0;
  std::uint64_t memory_chars = 0;
  std::uint64_t subjects_chars = 0;
  std::uint64_t prompt_prefix_chars = 0;
  std::uint64_t prompt_suffix_chars = 0;
  std::uint64_t final_prompt_chars = 0;

  bool operator==(const RuntimeContextBundleSummary&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeContextBundleSummary);

// The summary of one bundle: the tool count is the number of non-blank lines of
// `tool_lines`; every other count is the character count of its text (0 for an absent
// memory section). Sections a caller does not have are passed as empty texts.
RuntimeContextBundleSummary build_runtime_context_bundle_summary(
    std::string_view runtime_mode, std::string_view tool_lines, std::uint64_t active_skill_count,
    std::string_view project_context, std::string_view host_context, std::string_view advisor_context,
    const std::optional<std::string>& memory_section, std::string_view subjects_section,
    std::string_view prompt_prefix, std::string_view prompt_suffix, std::string_view final_prompt);

}  // namespace vantor::runtime_records
