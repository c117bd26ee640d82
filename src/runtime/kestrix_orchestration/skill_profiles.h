#pragma once

#include <string_view>
#include <vector>

#include "runtime/kestrix_orchestration/records.h"

namespace vantor::runtime::kestrix_orchestration {

// One row of the skill catalogue: the texts a profile is built from.
struct KestrixSkillRow {
  std::string_view id;
  std::string_view domain;
  std::string_view input_schema;
  std::string_view output_schema;
};

// The 33 skill profiles, one per catalogue row in catalogue order, from
// "research.collect_recent_references" to "review.learning_candidate_extract". Every
// call builds fresh records, contracts included; nothing is cached or configurable.
std::vector<KestrixSkillProfile> kestrix_skill_profiles();

// Appends the profile of one catalogue row: the row's texts, version "0.1.0", the
// instruction of its id, the contracts of its input and output schema names and the
// evaluation dimensions "relevance", "voiceMatch", "productionReadiness".
void build_kestrix_skill_profile(const KestrixSkillRow& row, std::vector<KestrixSkillProfile>& profiles);

// The one-sentence instruction an agent gets for a skill. Fourteen skill ids have their
// own text, matched whole and case-sensitively; any other text gets the general
// instruction to run the named skill and return its declared output.
std::string_view skill_instruction(std::string_view skill_id);

}  // namespace vantor::runtime::kestrix_orchestration
