#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "record_io/record_io.h"
#include "tools/app_cli/skills_actions.h"

// Save rules that active skills carry for post and article text ("rules/host-save-validators.json"
// in a skill folder), checked before the workflow tool saves authoring text for the model.
// `AppCliExecutor::validate_authoring_save_content` (app_cli_executor.h) runs them.
namespace vantor::tools::app_cli {

// The kind of manuscript the model is writing; none is the kind of no authoring project.
enum class AuthoringProjectKind : std::uint8_t { none, post, article };

// The text of one "host-save-validators.json"; both keys may be missing.
struct SkillHostSaveValidatorSet {
  std::vector<std::string> applies_to;
  std::vector<SkillHostSaveRule> rules;

  bool operator==(const SkillHostSaveValidatorSet&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SkillHostSaveValidatorSet);

// Reads a validator file by the stored-record rules: keys exact, a key given twice or a
// value of the wrong JSON type fails with the reader's description and position.
Result<SkillHostSaveValidatorSet> read_host_save_validator_set(std::string_view text);

// Whether the set applies to the kind: an empty `appliesTo`, or an entry equal to "post" or
// "article" ignoring ASCII case. Never for the kind none.
bool host_save_validators_apply_to(const SkillHostSaveValidatorSet& set, AuthoringProjectKind kind);

// Whether the content breaks the rule. Rules with a blank message, an unknown type or (for
// the value tests) no values never fail.
bool host_save_rule_fails(const SkillHostSaveRule& rule, std::string_view content);

// The one error text for the failure lines ("{skill}: {message}"), in the order found.
std::string authoring_save_failure_text(const std::vector<std::string>& failures);

}  // namespace vantor::tools::app_cli
