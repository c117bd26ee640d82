// The skill work of one turn: the runtime state of the tool plan and the resolution of
// the interactive chat runtime, over a store of 300 skills with 4 KB bodies; and, as
// the floor, parsing those 300 SKILL.md texts once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/skill_loader.h"
#include "skills/activation.h"
#include "skills/runtime.h"

namespace {

using namespace vantor;
using vantor::runtime_records::SkillRecord;

// Used by make_skills and session_metadata alike, so each name the metadata activates belongs to a
// skill that exists.
constexpr int kSkillCount = 300;
// A lower bound: the filler is appended in whole lines of 55 bytes, so a body can end up to 54
// bytes above it.
constexpr std::size_t kBodyBytes = 4096;

std::vector<SkillRecord> make_skills() {
  std::vector<SkillRecord> skills;
  for (int i = 0; i < kSkillCount; ++i) {
    SkillRecord skill;
    skill.name = "skill-" + std::to_string(i);
    skill.description = "Skill number " + std::to_string(i);
    skill.location = "skills://" + skill.name;
    std::string& body = skill.body;
    body = "---\nname: " + skill.name;
    body += "\nallowedRuntimeModes: [chat, wander]\nallowedTools: [shell, resource, workflow]\nblockedTools: []\n"
            "hookMode: inline\nautoActivate: false\nactivationScope: ";
    // Mixes the two scopes: skill-0, skill-3 and so on get "session", 100 of the 300, and the
    // other 200 get "turn".
    body += i % 3 == 0 ? "session" : "turn";
    body += "\nactivationHint: when the task needs it\n---\n# ";
    body += skill.name;
    body += "\n\n";
    while (body.size() < kBodyBytes) body.append("Follow the house style and keep every paragraph short.\n");
    skill.source_scope = "user";
    skill.is_builtin = false;
    skill.disabled = false;
    skills.push_back(std::move(skill));
  }
  return skills;
}

Json session_metadata() {
  Json names = Json::array();
  // Every tenth skill is active: skill-0, skill-10 up to skill-290, 30 names. The two names hinted
  // at below are among them, so the hints repeat active skills and add none.
  for (int i = 0; i < kSkillCount; i += 10) names.push_back("skill-" + std::to_string(i));
  return Json{{"activeSkills", names}, {"taskHints", {{"skillNames", {"skill-10", "skill-20"}}}}};
}

// The first three are the tools that each skill's front matter allows; "editor" is in no skill's
// list.
const std::vector<std::string> kTools = {"shell", "resource", "workflow", "editor"};

// Both calls get the same skills, mode, metadata and tools, and the reported time is their sum.
void BM_TurnSkillState(benchmark::State& state) {
  const auto skills = make_skills();
  const Json metadata = session_metadata();
  for (auto _ : state) {
    auto runtime_state = skills::runtime::build_skill_runtime_state(skills, "chat", &metadata, kTools);
    auto resolved = skills::activation::resolve_skill_set(skills, "chat", &metadata, kTools);
    benchmark::DoNotOptimize(runtime_state);
    benchmark::DoNotOptimize(resolved);
  }
}
BENCHMARK(BM_TurnSkillState)->Unit(benchmark::kMicrosecond);

// One iteration splits all 300 bodies, so the cost of a single skill is the reported time divided
// by 300.
void BM_SplitSkillBodies(benchmark::State& state) {
  const auto skills = make_skills();
  for (auto _ : state) {
    for (const auto& skill : skills) {
      auto split = helpers::skill_loader::split_skill_body(skill.body);
      benchmark::DoNotOptimize(split);
    }
  }
}
BENCHMARK(BM_SplitSkillBodies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
