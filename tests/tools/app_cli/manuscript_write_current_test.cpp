/*
 * Covers writes to the manuscript a session is bound to and the choice between saving directly and
 * storing a proposal for review. The session metadata decides: if the associated package is the
 * current project, the write reads the present text, merges the new body into it and records a
 * proposal; otherwise it goes straight to the save channel. Content checks and a skill's save
 * rules run before either route touches a channel. The outcome is observed in three places: the
 * recorded channel calls, the proposals in the store and the announced events.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/manuscript_write.h"
#include "tools/app_cli/payload_helpers.h"
#include "workspace/workspace.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// The package path is spelled "./drafts//a" and the project path "drafts/a", so the binding is
// recognised only if both are tidied before they are compared.
const Json kBoundLongform{{"currentAuthoringProjectPath", "drafts/a"},
                          {"currentAuthoringContentPath", "drafts/a/content.md"},
                          {"currentAuthoringProjectKind", "article"},
                          {"associatedPackageFilePath", "./drafts//a"},
                          {"associatedPackageKind", "longform"},
                          {"associatedPackageTitle", "Spring"}};

// The bound manuscript holds `current`; saves answer {"saved": true}. The manuscripts area
// keeps the proposals.
class ManuscriptWriteCurrentTest : public AppCliFixture {
 protected:
  ManuscriptWriteCurrentTest() {
    // Captures `this` so that the reply holds whatever `current` contains when the read happens.
    answers["manuscripts:read"] = [this](const Json&) -> Result<Json> { return Json{{"content", current}}; };
    answers["manuscripts:save"] = [](const Json&) -> Result<Json> { return Json{{"saved", true}}; };
  }

  // Returns a copy of the records, so a list taken earlier does not change with later writes.
  std::vector<store::ManuscriptWriteProposalRecord> proposals() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.manuscript_write_proposals; });
  }
  std::vector<std::string> channels() {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call.channel);
    return names;
  }

  // Front matter, a blank line and a body: merges must keep the first part and replace the last.
  std::string current = "---\ntitle: Spring\n---\n\nold body";
};

TEST_F(ManuscriptWriteCurrentTest, RefusesWithoutProjectOrContent) {
  // A session without authoring metadata is refused just like no session at all, even though the
  // content is usable.
  for (auto session : {std::optional<std::string_view>(), std::optional<std::string_view>("s1")}) {
    auto answer = executor(session).handle_manuscript_write_current(Json{{"content", "x"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "manuscripts write-current requires an active authoring project");
  }
  set_metadata(kBoundLongform);
  // Missing, blank and null content get the same refusal. Its message is a whole JSON envelope
  // compared as text, so key order counts. The raw string needs its own delimiter because the
  // message itself contains a parenthesis followed by a quote.
  for (const Json& payload : {Json::object(), Json{{"content", " \n "}}, Json{{"content", nullptr}}}) {
    auto answer = executor().handle_manuscript_write_current(payload);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              R"json({"action":"manuscripts.writeCurrent","error":{"code":"EMPTY_CONTENT_REJECTED","message":"manuscripts.writeCurrent requires non-empty content; use Write(path=\"manuscripts://current\", content=\"完整正文\")","retryable":false},"ok":false,"tool":"workflow"})json");
  }
  // A field the write does not take, or one of the wrong kind, is named; the path is the
  // session's, never the model's.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"content", 5}}, "请求参数 `content` 应为文本"},
      {Json{{"content", "x"}, {"metadata", "m"}}, "请求参数 `metadata` 应为对象"},
      {Json("text"), "请求参数应为 JSON 对象"},
  };
  // Wrong types get a plain message naming the field instead of the empty-content envelope, so the
  // number 5 is not mistaken for missing text.
  for (const auto& [payload, text] : refused) {
    auto answer = executor().handle_manuscript_write_current(payload);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(ManuscriptWriteCurrentTest, WritesAnUnboundTargetDirectly) {
  // The associated package is "drafts/other", not the current project, so the target is unbound
  // and no proposal is made.
  set_metadata({{"currentAuthoringProjectPath", "drafts/a"}, {"currentAuthoringContentPath", "drafts/a/content.md"},
                {"associatedPackageFilePath", "drafts/other"}, {"associatedPackageKind", "longform"}});
  auto answer = executor().handle_manuscript_write_current(Json{{"content", "  word  "}});
  ASSERT_TRUE(answer) << answer.error();
  // The size counts the trimmed text, 4 bytes for "word", while the channel receives the content
  // with its blanks. The path sent is the project's, not that of its content file.
  EXPECT_EQ(*answer, (Json{{"projectPath", "drafts/a"}, {"contentPath", "drafts/a/content.md"}, {"savedBytes", 4},
                           {"result", {{"saved", true}}}}));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].channel, "manuscripts:save");
  EXPECT_EQ(calls()[0].payload, (Json{{"content", "  word  "}, {"path", "drafts/a"}}));
  EXPECT_TRUE(proposals().empty());
}

TEST_F(ManuscriptWriteCurrentTest, TheBoundLongformPackageGetsAProposal) {
  set_metadata(kBoundLongform);
  // Brings front matter with a different title and trailing blanks, to show that neither survives
  // into the proposal.
  auto answer = executor().handle_manuscript_write_current(
      Json{{"content", "---\ntitle: Model\n---\nnew body  "}, {"metadata", {{"k", 1}}}});
  ASSERT_TRUE(answer) << answer.error();
  // Only a read took place: until the proposal is accepted, the manuscript itself is left alone.
  EXPECT_EQ(channels(), std::vector<std::string>{"manuscripts:read"});
  EXPECT_EQ(calls()[0].payload, "drafts/a");

  const auto stored = proposals();
  ASSERT_EQ(stored.size(), 1u);
  const store::ManuscriptWriteProposalRecord& record = stored[0];
  EXPECT_TRUE(record.id.starts_with("manuscript-proposal-"));
  EXPECT_EQ(record.file_path, "drafts/a");
  EXPECT_EQ(record.session_id, "s1");
  EXPECT_EQ(record.tool_call_id, "call-1");
  EXPECT_EQ(record.draft_type, "longform");
  EXPECT_EQ(record.title, "Spring");
  EXPECT_EQ(record.metadata, (Json{{"k", 1}}));
  // The base is the complete text as read, front matter included, so a diff compares two whole
  // documents.
  EXPECT_EQ(record.base_content, current);
  // The file's front matter is kept and the model's is dropped.
  EXPECT_EQ(record.proposed_content, "---\ntitle: Spring\n---\n\nnew body");
  EXPECT_EQ(record.created_at, record.updated_at);

  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["proposalCreated"], true);
  EXPECT_EQ((*answer)["requiresReview"], true);
  EXPECT_EQ((*answer)["filePath"], "drafts/a");
  // The answer carries the stored record in its serialised form, so a client can show the proposal
  // without fetching it.
  EXPECT_EQ((*answer)["proposal"], write_record_value(record));
  EXPECT_EQ((*answer)["message"], "已生成待审改稿提案。请在稿件编辑器里查看 diff，并手动接受或拒绝。");
  const auto announced = events.payloads_of("manuscripts:write-proposal");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0]["filePath"], "drafts/a");
}

// The comparison is made after the merge: "old body" under the file's own front matter equals the
// current text, although the submitted content alone does not. No record is stored and no event is
// sent.
TEST_F(ManuscriptWriteCurrentTest, TheSameTextProposesNothing) {
  set_metadata(kBoundLongform);
  auto answer = executor().handle_manuscript_write_current(Json{{"content", "old body"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"success", true}, {"proposalCreated", false}, {"unchanged", true}, {"filePath", "drafts/a"},
                           {"message", "AI 返回的稿件与当前内容一致，没有生成新的改稿提案。"}}));
  EXPECT_TRUE(proposals().empty());
  EXPECT_TRUE(events.payloads_of("manuscripts:write-proposal").empty());
  EXPECT_EQ(channels(), std::vector<std::string>{"manuscripts:read"});
}

TEST_F(ManuscriptWriteCurrentTest, ProposalFailuresSaveNothing) {
  set_metadata(kBoundLongform);
  // Without the current text there is no base to merge into. The read error is passed on, and the
  // write does not fall back to a direct save.
  answers["manuscripts:read"] = [](const Json&) -> Result<Json> { return fail("Path is outside manuscripts root"); };
  auto unreadable = executor().handle_manuscript_write_current(Json{{"content", "x"}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "Path is outside manuscripts root");
  EXPECT_EQ(channels(), (std::vector<std::string>{"manuscripts:read"}));
  EXPECT_TRUE(proposals().empty());
}

TEST_F(ManuscriptWriteCurrentTest, SavesToTheBoundPackageReplaceEachOthersProposal) {
  set_metadata(kBoundLongform);
  // An ordinary "save" that names the bound package is routed to a proposal too, under either
  // spelling of the path. Both spellings resolve to one file, so the second proposal takes the
  // place of the first, while each of the two is announced.
  for (const char* path : {"./drafts//a", "drafts/a"}) {
    auto answer = executor().handle_manuscripts({"save", path}, Json{{"content", std::string("body via ") + path}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["proposalCreated"], true);
  }
  const auto stored = proposals();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].proposed_content, "---\ntitle: Spring\n---\n\nbody via drafts/a");
  EXPECT_EQ(events.payloads_of("manuscripts:write-proposal").size(), 2u);
  for (const std::string& channel : channels()) EXPECT_NE(channel, "manuscripts:save");
}

// The metadata names no associated package, so the write is direct. Content from the option is
// trimmed before it is sent, unlike content in the payload. Missing content turns into the usual
// empty-content refusal instead of a parsing error.
TEST_F(ManuscriptWriteCurrentTest, LegacyVerbDefaultsTheContent) {
  set_metadata({{"currentAuthoringProjectPath", "p"}, {"currentAuthoringContentPath", "p/content.md"}});
  auto answer = executor().handle_manuscripts({"write-current", "--content", "  opt  "}, Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(calls().back().payload, (Json{{"content", "opt"}, {"path", "p"}}));
  auto empty = executor().handle_manuscripts({"write-current"}, Json::object());
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message().find("EMPTY_CONTENT_REJECTED"), std::string::npos);
}

TEST_F(ManuscriptWriteCurrentTest, TheModelsWriteToTheCurrentManuscriptReachesTheProposal) {
  set_metadata(kBoundLongform);
  // These marks describe a call made under an older tool name; the write must still end in a
  // proposal.
  const Json compat{{"legacyToolName", "Write"}, {"legacyCommand", "manuscripts://current"}};
  auto answer = executor().execute(
      Json{{"action", "manuscripts.writeCurrent"}, {"payload", {{"content", "new body"}}}, {"__compat", compat}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["data"]["proposalCreated"], true);
  EXPECT_EQ(events.payloads_of("manuscripts:write-proposal").size(), 1u);

  // The refusal envelope is passed on as it is.
  auto refused = executor().execute(
      Json{{"action", "manuscripts.writeCurrent"}, {"payload", {{"content", " "}}}, {"__compat", compat}});
  ASSERT_FALSE(refused);
  // The message equals the helper's text exactly, so execute has not wrapped one envelope in
  // another.
  EXPECT_EQ(refused.error().message(), empty_manuscript_content_refusal());
}

// A session-scoped workspace skill "house" whose save rules refuse "TODO" and three line feeds.
TEST_F(ManuscriptWriteCurrentTest, FailingSaveRulesStopTheWriteBeforeAnythingHappens) {
  // The workspace folder and active space have to be stored before the root is looked up, since
  // the skill's files are written below that root.
  ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
    store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
    store.active_space_id = "default";
  }));
  auto workspace = workspace::workspace_root(state);
  ASSERT_TRUE(workspace) << workspace.error();
  const auto folder = *workspace / "skills" / "house";
  std::filesystem::create_directories(folder / "rules");
  std::ofstream(folder / "SKILL.md") << "---\nname: house\n---\nWrite well.\n";
  std::ofstream(folder / "rules" / "host-save-validators.json")
      << R"({"rules": [{"ruleType": "containsAny", "message": "a", "values": ["TODO"]},
                       {"ruleType": "blankLineRunAtLeast", "message": "b"}]})";
  runtime_records::SkillRecord skill;
  skill.name = "house";
  skill.location = "skills://house";
  // A session-scoped skill takes effect when the session lists it, which the "activeSkills" entry
  // below does.
  skill.body = "---\nactivationScope: session\n---\nWrite well.";
  ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { store.skills.push_back(skill); }));
  set_metadata(merge_payload(kBoundLongform, {{"activeSkills", {"house"}}}));

  // All failures are reported together, each prefixed with the skill's name, instead of stopping
  // at the first rule.
  const std::string refusal = "保存前校验未通过：house: a；house: b。请先修正文案后再保存。";
  auto current = executor().handle_manuscript_write_current(Json{{"content", "TODO\n\n\nend"}});
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error().message(), refusal);
  // This path is not the bound package, which shows that the rules also guard a plain save.
  auto saved = executor().handle_manuscripts({"save", "drafts/other"}, Json{{"content", "TODO\n\n\nend"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), refusal);
  // Even the read that starts a proposal is absent, so the rules run ahead of the first channel
  // call.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(proposals().empty());

  // An existing Markdown file keeps its name and is no post or article: the rules do not apply.
  std::filesystem::create_directories(*workspace / "manuscripts" / "drafts");
  std::ofstream(*workspace / "manuscripts" / "drafts" / "notes.md") << "old";
  auto markdown = executor().handle_manuscripts({"save", "notes.md"}, Json{{"content", "TODO"}});
  ASSERT_TRUE(markdown) << markdown.error();
  EXPECT_EQ(channels(), std::vector<std::string>{"manuscripts:save"});
  EXPECT_EQ(calls()[0].payload["path"], "drafts/notes.md");
}

}  // namespace
}  // namespace vantor::tools::app_cli
