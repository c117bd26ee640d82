#pragma once

// Prompt sections a chat session's metadata asks for in the coming turn: the advisor
// member who answers, the asset and knowledge items the user mentioned with "@" and
// "#", and the role of a child (sub-agent) session. Each section is plain text, empty
// when it does not apply; lines are joined by single line feeds with none at the end.
// Metadata keys of the wrong JSON type count as absent. Nothing here fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/text_helpers.h"
#include "store/advisor_records.h"
#include "store/app_store_fwd.h"

namespace vantor::interactive_runtime_shared {

using vantor::text_snippet;

// True when "activeSpeaker"."type" is exactly "member", or "memberMentionMode" is
// exactly "single-turn".
bool has_active_member_speaker(const std::optional<Json>& metadata);

// The "ActiveSpeakerProfile:" section of the advisor member who answers this turn,
// completed from the advisor record with the same id; empty without a speaker id.
std::string active_speaker_prompt_section(const std::optional<Json>& metadata,
                                          const std::vector<store::AdvisorRecord>& advisors);

// The "ExplicitAssetReferences:" section of the first 12 "explicitAssetRefs"; empty
// when none of them has a usable id.
std::string explicit_asset_prompt_section(const std::optional<Json>& metadata);

// The "ExplicitKnowledgeReferences:" section of the first 12 "explicitKnowledgeRefs";
// empty when the list is missing or empty.
std::string explicit_knowledge_prompt_section(const std::optional<Json>& metadata);

// The "## Subagent Role Overlay" section of a child session ("isSubagentSession" true).
std::string subagent_role_overlay_section(const std::optional<Json>& metadata);

// The metadata a turn should use in place of the session's own: a copy without the
// member-skill keys when the session names a member skill ("memberSkillRef") while the
// member runtime overlay feature is switched off in the settings; nothing (use the
// session's metadata as it is) in every other case.
std::optional<Json> effective_member_runtime_metadata(const store::AppStore& store,
                                                      const std::optional<Json>& metadata);

}  // namespace vantor::interactive_runtime_shared
