/*
 * Pins down how an advisor record becomes a skill package on disk. The tests follow the data: the
 * id becomes a folder name, knowledge files become bounded excerpts, record and excerpts become
 * the artifact texts, and these are written into a folder. Many checks compare exact text, so a
 * change of wording, key order or line ends in the generated files shows up here. Apart from the
 * files in a TempHome, the tests share no state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "member_skill/package.h"
#include "member_skill_world.h"
#include "workspace/loaders/advisor_loaders.h"

namespace vantor::member_skill {
namespace {

namespace fs = std::filesystem;
using test_world::read_file;
using test_world::write_file;

TEST(MemberSkillName, SlugOfTheAdvisorId) {
  struct Case {
    std::string_view id, name;
  };
  // Slashes and dots each turn into one hyphen, and runs are not merged: the five characters of
  // "../.." give five hyphens after "member-", six in a row. An empty id gets the fixed name
  // "root", so the result never ends at the bare prefix.
  for (auto [id, name] : {Case{"advisor-17", "member-advisor-17"}, Case{"team/a.b", "member-team-a-b"},
                          Case{"a/b.c", "member-a-b-c"}, Case{"", "member-root"}, Case{"../..", "member------"}}) {
    EXPECT_EQ(member_skill_name(id), name) << id;
  }
}

TEST(MemberSkillVersionName, OnlyOnePlainFolderName) {
  // Dots are refused only when they form the whole name or a path step. "a..b" is an ordinary
  // folder name and passes.
  const std::string_view good_names[] = {"member-skill-v1-1700000000000", "v2", "a..b"};
  for (std::string_view good : good_names) {
    EXPECT_TRUE(check_member_skill_version_name(good)) << good;
  }
  // The last entry needs its explicit length of 3. Built from the plain literal, the view would
  // end at the NUL and test the valid name "a".
  const std::string_view bad_names[] = {"", "  ", ".", "..", "../x", "a/b", "a\\b", std::string_view("a\0b", 3)};
  for (std::string_view bad : bad_names) {
    auto checked = check_member_skill_version_name(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message(), "成员技能版本名无效：" + std::string(bad));
  }
}

TEST(MemberSkillExcerpts, SamplesAndExcerptsAreCutByCharacters) {
  testing::TempHome home;
  const fs::path folder = home.root() / "k";
  write_file(folder / "zh.md", "知识库内容");
  write_file(folder / "bad.md", "\xff\xfe oops");
  // The limit counts characters, not bytes: three of these characters take nine bytes in UTF-8,
  // and a cut at three bytes would leave only the first one.
  EXPECT_EQ(read_member_skill_sample(folder / "zh.md", 3), "知识库");
  // Text that is not valid UTF-8 gives an empty sample, the same result as a missing file, so
  // callers need no error path for either.
  EXPECT_EQ(read_member_skill_sample(folder / "bad.md", 10), "");
  EXPECT_EQ(read_member_skill_sample(folder / "missing.md", 10), "");

  // NUL and carriage return are dropped, the inner newline stays, and white space at both ends is
  // trimmed. The explicit length keeps the embedded NUL from ending the string early.
  EXPECT_EQ(workspace::loaders::build_excerpt_around(std::string("  a\0b\r\nc\r \n ", 13), 100), "ab\nc");
  // The ellipsis counts toward the limit: three letters plus one sign make four.
  EXPECT_EQ(workspace::loaders::build_excerpt_around("abcdef", 4), "abc…");
}

TEST(MemberSkillEvidence, FirstEightFilesWithTextGiveExcerpts) {
  testing::TempHome home;
  const fs::path folder = home.root() / "knowledge";
  store::AdvisorRecord record = test_world::advisor("a1");
  // Four files without usable text, four with, and two past the eighth entry.
  record.knowledge_files = {"missing.md", "empty.md", "blank.md", "bad.md", "long.md",
                            "f5.md",      "f6.md",    "f7.md",    "f8.md",  "f9.md"};
  write_file(folder / "empty.md", "");
  write_file(folder / "blank.md", " \n\t ");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the file cannot be
  // decoded.
  write_file(folder / "bad.md", "\xc3\x28");
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += (i % 100 == 99) ? '\n' : 'x';
  write_file(folder / "long.md", long_text);
  for (int i = 5; i <= 9; ++i) write_file(folder / ("f" + std::to_string(i) + ".md"), "file " + std::to_string(i));

  const auto evidence = collect_member_skill_evidence(record, folder);
  // The cap of eight applies to the listed names before unusable files are dropped. The first four
  // give nothing, long.md and f5 to f7 give the four entries, and f8 and f9 do not move up to fill
  // the gaps.
  ASSERT_EQ(evidence.size(), 4u);
  EXPECT_EQ(evidence[0].file_name, "long.md");
  // 1799 characters of text plus the ellipsis. A byte count would give 1802, since the ellipsis
  // takes three bytes.
  EXPECT_EQ(char_count(evidence[0].excerpt), 1800u);
  EXPECT_TRUE(evidence[0].excerpt.ends_with("…"));
  EXPECT_EQ(evidence.back().file_name, "f7.md");
}

TEST(MemberSkillArtifacts, TextsWithoutKnowledge) {
  store::AdvisorRecord record = test_world::advisor("a/b.c");
  // A blank personality is replaced by a default sentence in SKILL.md, while persona.json keeps
  // the three spaces as they were given.
  record.personality = "   ";
  // The name counts in knowledgeFileCount although no evidence is passed for it: that number comes
  // from the record, not from the excerpts.
  record.knowledge_files = {"gone.md"};
  const auto artifacts = build_member_skill_artifacts(record, "member-a-b-c", "v-1", "中文",
                                                      "sourceEvent=x; sourceKind=files; knowledgeFiles=1", {});

  EXPECT_TRUE(artifacts.skill_md.starts_with("---\nname: member-a-b-c\ndescription: 栖翎成员「Ada」的蒸馏技能。"));
  EXPECT_NE(artifacts.skill_md.find("## Persona\n保持该成员在团队中的专业视角。\n\n## System Prompt\nAnswer with data.\n"),
            std::string::npos);
  EXPECT_NE(artifacts.skill_md.find("## Distilled Evidence\n- 当前没有可内联的知识片段；回答时优先遵循成员设定，事实性内容需要明确不确定性。\n\n"),
            std::string::npos);
  EXPECT_NE(artifacts.skill_md.find("- Member id: `a/b.c`\n- Display name: Ada\n- Avatar: ada.png\n"
                                    "- Distilled version: `v-1`\n"),
            std::string::npos);
  EXPECT_TRUE(artifacts.skill_md.ends_with("only mention uncertainty when it changes the recommendation.\n"));
  EXPECT_EQ(artifacts.knowledge_evidence,
            "# Knowledge Evidence\n\nNo advisor knowledge files were available during this distillation.\n");

  // Comparing raw text fixes what a parsed comparison would miss: two-space indentation, the order
  // of the keys and the lack of a newline after the closing brace.
  EXPECT_TRUE(artifacts.member_json.starts_with("{\n  \"advisorId\": \"a/b.c\",\n  \"advisorName\": \"Ada\",\n"));
  EXPECT_TRUE(artifacts.member_json.ends_with("  \"youtubeChannel\": null\n}"));
  auto member = parse_json(artifacts.member_json).value();
  EXPECT_EQ(member["knowledgeFileCount"], 1);
  EXPECT_EQ(member["language"], "中文");
  auto persona = parse_json(artifacts.persona_json).value();
  EXPECT_EQ(persona["personality"], "   ");
  auto scope = parse_json(artifacts.retrieval_scope_json).value();
  // Repeated languages are not removed, so a member whose own language is 中文 has it twice in the
  // list.
  EXPECT_EQ(scope["languagePriority"], Json::array({"中文", "中文", "English"}));
  EXPECT_EQ(scope["youtubeChannel"], nullptr);
  // The extra parentheses are required: the preprocessor does not group by braces, and the commas
  // inside would split the macro's arguments.
  EXPECT_EQ(scope["toolCallHint"], (Json{{"advisorId", "a/b.c"}, {"scope", "knowledge"}, {"tool", "resource"}}));
  EXPECT_EQ(parse_json(artifacts.tool_policy_json).value()["allowedTools"], Json::array({"resource"}));

  // One JSON object per line, with no newline after the last one.
  EXPECT_EQ(artifacts.heuristics_jsonl,
            "{\"kind\":\"identity\",\"rule\":\"Answer as Ada, preserving the member role and voice.\"}\n"
            "{\"kind\":\"retrieval\",\"rule\":\"Search advisor-bound knowledge before making factual claims from "
            "imported files or videos.\"}\n"
            "{\"kind\":\"language\",\"rule\":\"Use 中文 unless the user explicitly requests another language.\"}");
  EXPECT_EQ(artifacts.examples_readme,
            "# Examples\n\nUse this folder for reviewed sample replies from Ada. Runtime generation does not require "
            "examples to exist.\n");
}

TEST(MemberSkillArtifacts, EvidenceListsSixInSkillAndAllInReferences) {
  store::AdvisorRecord record = test_world::advisor("a1");
  record.youtube_channel = Json{{"id", "UC1"}};
  std::vector<KnowledgeEvidenceEntry> evidence;
  for (int i = 0; i < 8; ++i) evidence.push_back({"f" + std::to_string(i) + ".md", "line one\nline two"});
  // Longer than the 700 characters that a SKILL.md bullet may show. The cut there adds no
  // ellipsis, as the next bullet follows directly after the last 'y'.
  evidence[0].excerpt = std::string(750, 'y');
  const auto artifacts = build_member_skill_artifacts(record, "member-a1", "v", "English", "s", evidence);

  EXPECT_NE(artifacts.skill_md.find("- `f0.md`: " + std::string(700, 'y') + "\n- `f1.md`: line one line two\n"),
            std::string::npos);
  EXPECT_NE(artifacts.skill_md.find("- `f5.md`"), std::string::npos);
  EXPECT_EQ(artifacts.skill_md.find("- `f6.md`"), std::string::npos);
  // The reference file keeps the line break inside an excerpt, whereas the bullet in SKILL.md
  // joins both lines with a space. It also lists f6 and f7, which the six-entry limit keeps out of
  // SKILL.md.
  EXPECT_NE(artifacts.knowledge_evidence.find("\n## f7.md\n\nline one\nline two\n"), std::string::npos);
  EXPECT_TRUE(artifacts.knowledge_evidence.starts_with("# Knowledge Evidence\n\n## f0.md\n\n"));
  EXPECT_EQ(parse_json(artifacts.member_json).value()["youtubeChannel"], (Json{{"id", "UC1"}}));
}

TEST(MemberSkillPackageWrite, ReplacesTheTenFilesAndKeepsEverythingElse) {
  testing::TempHome home;
  const fs::path folder = home.root() / "skills" / "member-a1";
  // Only this file belongs to the package. The notes and the saved version stand for content that
  // a rewrite must leave alone, so the writer cannot simply clear the folder first.
  write_file(folder / "SKILL.md", "old");
  write_file(folder / "notes.txt", "mine");
  write_file(folder / "versions" / "v0" / "SKILL.md", "saved");
  const auto artifacts = build_member_skill_artifacts(test_world::advisor("a1"), "member-a1", "v1", "English", "s", {});
  ASSERT_TRUE(write_member_skill_package(folder, artifacts));
  EXPECT_EQ(read_file(folder / "SKILL.md"), artifacts.skill_md);
  EXPECT_EQ(read_file(folder / "scripts" / "README.md"), artifacts.scripts_readme);
  EXPECT_EQ(read_file(folder / "references" / "knowledge-evidence.md"), artifacts.knowledge_evidence);
  EXPECT_EQ(read_file(folder / "notes.txt"), "mine");
  EXPECT_EQ(read_file(folder / "versions" / "v0" / "SKILL.md"), "saved");

  // A regular file in the parent's place makes it impossible to create the package folder, on any
  // platform and whatever the user's rights. The failure must come back as a result that carries
  // the system's error text.
  write_file(home.root() / "blocked", "a file where a folder must go");
  auto failed = write_member_skill_package(home.root() / "blocked" / "pkg", artifacts);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("os error"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace vantor::member_skill
