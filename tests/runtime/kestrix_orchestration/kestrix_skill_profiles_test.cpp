/*
 * Checks the catalogue of skill profiles, the lookup of instruction texts, and the agreement
 * between the catalogue and the agent registry. A profile is built from an id, a domain and two
 * schema names; its instruction and contracts are derived from these by skill_instruction and
 * schema_contract. The tests compare the stored values with fresh calls to those functions, then
 * cross-check skill ids and output schemas against the agents.
 */
#include "runtime/kestrix_orchestration/skill_profiles.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/kestrix_orchestration/agent_registry.h"
#include "runtime/kestrix_orchestration/output_contracts.h"

namespace vantor::runtime::kestrix_orchestration {
namespace {

// The fallback for ids without a text of their own, repeated here word for word so that a change
// to the wording is noticed.
constexpr std::string_view kSkillDefaultText =
    "Execute the named Kestrix skill using the node input and return the declared structured output.";

TEST(KestrixSkillProfiles, CatalogueOfThirtyThreeWithSharedFields) {
  auto profiles = kestrix_skill_profiles();
  ASSERT_EQ(profiles.size(), 33u);
  EXPECT_EQ(profiles.front().id, "research.collect_recent_references");
  EXPECT_EQ(profiles.back().id, "review.learning_candidate_extract");
  std::set<std::string> ids;
  for (const auto& profile : profiles) {
    SCOPED_TRACE(profile.id);
    // Collected in a set so that a duplicate id shows up as a size below 33 after the loop.
    ids.insert(profile.id);
    EXPECT_EQ(profile.version, "0.1.0");
    EXPECT_EQ(profile.evaluation_dimensions,
              (std::vector<std::string>{"relevance", "voiceMatch", "productionReadiness"}));
    // The domain is the part of the id before its first dot: "xhs.copy_package" has to have the
    // domain "xhs".
    EXPECT_EQ(profile.id.substr(0, profile.id.find('.')), profile.domain);
    EXPECT_EQ(profile.instruction, skill_instruction(profile.id));
    EXPECT_EQ(profile.input_contract, schema_contract(profile.input_schema));
    EXPECT_EQ(profile.output_contract, schema_contract(profile.output_schema));
  }
  EXPECT_EQ(ids.size(), 33u);

  Json copy_package = to_json(profiles[12]);
  EXPECT_EQ(copy_package["id"], "xhs.copy_package");
  EXPECT_EQ(copy_package["inputSchema"], "XhsNoteArchitecture");
  EXPECT_EQ(copy_package["outputSchema"], "XhsCopyPackage");
  EXPECT_EQ(copy_package["outputContract"], schema_contract("XhsCopyPackage"));
  std::vector<std::string> keys;
  for (const auto& [key, _] : copy_package.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"domain", "evaluationDimensions", "id", "inputContract", "inputSchema",
                                            "instruction", "outputContract", "outputSchema", "version"}));
}

TEST(KestrixSkillProfiles, InstructionMatchesWholeIdsOnly) {
  // Kept in a named string because the case below holds only a string_view of it, which must stay
  // valid through the loop.
  const std::string topic_brief =
      "Turn research evidence into a RedNote/Xiaohongshu topic brief with audience, pain points, search keywords, "
      "hooks, recommended note format, and reasoning.";
  struct Case {
    std::string_view id;
    std::string_view instruction;
  };
  // Lookup is by exact id. A change of case or a blank at either end is enough to get the default
  // text, as are the empty id and an unknown one.
  for (auto [id, instruction] : {Case{"xhs.topic_brief", topic_brief},
                                 Case{"XHS.TOPIC_BRIEF", kSkillDefaultText},
                                 Case{" xhs.topic_brief", kSkillDefaultText},
                                 Case{"xhs.topic_brief ", kSkillDefaultText},
                                 Case{"research.extract_claims", kSkillDefaultText},
                                 Case{"", kSkillDefaultText},
                                 Case{"no.such_skill", kSkillDefaultText}}) {
    EXPECT_EQ(skill_instruction(id), instruction) << "[" << id << "]";
  }
  EXPECT_EQ(skill_instruction("image.asset_match"),
            "Match existing local assets to image requirements and return path-bound candidates with confidence and "
            "gaps.");
  std::size_t own_texts = 0;
  for (const auto& profile : kestrix_skill_profiles()) {
    // Shares its last part with image.asset_match, which has its own text above. Getting the
    // default here shows that the domain takes part in the match.
    if (profile.id == "media.asset_match") {
      EXPECT_EQ(profile.instruction, kSkillDefaultText);
    }
    if (profile.instruction != kSkillDefaultText) ++own_texts;
  }
  // 14 profiles have their own text, so the other 19 of the 33 use the default.
  EXPECT_EQ(own_texts, 14u);
}

TEST(KestrixSkillProfiles, RegistryAndCatalogueAgree) {
  auto profiles = kestrix_skill_profiles();
  std::map<std::string, std::string> output_of;
  for (const auto& profile : profiles) output_of[profile.id] = profile.output_schema;
  std::map<std::string, int> allowed_to;
  for (const auto& agent : kestrix_agent_specs()) {
    SCOPED_TRACE(std::string(to_text(agent.id)));
    bool produces_own_output = false;
    for (const auto& skill : agent.allowed_skills) {
      // Must stop before the lookup below, because operator[] on the map would add an unknown
      // skill with an empty schema.
      ASSERT_TRUE(output_of.contains(skill)) << skill;
      ++allowed_to[skill];
      produces_own_output = produces_own_output || output_of[skill] == agent.output_schema;
    }
    // Every agent but media_agent has to be allowed at least one skill whose output schema equals
    // the agent's own.
    EXPECT_EQ(produces_own_output, agent.id != KestrixAgentId::media_agent);
  }
  // Each counted skill is in the catalogue, which holds 33 distinct ids, so 33 entries here mean
  // that no skill is left without an agent.
  EXPECT_EQ(allowed_to.size(), 33u);
  std::set<std::string> shared;
  // Picks out the skills listed exactly twice across the agents. Allowing another skill to a
  // second agent means adding it to the expected set.
  for (const auto& [skill, count] : allowed_to)
    if (count == 2) shared.insert(skill);
  EXPECT_EQ(shared, (std::set<std::string>{"editor.fact_check", "script.hook_variants", "script.xiaohongshu_note"}));
}

TEST(KestrixSkillProfiles, EveryCallBuildsFreshContracts) {
  auto first = kestrix_skill_profiles();
  // Writes into the nested contract as well as a plain text field, so a contract shared between
  // calls would show the extra key in the second list.
  first[0].output_contract["mutated"] = true;
  first[0].instruction = "changed";
  auto second = kestrix_skill_profiles();
  EXPECT_FALSE(second[0].output_contract.contains("mutated"));
  EXPECT_EQ(second[0].instruction, kSkillDefaultText);
  EXPECT_EQ(to_json(second), to_json(kestrix_skill_profiles()));

  // Rows with the same schemas stay two profiles that differ only in id and instruction.
  const auto& generate = second[20];
  const auto& match = second[21];
  EXPECT_EQ(generate.id, "image.generate_assets");
  EXPECT_EQ(match.id, "image.asset_match");
  EXPECT_EQ(generate.input_schema, match.input_schema);
  EXPECT_EQ(generate.output_schema, match.output_schema);
  EXPECT_EQ(generate.input_contract, match.input_contract);
  EXPECT_EQ(generate.output_contract, match.output_contract);
  EXPECT_NE(generate.instruction, match.instruction);

  std::vector<KestrixSkillProfile> built;
  // Takes id, domain, input schema and output schema in that order and appends the profile to the
  // given vector. A schema name such as "Unknown" is not refused; its contract is whatever
  // schema_contract returns for it.
  build_kestrix_skill_profile({"x.y", "x", "Unknown", "XhsCopyPackage"}, built);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].input_contract, schema_contract("Unknown"));
  EXPECT_EQ(built[0].output_contract, schema_contract("XhsCopyPackage"));
}

}  // namespace
}  // namespace vantor::runtime::kestrix_orchestration
