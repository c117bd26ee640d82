/*
 * Checks the reports made about a package folder: what validation finds, how evaluation turns it
 * into a score, and which folder a compile request refers to. The tests write a complete package
 * with the same builder and writer that publishing results in, damage one part and look at the
 * report. Validation works on a folder alone, while evaluation and compiling find theirs through
 * the advisor record in a World.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "member_skill/package.h"
#include "member_skill/validation.h"
#include "member_skill_world.h"

namespace vantor::member_skill {
namespace {

namespace fs = std::filesystem;
using test_world::write_file;

// JSON arrays compare in order, so this also fixes the order in which missing files are reported.
const Json kAllMissing = Json::array({"SKILL.md", "member.json", "persona.json", "retrieval_scope.json",
                                      "tool_policy.json", "workflow.json", "heuristics.jsonl",
                                      "references/knowledge-evidence.md", "examples/README.md", "scripts/README.md"});

// Overwrites the package files in place, so a test can call it again to undo earlier damage.
void write_built_package(const fs::path& folder, std::string_view version = "v1") {
  const auto artifacts = build_member_skill_artifacts(test_world::advisor("a1"), "member-a1", version, "English", "s", {});
  ASSERT_TRUE(write_member_skill_package(folder, artifacts));
}

TEST(MemberSkillValidation, EmptyOrAbsentFolderMissesEverything) {
  testing::TempHome home;
  fs::create_directories(home.root() / "empty");
  for (const fs::path& folder : {home.root() / "empty", home.root() / "absent"}) {
    // Comparing the whole object means that an added or renamed key fails too. A folder that does
    // not exist gives the same report as an empty one, not an error.
    EXPECT_EQ(validate_member_skill_dir(folder), (Json{{"canonicalAllowedTools", Json::array()},
                                                       {"heuristicsCount", 0},
                                                       {"invalidHeuristics", Json::array()},
                                                       {"invalidJson", Json::array()},
                                                       {"knowledgeEvidenceChars", 0},
                                                       {"missingFiles", kAllMissing},
                                                       {"toolPolicyValid", false},
                                                       {"valid", false}}))
        << folder;
  }
}

TEST(MemberSkillValidation, HeuristicsToolPolicyAndJsonFindings) {
  testing::TempHome home;
  const fs::path folder = home.root() / "pkg";
  write_built_package(folder);
  const Json built = validate_member_skill_dir(folder);
  EXPECT_EQ(built["valid"], true) << built.dump();
  EXPECT_EQ(built["heuristicsCount"], 3);

  // A null in expected marks the malformed-line case, which is checked through the line number and
  // error text instead of a plain value.
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    const char* key;
    Json expected;
    bool valid = false;
  };
  const std::vector<Case> cases = {
      {"blank heuristics", "heuristics.jsonl", "\n  \r\n\n", "heuristicsCount", 0},
      {"bare values count", "heuristics.jsonl", "1\r\n[]\n{\"kind\":\"x\"}", "heuristicsCount", 3, true},
      {"malformed third line", "heuristics.jsonl", "\n\n{oops\n", "invalidHeuristics", nullptr},
      {"aliases", "tool_policy.json", R"({"allowedTools": ["Read", "Search", "bash"]})", "canonicalAllowedTools",
       Json::array({"resource", "shell"}), true},
      {"not an array", "tool_policy.json", R"({"allowedTools": "resource"})", "canonicalAllowedTools", Json::array()},
      {"no texts", "tool_policy.json", R"({"allowedTools": [1, null]})", "canonicalAllowedTools", Json::array()},
      {"unparsable policy", "tool_policy.json", "{", "canonicalAllowedTools", Json::array()},
  };
  for (const auto& c : cases) {
    // Restores the files first, so that damage from the previous case cannot influence this one.
    write_built_package(folder);
    write_file(folder / c.file, c.text);
    const Json report = validate_member_skill_dir(folder);
    EXPECT_EQ(report["valid"], c.valid) << c.name;
    if (c.expected.is_null()) {
      ASSERT_EQ(report["invalidHeuristics"].size(), 1u) << c.name;
      EXPECT_EQ(report["invalidHeuristics"][0]["line"], 3) << c.name;
      EXPECT_TRUE(report["invalidHeuristics"][0]["error"].is_string()) << c.name;
    } else {
      EXPECT_EQ(report[c.key], c.expected) << c.name;
    }
  }
  // An unparsable JSON file is listed by name.
  write_built_package(folder);
  write_file(folder / "workflow.json", "[1,");
  const Json report = validate_member_skill_dir(folder);
  ASSERT_EQ(report["invalidJson"].size(), 1u);
  EXPECT_EQ(report["invalidJson"][0]["file"], "workflow.json");
  // The findings are independent: a broken workflow.json leaves the verdict on the tool policy as
  // it was.
  EXPECT_EQ(report["toolPolicyValid"], true);
}

TEST(MemberSkillEvaluation, ScoresAndCompileTargets) {
  store::AdvisorRecord record = test_world::advisor("a1");
  // The versions are set by hand, without publishing, so no versions or distillation_candidates
  // folder exists in this test.
  record.member_skill_version = "v1";
  record.member_skill_candidate_version = "c1";
  test_world::World world({record});
  const fs::path skill = world.skill_folder("member-a1");
  write_built_package(skill);

  auto evaluated = evaluate_member_skill(world.state(), "a1");
  ASSERT_TRUE(evaluated) << evaluated.error();
  // Full marks even without knowledge files: the placeholder text in the evidence file has 90
  // characters, more than the 80 that must be exceeded.
  EXPECT_EQ((*evaluated)["score"], 100);
  EXPECT_EQ((*evaluated)["pass"], true);
  EXPECT_EQ((*evaluated)["recommendation"], "ready");
  EXPECT_EQ((*evaluated)["version"], "v1");
  EXPECT_EQ((*evaluated)["skillName"], "member-a1");
  EXPECT_EQ((*evaluated)["threshold"], 80);

  // Evidence of exactly 80 Chinese characters earns nothing; 81 do.
  struct Case {
    std::size_t evidence_chars;
    int score;
  };
  // The evidence is worth 15 points, and its length is counted in characters. By bytes, 80 of
  // these characters would already be 240 and pass the limit.
  for (auto [chars, score] : {Case{80, 85}, Case{81, 100}}) {
    std::string evidence;
    for (std::size_t i = 0; i < chars; ++i) evidence += "字";
    write_file(skill / "references" / "knowledge-evidence.md", evidence);
    EXPECT_EQ(evaluate_member_skill(world.state(), "a1").value()["score"], score) << chars;
  }
  // Three files missing and one bad JSON file: 20 - 20, plus the heuristics points.
  fs::remove(skill / "SKILL.md");
  fs::remove(skill / "persona.json");
  fs::remove(skill / "scripts" / "README.md");
  // The evidence file still holds the 81 characters from the last pass of the loop, so the score
  // below does not start from a fresh package.
  write_file(skill / "tool_policy.json", "nope");
  auto failing = evaluate_member_skill(world.state(), "a1").value();
  EXPECT_EQ(failing["score"], 30);
  EXPECT_EQ(failing["pass"], false);
  EXPECT_EQ(failing["recommendation"], "review_required");

  struct Target {
    std::optional<std::string> target;
    bool candidate;
    const char* kind;
    fs::path folder;
    Json version;
  };
  // A target equal to the active version, after trimming, means the live folder and not its saved
  // copy. Without a usable target the candidate flag selects c1 from the record, while an explicit
  // c2 takes precedence over it. The version folders are absent here, yet the calls succeed: a
  // missing package is not an error of the request.
  for (const auto& t : {Target{std::nullopt, false, "current", skill, "v1"},
                        Target{" v1 ", false, "current", skill, "v1"},
                        Target{"v0", false, "version", skill / "versions" / "v0", "v0"},
                        Target{"  ", true, "candidate", skill / "distillation_candidates" / "c1", "c1"},
                        Target{"c2", true, "candidate", skill / "distillation_candidates" / "c2", "c2"}}) {
    auto compiled = compile_member_skill_package(world.state(), "a1", t.target, t.candidate);
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_EQ((*compiled)["target"], t.kind) << t.folder;
    EXPECT_EQ((*compiled)["packagePath"], t.folder.string());
    EXPECT_EQ((*compiled)["version"], t.version) << t.folder;
  }
  // A target becomes part of a path, so it must pass the check for a plain folder name; the
  // message repeats the refused name.
  EXPECT_EQ(compile_member_skill_package(world.state(), "a1", "../../x", false).error().message(), "成员技能版本名无效：../../x");
  EXPECT_EQ(compile_member_skill_package(world.state(), "nobody", std::nullopt, false).error().message(), "成员不存在");
  // With the recorded candidate gone and no target given, there is no version left to choose, and
  // the request fails instead of falling back to the live package.
  world.change_advisor("a1", [](store::AdvisorRecord& a) { a.member_skill_candidate_version.reset(); });
  EXPECT_EQ(compile_member_skill_package(world.state(), "a1", std::nullopt, true).error().message(),
            "没有可校验的成员技能候选版本");
}

}  // namespace
}  // namespace vantor::member_skill
