/*
 * Checks how a member skill package is copied, summarised, compared, rolled back, promoted and
 * discarded, using real folders under a temporary home. The plain tests call the copy, summary and
 * diff functions on bare folders. The fixture tests add a stored advisor record and call the
 * version functions through the world's state. There a result has two halves, the files in the
 * skill folder and the record that names their version, and tests of refused or failed calls check
 * that these stay as they were. Saved versions live under "versions" and candidates under
 * "distillation_candidates", both inside the skill folder itself, so replacing a package must
 * leave those two alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "member_skill/package.h"
#include "member_skill/versions.h"
#include "member_skill_world.h"
#include "persistence/store_access.h"

namespace vantor::member_skill {
namespace {

namespace fs = std::filesystem;
using test_world::read_file;
using test_world::write_file;

// The version string is what makes two packages differ, so a test can tell from SKILL.md which one
// is in place. The ASSERT here ends only this helper: the calling test carries on after a failed
// write, though it is marked as failed.
void write_versioned_package(const fs::path& folder, std::string_view version) {
  const auto artifacts =
      build_member_skill_artifacts(test_world::advisor("a1"), "member-a1", version, "English", "s", {});
  ASSERT_TRUE(write_member_skill_package(folder, artifacts));
}

TEST(MemberSkillCopy, ReplacesThePackageAndKeepsHistory) {
  testing::TempHome home;
  const fs::path source = home.root() / "source";
  const fs::path destination = home.root() / "skill";
  write_versioned_package(source, "new");
  write_file(source / "references" / "extra.md", "extra");
  // The copy takes the files directly inside references and skips folders below it, so this one
  // must not turn up in the destination.
  write_file(source / "references" / "nested" / "skipped.md", "nested");
  write_versioned_package(destination, "old");
  // Only the old package has this reference file. References are replaced rather than merged, so
  // it has to disappear.
  write_file(destination / "references" / "stale.md", "stale");
  write_file(destination / "versions" / "v0" / "SKILL.md", "saved");
  write_file(destination / "distillation_candidates" / "c0" / "SKILL.md", "pending");
  // A file that belongs to no package; the copy must leave it where it is.
  write_file(destination / "notes.txt", "mine");

  ASSERT_TRUE(copy_member_skill_dir(source, destination));
  EXPECT_EQ(read_file(destination / "SKILL.md"), read_file(source / "SKILL.md"));
  EXPECT_EQ(read_file(destination / "references" / "extra.md"), "extra");
  EXPECT_FALSE(fs::exists(destination / "references" / "stale.md"));
  EXPECT_FALSE(fs::exists(destination / "references" / "nested"));
  EXPECT_EQ(read_file(destination / "versions" / "v0" / "SKILL.md"), "saved");
  EXPECT_EQ(read_file(destination / "distillation_candidates" / "c0" / "SKILL.md"), "pending");
  EXPECT_EQ(read_file(destination / "notes.txt"), "mine");
  // Nothing of the copy's own work is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(destination)) names.push_back(entry.path().filename().string());
  // A package with its references folder makes ten entries, as the next test counts; versions,
  // distillation_candidates and notes.txt bring it to 13. A leftover temporary file or folder
  // would raise the number.
  EXPECT_EQ(names.size(), 13u);
}

TEST(MemberSkillCopy, FailedCopyKeepsTheOldPackage) {
  testing::TempHome home;
  const fs::path source = home.root() / "broken";
  const fs::path destination = home.root() / "skill";
  write_versioned_package(source, "broken");
  // One missing package file is enough to make the copy fail, and the old package must then still
  // be whole.
  fs::remove(source / "workflow.json");
  write_versioned_package(destination, "old");
  write_file(destination / "references" / "kept.md", "kept");
  const std::string old_skill = read_file(destination / "SKILL.md");

  auto copied = copy_member_skill_dir(source, destination);
  ASSERT_FALSE(copied);
  // The message has to carry the system's own error text, not just say that the copy failed.
  EXPECT_NE(copied.error().message().find("os error"), std::string::npos) << copied.error();
  EXPECT_EQ(read_file(destination / "SKILL.md"), old_skill);
  EXPECT_TRUE(fs::is_regular_file(destination / "workflow.json"));
  EXPECT_EQ(read_file(destination / "references" / "kept.md"), "kept");
  // Ten entries are the old package and its references folder, so a higher count would mean the
  // failed copy left working files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 10);

  // A copy to a new place that fails leaves no half-made folder.
  EXPECT_FALSE(copy_member_skill_dir(source, home.root() / "versions" / "v9"));
  EXPECT_FALSE(fs::exists(home.root() / "versions" / "v9"));
}

TEST(MemberSkillSummaries, PreviewFallbacksAndDiff) {
  testing::TempHome home;
  const fs::path base = home.root() / "base";
  const fs::path other = home.root() / "other";
  std::string long_skill;
  // Each of these characters takes three bytes in UTF-8. The preview limit counts characters: a
  // cut at 1800 bytes would leave just 600 of them.
  for (int i = 0; i < 2000; ++i) long_skill += "字";
  write_file(base / "SKILL.md", long_skill);
  // With no member.json in the folder yet, the version comes from the second argument, and without
  // a third argument updatedAt is null.
  auto summary = read_member_skill_version_summary(base, "fallback", std::nullopt);
  EXPECT_EQ(char_count(summary["skillPreview"].get<std::string>()), 1800u);
  EXPECT_EQ(summary["version"], "fallback");
  EXPECT_EQ(summary["updatedAt"], nullptr);
  EXPECT_EQ(summary["path"], base.string());
  write_file(base / "member.json", R"({"version": "v7", "updatedAt": 5})");
  // Now member.json supplies the version ahead of the fallback, but the time passed in wins over
  // the file's own updatedAt of 5.
  summary = read_member_skill_version_summary(base, "fallback", "12");
  EXPECT_EQ(summary["version"], "v7");
  EXPECT_EQ(summary["updatedAt"], "12");

  // Lines are compared with their outer spaces trimmed, so "  kept line  " matches "kept line" and
  // counts as neither added nor removed.
  std::string base_text = "same\n  kept line  \nold only\n";
  std::string other_text = "same\nkept line\ntwice\ntwice\n";
  for (int i = 0; i < 20; ++i) other_text += "new " + std::to_string(i) + "\n";
  write_file(base / "SKILL.md", base_text);
  write_file(other / "SKILL.md", other_text);
  const Json diff = diff_member_skill_dirs(base, other);
  // Two "twice" lines plus the 20 numbered ones: a repeated line counts each time it occurs.
  EXPECT_EQ(diff["addedCount"], 22);
  // The list stops at 12 entries while addedCount still gives the full number.
  ASSERT_EQ(diff["added"].size(), 12u);
  EXPECT_EQ(diff["added"][0], "twice");
  EXPECT_EQ(diff["added"][1], "twice");
  EXPECT_EQ(diff["removed"], Json::array({"old only"}));
  EXPECT_EQ(diff["removedCount"], 1);
}

// Starts each test with one advisor whose record says that version member-skill-v1-2 is ready. The
// tests write the package folders themselves, so record and disk can be set apart on purpose.
class MemberSkillVersionsTest : public ::testing::Test {
 protected:
  MemberSkillVersionsTest() : world_({ready_advisor()}) {}

  // Static because the constructor calls it to build world_, before the fixture's members exist.
  static store::AdvisorRecord ready_advisor() {
    store::AdvisorRecord record = test_world::advisor("a1");
    record.member_skill_ref = "member-a1";
    record.member_skill_status = "ready";
    record.member_skill_version = "member-skill-v1-2";
    record.detected_knowledge_language = "English";
    return record;
  }

  fs::path skill() { return world_.skill_folder("member-a1"); }

  test_world::World world_;
};

TEST_F(MemberSkillVersionsTest, InspectListsNewestVersionFirst) {
  // No package has been written by the test at this point, and the current version still matches
  // the one in the record.
  auto empty = inspect_member_skill_versions(world_.state(), "a1");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ((*empty)["versions"], Json::array());
  EXPECT_EQ((*empty)["candidate"], nullptr);
  EXPECT_EQ((*empty)["current"]["version"], "member-skill-v1-2");
  EXPECT_EQ((*empty)["skillName"], "member-a1");

  write_versioned_package(skill(), "member-skill-v1-2");
  // Folder names and versions are crossed on purpose: x1 holds "b" and x2 holds "a". Sorting by
  // folder name, or by the order of writing, would put "a" before "b"; the expected order is by
  // version, descending.
  write_versioned_package(skill() / "versions" / "x1", "b");
  write_versioned_package(skill() / "versions" / "x2", "a");
  write_versioned_package(skill() / "versions" / "x3", "c");
  // Neither this folder, which lacks SKILL.md, nor the plain file below counts as a version.
  write_file(skill() / "versions" / "no-skill" / "member.json", "{}");
  write_file(skill() / "versions" / "plain-file", "x");
  // SKILL.md alone is enough to be listed; the folder name then serves as the version.
  write_file(skill() / "versions" / "named" / "SKILL.md", "no member file");
  auto listed = inspect_member_skill_versions(world_.state(), "a1").value();
  std::vector<std::string> order;
  for (const auto& v : listed["versions"]) order.push_back(v["version"]);
  EXPECT_EQ(order, (std::vector<std::string>{"named", "c", "b", "a"}));

  world_.change_advisor("a1", [](store::AdvisorRecord& a) { a.member_skill_candidate_version = "cand"; });
  write_versioned_package(skill() / "distillation_candidates" / "cand", "cand");
  listed = inspect_member_skill_versions(world_.state(), "a1").value();
  EXPECT_EQ(listed["candidate"]["version"], "cand");
  // The test sets no source event on the record, so this is the value the listing falls back to.
  EXPECT_EQ(listed["candidate"]["sourceEvent"], "knowledge-update");
  EXPECT_EQ(listed["candidate"]["diff"]["addedCount"], 1);  // the distilled version line
}

TEST_F(MemberSkillVersionsTest, RollbackRestoresATrimmedVersionAndRefusesOthers) {
  write_versioned_package(skill(), "member-skill-v1-2");
  write_versioned_package(skill() / "versions" / "member-skill-v1-1", "member-skill-v1-1");
  write_file(skill() / "versions" / "member-skill-v1-1" / "references" / "old.md", "old");
  write_file(skill() / "versions" / "hollow" / "member.json", "{}");
  // Gives "../../victim" below a real SKILL.md to aim at, so that the name must be refused for its
  // form and the file can be checked for changes afterwards.
  write_file(world_.workspace() / "skills" / "victim" / "SKILL.md", "not a member skill");

  // The spaces around the name are trimmed before the folder is looked up, and the result and the
  // record carry the trimmed name.
  auto restored = rollback_member_skill_version(world_.state(), "a1", "  member-skill-v1-1 ");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(member_skill_result_value(*restored),
            (Json{{"candidate", false}, {"language", "English"}, {"packagePath", skill().string()},
                  {"refreshedCatalog", true}, {"skillName", "member-a1"}, {"status", "ready"},
                  {"version", "member-skill-v1-1"}}));
  // A rollback copies: the saved version stays in versions and can be restored again.
  EXPECT_EQ(read_file(skill() / "SKILL.md"), read_file(skill() / "versions" / "member-skill-v1-1" / "SKILL.md"));
  EXPECT_EQ(read_file(skill() / "references" / "old.md"), "old");
  const auto record = world_.stored_advisor("a1");
  EXPECT_EQ(record.member_skill_version, "member-skill-v1-1");
  EXPECT_EQ(record.member_skill_status, "ready");
  EXPECT_TRUE(record.member_skill_last_distilled_at);

  struct Refused {
    std::string version;
    std::string error;
  };
  // A blank name is reported as missing, and one that would leave the versions folder as invalid.
  // "hollow" is a valid name and its folder exists, but without SKILL.md it is reported as not
  // existing.
  for (const auto& r : {Refused{"  ", "缺少要回滚的成员技能版本"},
                        Refused{"../x", "成员技能版本名无效：../x"},
                        Refused{"../../victim", "成员技能版本名无效：../../victim"},
                        Refused{"..", "成员技能版本名无效：.."},
                        Refused{"hollow", "成员技能历史版本不存在：" + (skill() / "versions" / "hollow").string()}}) {
    auto refused = rollback_member_skill_version(world_.state(), "a1", r.version);
    ASSERT_FALSE(refused) << r.version;
    EXPECT_EQ(refused.error().message(), r.error);
  }
  EXPECT_EQ(read_file(world_.workspace() / "skills" / "victim" / "SKILL.md"), "not a member skill");
  EXPECT_EQ(world_.stored_advisor("a1").member_skill_version, "member-skill-v1-1");
  EXPECT_EQ(rollback_member_skill_version(world_.state(), "nobody", "v").error().message(), "成员不存在");
}

TEST_F(MemberSkillVersionsTest, RollbackToAnIncompleteVersionKeepsTheCurrentPackage) {
  write_versioned_package(skill(), "member-skill-v1-2");
  write_versioned_package(skill() / "versions" / "partial", "partial");
  // SKILL.md is still there, so unlike "hollow" this version is found, and the rollback fails
  // later, on the missing file.
  fs::remove(skill() / "versions" / "partial" / "persona.json");
  const std::string current = read_file(skill() / "SKILL.md");

  auto failed = rollback_member_skill_version(world_.state(), "a1", "partial");
  ASSERT_FALSE(failed);
  EXPECT_EQ(read_file(skill() / "SKILL.md"), current);
  EXPECT_TRUE(fs::is_regular_file(skill() / "persona.json"));
  // The record may change only once the files are in place; otherwise it would name "partial" over
  // the old package.
  EXPECT_EQ(world_.stored_advisor("a1").member_skill_version, "member-skill-v1-2");
}

TEST_F(MemberSkillVersionsTest, PromoteValidatesThenMakesTheCandidateCurrent) {
  write_versioned_package(skill(), "member-skill-v1-2");
  world_.change_advisor("a1", [&](store::AdvisorRecord& a) {
    a.member_skill_candidate_version = "cand";
    a.member_skill_candidate_path = (skill() / "distillation_candidates" / "cand").string();
    a.member_skill_candidate_source_event = "advisor-update";
    a.member_skill_candidate_created_at = "5";
  });
  write_versioned_package(skill() / "distillation_candidates" / "bad", "bad");
  // An emptied heuristics file makes the candidate fail validation while all its files still
  // exist.
  write_file(skill() / "distillation_candidates" / "bad" / "heuristics.jsonl", "");
  // An explicit version is used instead of the recorded candidate, which is "cand" here.
  auto invalid = promote_member_skill_candidate(world_.state(), "a1", "bad");
  ASSERT_FALSE(invalid);
  // Only the start is compared, since the validation report follows the message as JSON.
  EXPECT_TRUE(invalid.error().message().starts_with("成员技能候选校验失败：{\"canonicalAllowedTools\":[\"resource\"],"))
      << invalid.error();
  EXPECT_EQ(promote_member_skill_candidate(world_.state(), "a1", "../versions").error().message(),
            "成员技能版本名无效：../versions");
  EXPECT_EQ(promote_member_skill_candidate(world_.state(), "a1", "gone").error().message(),
            "成员技能候选不存在：" + (skill() / "distillation_candidates" / "gone").string());

  write_versioned_package(skill() / "distillation_candidates" / "cand", "cand");
  // Without a version the candidate named in the record is promoted.
  auto promoted = promote_member_skill_candidate(world_.state(), "a1", std::nullopt);
  ASSERT_TRUE(promoted) << promoted.error();
  EXPECT_EQ(promoted->version, "cand");
  EXPECT_FALSE(promoted->candidate);
  EXPECT_EQ(read_file(skill() / "SKILL.md"), read_file(skill() / "distillation_candidates" / "cand" / "SKILL.md"));
  // Promotion also saves the package under versions, so a later rollback can return to it.
  EXPECT_TRUE(fs::is_regular_file(skill() / "versions" / "cand" / "SKILL.md"));
  const auto record = world_.stored_advisor("a1");
  EXPECT_EQ(record.member_skill_version, "cand");
  EXPECT_FALSE(record.member_skill_candidate_version);
  EXPECT_FALSE(record.member_skill_candidate_path);
  EXPECT_FALSE(record.member_skill_candidate_source_event);
  // A blank version counts as none given, and the record's candidate was cleared by the promotion
  // above, so nothing is left to publish.
  EXPECT_EQ(promote_member_skill_candidate(world_.state(), "a1", " ").error().message(), "没有可发布的成员技能候选版本");
}

// The discard as the channel runs it: the record cleared, then the folder it named deleted.
Result<void> discard_candidate(AppState& state, std::string_view advisor_id) {
  // The result holds an optional folder: an error means the record was refused and nothing may be
  // deleted, while an empty optional means there is no folder to remove.
  auto folder = clear_member_skill_candidate_record(state, advisor_id);
  if (!folder) return fail(folder.error());
  if (*folder) remove_member_skill_candidate_folder(**folder);
  return {};
}

TEST_F(MemberSkillVersionsTest, DiscardDeletesOnlyInsideTheCandidateFolder) {
  const fs::path outside = world_.workspace() / "manuscripts";
  write_file(outside / "draft.md", "precious");
  // Three paths that must be refused: one elsewhere in the workspace, one that begins with the
  // candidate folder but leaves it through "..", and the candidate folder itself, whose removal
  // would take every candidate with it.
  for (const fs::path& path : {outside, skill() / "distillation_candidates" / ".." / "versions",
                               skill() / "distillation_candidates"}) {
    world_.change_advisor("a1", [&](store::AdvisorRecord& a) {
      a.member_skill_candidate_version = "c";
      a.member_skill_candidate_path = path.string();
    });
    // The folder must really exist, or the check that it survived would prove nothing.
    fs::create_directories(path);
    auto refused = discard_candidate(world_.state(), "a1");
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message(), "成员技能候选路径不在候选目录内：" + path.string());
    EXPECT_TRUE(fs::exists(path)) << path;
    // The path is checked before the record is cleared, so a refused discard still leaves the
    // candidate recorded.
    EXPECT_EQ(world_.stored_advisor("a1").member_skill_candidate_version, "c");
  }
  EXPECT_EQ(read_file(outside / "draft.md"), "precious");

  const fs::path candidate = skill() / "distillation_candidates" / "c";
  write_versioned_package(candidate, "c");
  // Only the path changes; the version "c" is still set from the last round of the loop.
  world_.change_advisor("a1", [&](store::AdvisorRecord& a) { a.member_skill_candidate_path = candidate.string(); });
  ASSERT_TRUE(discard_candidate(world_.state(), "a1"));
  EXPECT_FALSE(fs::exists(candidate));
  EXPECT_FALSE(world_.stored_advisor("a1").member_skill_candidate_version);
  EXPECT_FALSE(world_.stored_advisor("a1").member_skill_candidate_path);

  // A recorded folder that is already gone, and no candidate at all, both succeed.
  world_.change_advisor("a1", [&](store::AdvisorRecord& a) { a.member_skill_candidate_path = candidate.string(); });
  EXPECT_TRUE(discard_candidate(world_.state(), "a1"));
  // The call before this one cleared the path, so this one runs with no candidate recorded.
  EXPECT_TRUE(discard_candidate(world_.state(), "a1"));
  EXPECT_EQ(discard_candidate(world_.state(), "nobody").error().message(), "成员不存在");
}

}  // namespace
}  // namespace vantor::member_skill
