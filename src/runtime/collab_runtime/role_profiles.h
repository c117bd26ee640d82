#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime_records/collab.h"

// Agent cards: what a team member is for and how it works, kept under "agentCard" in the
// member's metadata and read by the capacity check and the ranking of members. All three
// functions are pure: they build a new JSON value and never fail.
namespace vantor::runtime::collab_runtime {

// The default card of a role: the profile row of the role key (the id trimmed and ASCII
// lower-cased; unknown keys take the operations profile) and the four texts of the
// sub-agent role definition of the id exactly as given. "memberId" and "displayName"
// are empty, "role" is the role key, and there is no "capabilities" key.
Json role_profile_defaults(std::string_view role_id);

// What a new member's request says of its card: "oneLine", "persona",
// "decisionBoundary" and "outputSchema" (any value; null is none) and the lists
// "specialties", "goodAt", "notGoodAt", "preferredTasks" and "avoidTasks" (texts,
// trimmed, the blank ones left out; an empty list is none).
struct MemberCardOverrides {
  std::optional<Json> one_line;
  std::optional<Json> persona;
  std::optional<Json> decision_boundary;
  std::optional<Json> output_schema;
  std::vector<std::string> specialties;
  std::vector<std::string> good_at;
  std::vector<std::string> not_good_at;
  std::vector<std::string> preferred_tasks;
  std::vector<std::string> avoid_tasks;
};

// A member's card: the defaults of the role, overlaid key by key (top level only) with
// the card `metadata` already holds under "agentCard"; then the identity from the
// arguments, "capabilities" and "toolPolicy"."allowedTools" from non-empty lists, and
// the overrides the request gives.
Json build_member_agent_card(std::string_view member_id, std::string_view display_name, std::string_view role_id,
                             const std::vector<std::string>& capabilities,
                             const std::vector<std::string>& allowed_tools, const MemberCardOverrides& overrides,
                             const std::optional<Json>& metadata);

// The stored card of a member, unchanged, when its metadata holds an "agentCard"
// object; else the role's default card with the member's identity and lists.
Json agent_card_for_member(const runtime_records::CollabMemberRecord& member);

}  // namespace vantor::runtime::collab_runtime
