#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

// Ranking the members of a team session as candidates for a task. Reads the store only.
namespace vantor::runtime::collab_runtime {

// The distinct match terms of the texts, in order: each text is cut at white space, at
// ( ) , - . / : ; _ | and at the full-width （ ） ， ： ； and 。; what lies between
// is trimmed and ASCII-lowered, and kept when it has at least two characters.
std::vector<std::string> normalized_match_terms(const std::vector<std::string>& texts);

// How many of the terms occur (equal or as a substring) in at least one non-blank string
// of the array, each string trimmed and ASCII-lowered. Anything but an array, or no
// terms, gives 0.
std::size_t match_array_terms(const Json* value, const std::vector<std::string>& terms);

// "team.member.match": the task to find members for, read as the docket requests are
// (collab_runtime.h): unknown keys passed over, a value of another kind absent, texts
// trimmed, a blank one absent, blank entries of the lists left out.
struct CollabMemberMatchRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> role_id;
  std::optional<std::string> task_type;
  std::optional<std::string> title;
  std::optional<std::string> objective;
  std::optional<std::string> description;
  std::vector<std::string> required_capabilities;
  std::vector<std::string> required_tool_families;
  std::vector<std::string> preferred_tasks;
  std::optional<std::int64_t> limit;
};
Result<CollabMemberMatchRequest> read_collab_member_match_request(const Json& payload);

// The members of the request's session scored against the task it describes (the role,
// the task type, the title, objective and description, the required capabilities and tool
// families, the preferred tasks), best first, cut to a positive limit (5):
// {"sessionId", "query": {...the terms...}, "candidates": [{"memberId", "displayName",
// "roleId", "status", "score", "reasons", "activeExecutorCount", "maxExecutorThreads",
// "agentCard"}]}. Fails with "缺少 sessionId" or "协作会话不存在".
Result<Json> match_collab_members_for_task(const store::AppStore& store, const CollabMemberMatchRequest& request);

}  // namespace vantor::runtime::collab_runtime
