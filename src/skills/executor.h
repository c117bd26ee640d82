#pragma once

// Activates one skill on request ("skills:invoke"): finds it in the catalog, checks
// that it is switched on and allowed in the session's runtime mode, and writes a
// session-scoped skill into the chat session's skill state.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::skills::executor {

struct SkillInvokeRequest {
  std::string name;  // trimmed before the lookup
  std::optional<std::string> session_id;
  std::optional<std::string> runtime_mode;
};

struct SkillInvokeOutcome {
  std::string name;              // the catalog name
  std::string description;
  std::string activation_scope;  // "turn" or "session"
  std::string runtime_mode;      // normalised; the session's recorded mode wins
  std::vector<std::string> active_skills;
  bool persisted_to_session = false;

  bool operator==(const SkillInvokeOutcome&) const = default;
};

// Fails with "技能名称不能为空", "状态锁已损坏", "技能不存在: <name>", "技能已禁用: <name>",
// the runtime-mode refusal, or "session not found: <id>". Only a session-scoped skill
// invoked with a session id changes the store.
Result<SkillInvokeOutcome> invoke_skill(AppState& state, const SkillInvokeRequest& request);

}  // namespace vantor::skills::executor
