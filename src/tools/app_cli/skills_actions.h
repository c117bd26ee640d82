#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "record_io/record_io.h"
#include "runtime_records/mcp_skill_hook.h"
#include "skills/runtime.h"
#include "tools/app_cli/cli_args.h"

// Skill helpers the workflow tool's areas share.
namespace vantor::tools::app_cli {

// One rule of a skill's "host-save-validators.json": the kind of check the authoring
// save applies, its message and its values.
struct SkillHostSaveRule {
  std::string rule_type;
  std::string message;
  std::vector<std::string> values;
  std::optional<std::uint64_t> count;
  bool case_insensitive = false;

  bool operator==(const SkillHostSaveRule&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SkillHostSaveRule);


// The enabled skill named like `skill_name` (trimmed, ASCII case ignored) that allows
// the runtime mode, as its activation item; nothing otherwise. Reads only the records
// given (the caller holds the store lock).
std::optional<::vantor::skills::runtime::SkillActivationItem> preflight_skill_activation_item(
    const std::vector<::vantor::runtime_records::SkillRecord>& records, std::string_view runtime_mode,
    std::string_view skill_name);

}  // namespace vantor::tools::app_cli
