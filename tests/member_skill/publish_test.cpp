/*
 * Follows a member skill through its life: language detection, publishing, promotion, rollback,
 * removal and the lookup of its reference. Publishing has two outcomes, and the tests steer
 * between them by changing the stored advisor, the settings or the files: the package is replaced
 * at once, or the new one waits under distillation_candidates. Folder contents and the advisor
 * record are checked together, because both must name the same version. The steps inside a test
 * build on one another and cannot be reordered.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "member_skill/publish.h"
#include "member_skill/versions.h"
#include "member_skill_world.h"
#include "persistence/store_access.h"
#include "workspace/loaders/advisor_loaders.h"

namespace vantor::member_skill {
namespace {

namespace fs = std::filesystem;
using test_world::read_file;
using test_world::write_file;

// Counts the direct entries, files included. The check for existence comes first because
// directory_iterator throws on a missing folder; absent and empty therefore both give 0.
std::size_t folder_count(const fs::path& folder) {
  if (!fs::exists(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

bool skill_listed(test_world::World& world, std::string_view name) {
  return persistence::with_store(world.state(), [&](const store::AppStore& store) {
           return std::any_of(store.skills.begin(), store.skills.end(),
                              [&](const auto& skill) { return skill.name == name; });
         }).value();
}

TEST(MemberSkillLanguage, DetectionCases) {
  struct Case {
    const char* name;
    std::optional<std::string> knowledge_language;
    std::string profile;
    const char* language;
    const char* status;
    double confidence;
  };
  // The share of Chinese characters among the letters decides, and a quarter is enough. One of
  // four is 0.25 and gives 中文; one of five is 0.2 and gives English with confidence 1 - 0.2 = 0.8.
  // Two of three is rounded to 0.67. Without any letters the fallback applies, and a language set
  // by the user is trimmed and wins over a Chinese profile.
  for (const auto& c : {Case{"user set", " English ", "中文中文", "English", "user-specified", 1.0},
                        Case{"digits only", std::nullopt, "123 !?", "中文", "fallback", 0.35},
                        Case{"exactly a quarter", std::nullopt, "中abc", "中文", "auto-detected", 0.25},
                        Case{"below a quarter", std::nullopt, "中abcd", "English", "auto-detected", 0.8},
                        Case{"two thirds", std::nullopt, "中文a", "中文", "auto-detected", 0.67}}) {
    store::AdvisorRecord record;
    record.name = c.profile;
    record.knowledge_language = c.knowledge_language;
    const auto detected = detect_member_skill_language(record, std::nullopt);
    EXPECT_EQ(detected.language, c.language) << c.name;
    EXPECT_EQ(detected.status, c.status) << c.name;
    EXPECT_DOUBLE_EQ(detected.confidence, c.confidence) << c.name;
  }
  // Knowledge files join the sample: three English files outweigh a Chinese name.
  testing::TempHome home;
  store::AdvisorRecord record;
  record.name = "中文";
  record.knowledge_files = {"a.md", "b.md", "c.md", "d.md"};
  for (const char* file : {"a.md", "b.md", "c.md"}) write_file(home.root() / file, "plain english words");
  // A fourth file with so many letters would show in the result: if its 300 letters counted, the
  // share would be 2 of 353 and the confidence 0.99.
  write_file(home.root() / "d.md", std::string(300, 'x'));
  const auto detected = detect_member_skill_language(record, home.root());
  EXPECT_EQ(detected.language, "English");
  // "plain english words" has 17 letters, three times over 51. With the two from the name, 1 -
  // 2/53 rounds to 0.96.
  EXPECT_DOUBLE_EQ(detected.confidence, 0.96);  // 2 CJK against 51 letters; d.md is not read
}

TEST(MemberSkillPublish, FirstPublishThenCandidateThenAutomaticPromotion) {
  test_world::World world({test_world::advisor("a1")});
  const fs::path skill = world.skill_folder("member-a1");

  // No package exists yet, so there is nothing to protect and the result goes live without a
  // candidate stage.
  auto first = publish_member_skill_for_advisor(world.state(), "a1", "advisor-create");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->candidate);
  EXPECT_EQ(first->skill_name, "member-a1");
  EXPECT_EQ(first->package_path, skill.string());
  EXPECT_TRUE(first->refreshed_catalog);
  EXPECT_TRUE(first->version.starts_with("member-skill-v1-"));
  // A published version is also saved under versions, which is what makes the rollback at the end
  // possible.
  EXPECT_TRUE(fs::is_regular_file(skill / "versions" / first->version / "SKILL.md"));
  EXPECT_NE(read_file(skill / "member.json").find("sourceEvent=advisor-create; sourceKind=manual-profile; "
                                                  "knowledgeFiles=0"),
            std::string::npos);
  auto record = world.stored_advisor("a1");
  EXPECT_EQ(record.member_skill_ref, "member-a1");
  EXPECT_EQ(record.member_skill_version, first->version);
  // The text that advisor() fills in holds only Latin letters, so detection settles on English.
  EXPECT_EQ(record.detected_knowledge_language, "English");
  EXPECT_EQ(record.language_detection_status, "auto-detected");
  EXPECT_TRUE(skill_listed(world, "member-a1"));

  // Ready and intact: the new distillation waits as a candidate.
  const std::string current = read_file(skill / "SKILL.md");
  auto second = publish_member_skill_for_advisor(world.state(), "a1", "advisor-update");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->candidate);
  // The path still names the live package, not the candidate's folder; the latter is found only in
  // the advisor record.
  EXPECT_EQ(second->package_path, skill.string());
  // The live text must stay byte for byte the same while a candidate waits. The same copy serves
  // again after the rollback.
  EXPECT_EQ(read_file(skill / "SKILL.md"), current);
  const fs::path candidate = skill / "distillation_candidates" / second->version;
  EXPECT_TRUE(fs::is_regular_file(candidate / "SKILL.md"));
  record = world.stored_advisor("a1");
  // The active version stays the first one, and the candidate has its own fields, so the runtime
  // can go on using the live package.
  EXPECT_EQ(record.member_skill_version, first->version);
  EXPECT_EQ(record.member_skill_candidate_version, second->version);
  EXPECT_EQ(record.member_skill_candidate_path, candidate.string());
  EXPECT_EQ(record.member_skill_candidate_source_event, "advisor-update");

  // Promoting it by hand, then publishing with automatic promotion on.
  ASSERT_TRUE(promote_member_skill_candidate(world.state(), "a1", std::nullopt));
  EXPECT_EQ(world.stored_advisor("a1").member_skill_version, second->version);
  // With this flag the third publish meets the same ready and intact package as the second did,
  // yet ends as the live version.
  world.set_setting("memberSkillFlags", Json{{"member_skill_auto_refresh", true}});
  auto third = publish_member_skill_for_advisor(world.state(), "a1", "members:enqueue-distillation");
  ASSERT_TRUE(third) << third.error();
  EXPECT_FALSE(third->candidate);
  // Nothing may remain in the candidate folder after automatic promotion, and the candidate field
  // in the record is cleared as well.
  EXPECT_FALSE(fs::exists(skill / "distillation_candidates" / third->version));
  EXPECT_TRUE(fs::is_regular_file(skill / "versions" / third->version / "SKILL.md"));
  EXPECT_NE(read_file(skill / "SKILL.md").find(third->version), std::string::npos);
  record = world.stored_advisor("a1");
  EXPECT_EQ(record.member_skill_version, third->version);
  EXPECT_FALSE(record.member_skill_candidate_version);
  // The first publish, the second after its promotion by hand, and the third: replacing the live
  // package does not drop older versions.
  EXPECT_EQ(folder_count(skill / "versions"), 3u);

  // Rolling back to the first version.
  auto rolled = rollback_member_skill_version(world.state(), "a1", first->version);
  ASSERT_TRUE(rolled) << rolled.error();
  // Rollback brings back the exact text of the first version, and the record follows it.
  EXPECT_EQ(read_file(skill / "SKILL.md"), current);
  EXPECT_EQ(world.stored_advisor("a1").member_skill_version, first->version);
}

TEST(MemberSkillPublish, ReplacesDirectlyWhenThePackageIsNotAnIntactReadyOne) {
  test_world::World world({test_world::advisor("a1")});
  const fs::path skill = world.skill_folder("member-a1");
  ASSERT_TRUE(publish_member_skill_for_advisor(world.state(), "a1", "advisor-create"));

  struct Case {
    const char* name;
    std::function<void(store::AdvisorRecord&)> change;
  };
  // Each change makes the stored package unfit to be kept as the live one. A publish repairs the
  // reference, so the next case starts from a working package again.
  const std::vector<Case> cases = {
      {"gained knowledge over a profile-only package",
       [&](store::AdvisorRecord& a) {
         a.knowledge_files = {"notes.md"};
         // The file must exist, not just be listed: its text is looked for in the evidence after
         // the loop.
         write_file(workspace::loaders::advisor_knowledge_dir(world.state(), "a1").value() / "notes.md", "Knowledge notes");
       }},
      {"reference names another skill", [](store::AdvisorRecord& a) { a.member_skill_ref = "member-other"; }},
      {"status not ready", [](store::AdvisorRecord& a) { a.member_skill_status = "failed"; }},
  };
  for (const auto& c : cases) {
    world.change_advisor("a1", c.change);
    auto published = publish_member_skill_for_advisor(world.state(), "a1", "advisor-update");
    ASSERT_TRUE(published) << c.name << ": " << published.error();
    EXPECT_FALSE(published->candidate) << c.name;
    EXPECT_NE(read_file(skill / "SKILL.md").find(published->version), std::string::npos) << c.name;
    EXPECT_EQ(world.stored_advisor("a1").member_skill_ref, "member-a1") << c.name;
  }
  EXPECT_NE(read_file(skill / "references" / "knowledge-evidence.md").find("## notes.md\n\nKnowledge notes\n"),
            std::string::npos);
  // The record still says the skill is published, but without SKILL.md the package is no longer
  // intact, so it is replaced directly.
  fs::remove(skill / "SKILL.md");
  auto published = publish_member_skill_for_advisor(world.state(), "a1", "advisor-update");
  ASSERT_TRUE(published);
  EXPECT_FALSE(published->candidate);
  // Covers the publishes above as a whole: none of them left a candidate behind.
  EXPECT_EQ(folder_count(skill / "distillation_candidates"), 0u);

  EXPECT_EQ(publish_member_skill_for_advisor(world.state(), "nobody", "x").error().message(), "成员不存在");
  // An unknown advisor is refused without leaving an empty skill folder.
  EXPECT_FALSE(fs::exists(world.skill_folder("member-nobody")));
}

TEST(MemberSkillRemove, DeletesThePackageFolderOnly) {
  test_world::World world({test_world::advisor("a1")});
  ASSERT_TRUE(publish_member_skill_for_advisor(world.state(), "a1", "advisor-create"));
  const fs::path skill = world.skill_folder("member-a1");
  write_file(world.workspace() / "skills" / "keep" / "SKILL.md", "---\nname: keep\n---\n");

  // No name and a blank name both succeed without deleting anything. A blank name joined to the
  // skills folder must not end up meaning that folder itself.
  EXPECT_TRUE(remove_member_skill_package(world.state(), std::nullopt));
  EXPECT_TRUE(remove_member_skill_package(world.state(), std::string("  ")));
  EXPECT_TRUE(fs::exists(skill));
  // The name is trimmed before use, so the stored reference may carry spaces around it.
  EXPECT_TRUE(remove_member_skill_package(world.state(), std::string(" member-a1 ")));
  EXPECT_FALSE(fs::exists(skill));
  EXPECT_TRUE(fs::exists(world.workspace() / "skills" / "keep" / "SKILL.md"));
  EXPECT_TRUE(remove_member_skill_package(world.state(), std::string("../keep")));
  EXPECT_TRUE(fs::exists(world.workspace() / "skills" / "keep" / "SKILL.md"));
  // Removal also takes the skill out of the catalog in the store, not just off the disk.
  EXPECT_FALSE(skill_listed(world, "member-a1"));
}

TEST(MemberSkillRef, OverlayFlagAndTrimming) {
  store::AppStore store;
  store::AdvisorRecord with_ref = test_world::advisor("a1");
  with_ref.member_skill_ref = " member-x ";
  store::AdvisorRecord blank = test_world::advisor("a2");
  blank.member_skill_ref = "  ";
  store.advisors = {with_ref, blank};
  EXPECT_EQ(advisor_member_skill_ref(store, "a1"), "member-x");
  // A reference of spaces counts as none, so callers never get an empty skill name.
  EXPECT_EQ(advisor_member_skill_ref(store, "a2"), std::nullopt);
  // Ids are compared with regard to case.
  EXPECT_EQ(advisor_member_skill_ref(store, "A1"), std::nullopt);
  // Turning the overlay off hides even a valid reference; the same lookup for "a1" succeeded
  // before.
  store.settings = Json{{"memberRuntimeOverlay", false}};
  EXPECT_EQ(advisor_member_skill_ref(store, "a1"), std::nullopt);
}

}  // namespace
}  // namespace vantor::member_skill
