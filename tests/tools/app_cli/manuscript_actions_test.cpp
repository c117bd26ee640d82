/*
 * Checks how the manuscripts verbs parse their words, choose a path and build the payload for a
 * channel. The channels are replaced by echoes, so a test can read the channel and the exact
 * payload from the answer itself. Path placement is tested separately, because it depends on the
 * session's metadata and on which files already exist in the workspace.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/authoring_target.h"
#include "workspace/workspace.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Every manuscripts channel answers {"channel", "sent"}.
class ManuscriptActionsTest : public AppCliFixture {
 protected:
  ManuscriptActionsTest() {
    for (const char* channel : {"manuscripts:list", "manuscripts:read", "manuscripts:save", "manuscripts:create-file",
                                "manuscripts:delete", "manuscripts:get-layout", "manuscripts:save-layout"}) {
      // Captures the pointer by value, since the loop variable is gone when the answer runs; the
      // string literal it points to lives for the whole program.
      answers[channel] = [channel](const Json& payload) -> Result<Json> {
        return Json{{"channel", channel}, {"sent", payload}};
      };
    }
  }

  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor().handle_manuscripts(words, payload);
  }

  // Puts a real file on disk, because placement looks at existing files. The active space is set
  // before the workspace root is asked for. The temporary stream closes at the end of its
  // statement, so the text is written when the helper returns. A failed assertion here leaves only
  // this helper, not the calling test.
  void make_manuscript(const std::string& path) {
    ASSERT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) { store.active_space_id = "default"; }));
    auto root = workspace::workspace_root(state);
    ASSERT_TRUE(root) << root.error();
    const auto file = *root / "manuscripts" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "text";
  }
};

TEST_F(ManuscriptActionsTest, HelpLayoutAndUnknownVerbs) {
  // No words and a lone "layout" both answer with the namespace help and reach no channel.
  for (const Words& words : {Words{}, Words{"layout"}}) {
    auto help = run(words);
    ASSERT_TRUE(help) << help.error();
    EXPECT_EQ((*help)["namespace"], "manuscripts");
  }
  EXPECT_TRUE(calls().empty());
  app_cli_test::expect_help_verbs_are_served(*run({}), "manuscripts", [&](const Words& words) { return run(words); });

  // Verbs are matched in exact case. "save" and "write" share one handler, so a missing path is
  // reported as "write" for both, and a bare "--" already fails while the options are parsed.
  const std::pair<Words, const char*> refused[] = {
      {{"List"}, "unsupported manuscripts action: List"},
      {{"layout", "Save"}, "unsupported manuscripts layout action: Save"},
      {{"read"}, "manuscripts read requires --path"},
      {{"delete"}, "manuscripts delete requires --path"},
      {{"save"}, "manuscripts write requires --path"},
      {{"write"}, "manuscripts write requires --path"},
      {{"create"}, "manuscripts create requires --path"},
      {{"read", "--"}, "invalid empty option"},
  };
  for (const auto& [words, text] : refused) {
    // The payload carries a path in each case to show that it does not replace one missing from
    // the words.
    auto answer = run(words, Json{{"path", "in-payload.md"}});
    ASSERT_FALSE(answer) << words.front();
    EXPECT_EQ(answer.error().message(), text);
  }
}

TEST_F(ManuscriptActionsTest, EachVerbSendsItsChannelAndPayload) {
  struct Case {
    Words words;
    Json payload;
    const char* channel;
    Json sent;
  };
  // The --path option beats a positional path. For "create" the payload's texts are trimmed and a
  // blank one gives way to the option. For "save" any content text in the payload wins, even three
  // spaces, and is sent untrimmed. "read" and "delete" send the path as written, while "create"
  // and "save" add a missing ".md". "layout save" forwards the payload whole, even an array,
  // whereas "list" and "layout get" ignore it.
  const Case cases[] = {
      {{"layout", "get"}, {{"a", 1}}, "manuscripts:get-layout", Json::object()},
      {{"layout", "save", "--x", "1"}, Json::array({1, "two"}), "manuscripts:save-layout", Json::array({1, "two"})},
      {{"list", "--all"}, {{"a", 1}}, "manuscripts:list", Json::object()},
      {{"read", "notes\\a"}, Json::object(), "manuscripts:read", "notes\\a"},
      {{"read", "pos", "--path", "./opt"}, Json::object(), "manuscripts:read", "./opt"},
      {{"delete", "--path", "x/y"}, Json::object(), "manuscripts:delete", "x/y"},
      {{"create", "n/a", "--content", "opt"}, {{"title", " Given "}, {"content", "  body  "}}, "manuscripts:create-file",
       {{"parentPath", "n"}, {"name", "a.md"}, {"title", "Given"}, {"content", "body"}}},
      {{"create", "--path", "b.md", "--title", "B", "--content", "opt"}, {{"content", " "}}, "manuscripts:create-file",
       {{"parentPath", ""}, {"name", "b.md"}, {"title", "B"}, {"content", "opt"}}},
      {{"save", "--path", "42"}, Json::object(), "manuscripts:save", {{"path", "42.md"}, {"content", ""}}},
      {{"write", "notes/a", "--content", "opt"}, {{"metadata", {{"k", 1}}}}, "manuscripts:save",
       {{"path", "notes/a.md"}, {"content", "opt"}, {"metadata", {{"k", 1}}}}},
      {{"save", "notes/a.md", "--content", "opt"}, {{"content", "   "}, {"path", "other"}}, "manuscripts:save",
       {{"path", "notes/a.md"}, {"content", "   "}}},
      {{"save", "./"}, {{"content", "x"}}, "manuscripts:save", {{"path", ""}, {"content", "x"}}},
  };
  for (const Case& c : cases) {
    sent.clear();
    auto answer = run(c.words, c.payload);
    ASSERT_TRUE(answer) << c.words.front() << ": " << answer.error();
    EXPECT_EQ(*answer, (Json{{"channel", c.channel}, {"sent", c.sent}})) << c.words.front();
    // One call per verb: a write is not preceded by a read here.
    EXPECT_EQ(calls().size(), 1u) << c.words.front();
  }
}

TEST_F(ManuscriptActionsTest, TargetsArePlacedByTheAuthoringContext) {
  // Without an authoring context the path is only tidied: doubled slashes collapse and ".md" is
  // added when missing. An existing ending is neither repeated nor stripped, so "a.md.md" stays as
  // it is.
  EXPECT_EQ(executor().normalize_manuscript_target_path("notes/a"), "notes/a.md");
  EXPECT_EQ(executor().normalize_manuscript_target_path("notes//a.md"), "notes/a.md");
  EXPECT_EQ(executor(std::nullopt).normalize_manuscript_target_path("a.md.md"), "a.md.md");

  // In a creation context new targets go under "drafts" and lose any trailing ".md", even a
  // repeated one. The folder is matched as a whole segment: "drafts/b" stays put, but "draftsx/c"
  // is moved below "drafts". A path that tidies to nothing stays empty.
  set_metadata({{"intent", "manuscript_creation"}, {"saveSubdir", "drafts"}});
  const std::pair<const char*, const char*> placed[] = {
      {"a.md", "drafts/a"}, {"a.md.md", "drafts/a"}, {"drafts/b", "drafts/b"}, {"drafts", "drafts"},
      {"draftsx/c", "drafts/draftsx/c"}, {"./", ""}, {"c.txt", "drafts/c.txt"},
  };
  for (const auto& [path, target] : placed) EXPECT_EQ(executor().normalize_manuscript_target_path(path), target) << path;
  // Must come after the table above, which expects "drafts/a" for the same input. Once the
  // Markdown file exists, the target resolves to that file and keeps its extension.
  make_manuscript("drafts/a.md");
  EXPECT_EQ(executor().normalize_manuscript_target_path("a.md"), "drafts/a.md");

  // A target placed in the context is saved there.
  auto saved = run({"save", "a.md"}, Json{{"content", "x"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["sent"]["path"], "drafts/a.md");
}

}  // namespace
}  // namespace vantor::tools::app_cli
