#pragma once

// The skills requested for and active in a chat session, kept in its metadata under
// "sessionSkillState" with the active names mirrored under "activeSkills". Older
// sessions kept only names under "activeSkills", "skillNames", "skills",
// "requiredSkill" and "memberSkillRef"; those are read as requested and active.
// Everything here is pure: callers hold the store lock when they change a session.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/chat_records.h"

namespace vantor::skills::session_state {

// Why a skill was requested; stored as "explicit", "routePolicy", "taskHints",
// "conditional", "sessionRestore" or "contextDefault".
enum class SkillActivationSource { explicit_, route_policy, task_hints, conditional, session_restore, context_default };

std::string_view skill_activation_source_name(SkillActivationSource source);
std::optional<SkillActivationSource> parse_skill_activation_source(std::string_view name);

struct SessionSkillRecord {
  std::string skill_name;
  std::optional<SkillActivationSource> source;
  std::optional<std::string> requested_scope;
  std::optional<std::string> reason;

  bool operator==(const SessionSkillRecord&) const = default;
};

struct RejectedSkillRecord {
  std::string skill_name;
  std::string reason;

  bool operator==(const RejectedSkillRecord&) const = default;
};

struct SessionSkillState {
  std::vector<SessionSkillRecord> requested;
  std::vector<SessionSkillRecord> active;
  std::vector<RejectedSkillRecord> rejected;
  std::string updated_at;  // epoch milliseconds as decimal text

  bool operator==(const SessionSkillState&) const = default;
};

// {"requested", "active", "rejected", "updatedAt"}, records in declaration key order.
OrderedJson session_skill_state_json(const SessionSkillState& state);

// The stored state read strictly (object or array of field values); nothing when any
// value has the wrong type.
std::optional<SessionSkillState> read_session_skill_state(const Json& value);

// Duplicates ignoring ASCII case dropped (first spelling wins), then sorted stably by
// the lower-cased name. Names are not trimmed.
std::vector<std::string> dedupe_skill_names(const std::vector<std::string>& names);

// The names under the older keys, trimmed, blanks dropped, de-duplicated and sorted.
std::vector<std::string> requested_skill_names_from_legacy_metadata(const Json& metadata);

// The stored state when readable and holding any record; otherwise one record per
// legacy name (source null, scope "session", reason "legacy-active-skills") in both
// lists and an empty timestamp.
SessionSkillState session_skill_state_from_metadata(const Json* metadata);

// The records' names trimmed, blank ones dropped, in order; duplicates stay.
std::vector<std::string> session_skill_record_names(const std::vector<SessionSkillRecord>& records);

// The de-duplicated names of the state's requested records.
std::vector<std::string> requested_session_skill_names(const Json* metadata);

// A new metadata object (a non-object becomes {}) with the trimmed, non-blank names
// added to both lists unless present ignoring ASCII case, the lists sorted, the state
// stamped and "activeSkills" rewritten.
Json merge_requested_skills_into_metadata(const Json* metadata, const std::vector<std::string>& names,
                                          SkillActivationSource source, std::string_view reason);

// Merges into the session's metadata and stamps the session; the names now active (the
// requested ones when none is active).
std::vector<std::string> merge_requested_skills_into_session(store::ChatSessionRecord& session,
                                                             const std::vector<std::string>& names,
                                                             SkillActivationSource source, std::string_view reason);

// The same with the source given by its stored name, for callers that carry it as text;
// an unknown name records the skills without a source.
std::vector<std::string> merge_requested_skills_into_session_by_source_name(store::ChatSessionRecord& session,
                                                                            const std::vector<std::string>& names,
                                                                            std::string_view source,
                                                                            std::string_view reason);
Json merge_requested_skills_into_metadata_by_source_name(Json metadata, const std::vector<std::string>& names,
                                                         std::string_view source, std::string_view reason);

}  // namespace vantor::skills::session_state
