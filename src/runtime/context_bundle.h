#pragma once

// The size summary of one interactive runtime context bundle: its runtime mode and the
// counts (Unicode scalar values for the character counts) of the prompt's parts.

#include <cstdint>
#include <string>

namespace vantor::runtime::context_bundle {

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

}  // namespace vantor::runtime::context_bundle
