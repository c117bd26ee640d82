/*
 * Drives the knowledge upload, delete and dialog channels through a World and checks the JSON
 * answer, the files in the member's knowledge folder and the stored record against each other.
 * Uploads use real files and symlinks under the temporary root, so the path rules meet an actual
 * file system. The list of "advisors:changed" events grows through a whole test, so the totals
 * expected at the end depend on every call made before them.
 */
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/advisor_ops/advisor_world.h"
#include "commands/advisor_ops/operations.h"
#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"

namespace vantor::commands::advisor_ops {
namespace {

namespace fs = std::filesystem;
using advisor_test_world::advisor;
using advisor_test_world::read_text;
using advisor_test_world::World;
using advisor_test_world::write_text;

// Only computes the path and creates nothing, so a later is_directory check on it shows that an
// operation made the folder.
fs::path knowledge_folder(World& world, std::string_view id) {
  return world.workspace() / "advisors" / std::string(id) / "knowledge";
}

TEST(AdvisorKnowledge, NestedFolderWithLinkLoopIsCopiedFlatAndTheWalkEnds) {
  World world({advisor("a1")});
  const fs::path source = world.root() / "notes";
  write_text(source / "top.md", "top");
  write_text(source / "deep" / "er" / "inner.txt", "inner");
  write_text(source / "deep" / ".hidden", "hidden");
  fs::create_directory_symlink(source, source / "deep" / "loop");  // leads back up the tree

  const Json answer = world.value("advisors:upload-knowledge",
                                  {{"advisorId", "a1"}, {"filePaths", {source.string()}}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["memberSkill"]["status"], "ready");
  const std::vector<std::string> files = answer["files"];
  ASSERT_EQ(files.size(), 3u);  // .hidden, inner.txt and top.md, each once
  // The stored name is thirteen digits, a dash and the bare file name; "deep/er" leaves no trace.
  // regex_match covers the whole name, so a leftover folder separator would fail here.
  const std::regex stored(R"(\d{13}-(\.hidden|inner\.txt|top\.md))");
  for (const auto& name : files) {
    EXPECT_TRUE(std::regex_match(name, stored)) << name;
    EXPECT_TRUE(fs::is_regular_file(knowledge_folder(world, "a1") / name)) << name;
  }
  // Vector equality compares order too: the record must list the files just as the answer does.
  EXPECT_EQ(world.stored("a1").knowledge_files, files);
  // One event for the whole upload, not one for each of the three files.
  EXPECT_EQ(world.changed(), (std::vector<Json>{Json{{"advisorId", "a1"}}}));
  // The lambda returns the metrics by value, so they are examined as a copy after the access to
  // the slot has ended.
  const auto metrics =
      diagnostics::metrics_slot(world.state())
          .with([](const diagnostics::DiagnosticsState& d) { return d.knowledge_ingest_metrics; }, "poisoned");
  ASSERT_TRUE(metrics && !metrics->empty());
  // Imported and total agree because the member started with no knowledge files.
  EXPECT_EQ(metrics->front().imported_file_count, 3);
  EXPECT_EQ(metrics->front().total_knowledge_file_count, 3);
}

// Three uploads are refused for different reasons: an empty list, a path that does not exist and
// an unknown member. Each still announces a change, which is why three events are expected at the
// end.
TEST(AdvisorKnowledge, RefusalsStillRunTheFollowUp) {
  World world({advisor("a1")});
  EXPECT_EQ(world.value("advisors:upload-knowledge", {{"advisorId", "a1"}, {"filePaths", Json::array()}})["error"],
            "未选择文件");
  EXPECT_EQ(world.value("advisors:upload-knowledge",
                        {{"advisorId", "a1"}, {"filePaths", {(world.root() / "missing").string()}}})["error"],
            "未找到可导入的文件");
  write_text(world.root() / "x.md", "x");
  // The source file exists this time, so the missing member is the only reason left to refuse.
  const Json unknown = world.value("advisors:upload-knowledge",
                                   {{"advisorId", "ghost"}, {"filePaths", {(world.root() / "x.md").string()}}});
  EXPECT_EQ(unknown["error"], "成员不存在");
  EXPECT_EQ(unknown["memberSkill"], (Json{{"error", "成员不存在"}, {"status", "failed"}}));
  // Even an unknown id ends up with a knowledge folder, so a folder under "advisors" is no proof
  // that the member exists.
  EXPECT_TRUE(fs::is_directory(knowledge_folder(world, "ghost")));
  EXPECT_EQ(world.changed().size(), 3u);
}

TEST(AdvisorKnowledge, SourcesAreLimitedByCaller) {
  World world({advisor("a1")});
  const fs::path secret = world.config() / "keys" / "token.txt";
  write_text(secret, "secret");
  const fs::path outside = world.root() / "home-notes" / "plan.md";
  write_text(outside, "plan");
  const fs::path inside = world.workspace() / "manuscripts" / "draft.md";
  write_text(inside, "draft");
  fs::create_directories(world.workspace() / "links");
  // The link's own path lies in the workspace while its target does not, so comparing the
  // unresolved path would let plan.md in.
  fs::create_directory_symlink(outside.parent_path(), world.workspace() / "links" / "out");

  // Nobody imports the app's configuration folder.
  EXPECT_EQ(world.value("advisors:upload-knowledge",
                        {{"advisorId", "a1"}, {"filePaths", {world.config().string()}}})["error"],
            "未找到可导入的文件");
  // The agent reads only the workspace; a link in it that leads out does not count.
  for (auto caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    // Sources that are not allowed are skipped instead of failing the call: plan.md and the linked
    // folder yield nothing, draft.md remains, and the answer is a success with one file.
    const Json agent = world.value(
        "advisors:upload-knowledge",
        {{"advisorId", "a1"},
         {"filePaths", {outside.string(), (world.workspace() / "links").string(), inside.string()}}},
        caller);
    ASSERT_EQ(agent["success"], true) << agent.dump();
    ASSERT_EQ(agent["files"].size(), 1u);
    EXPECT_TRUE(agent["files"][0].get<std::string>().ends_with("-draft.md"));
  }
  // The user may import from anywhere else.
  const Json user = world.value("advisors:upload-knowledge", {{"advisorId", "a1"}, {"filePaths", {outside.string()}}});
  EXPECT_EQ(user["files"].size(), 1u);
}

// With the workspace set to the root, "cfg/Vantor" lies inside it, so being in the workspace is
// not enough to be importable. This holds for the front end as well as for the agent.
TEST(AdvisorKnowledge, AWorkspaceAroundTheConfigurationFolderDoesNotOpenIt) {
  World world({advisor("a1")});
  // Changes the setting only; World::workspace() still returns "ws" under the root, so the paths
  // below are built from config().
  world.change([&](store::AppStore& s) { s.settings["workspace_dir"] = world.root().string(); });
  write_text(world.config() / "keys" / "token.txt", "secret");
  for (auto caller : {ChannelCaller::front_end, ChannelCaller::agent}) {
    EXPECT_EQ(world.value("advisors:upload-knowledge",
                          {{"advisorId", "a1"}, {"filePaths", {(world.config() / "keys").string()}}}, caller)["error"],
              "未找到可导入的文件");
  }
}

TEST(AdvisorKnowledge, DeleteTouchesOnlyPlainNamesInsideTheFolder) {
  World world({advisor("a1")});
  const fs::path folder = knowledge_folder(world, "a1");
  write_text(folder / "1-a.md", "a");
  // Seen from the knowledge folder, "../x" is this file. Its survival shows that the stored name
  // was not followed as a path.
  write_text(folder.parent_path() / "x", "keep");
  world.change([](store::AppStore& s) { s.advisors[0].knowledge_files = {"1-a.md", "../x"}; });

  // The call succeeds by dropping the entry from the record, although no file is removed.
  EXPECT_EQ(world.value("advisors:delete-knowledge", {{"advisorId", "a1"}, {"fileName", "../x"}}),
            (Json{{"success", true}}));
  EXPECT_EQ(read_text(folder.parent_path() / "x"), "keep");
  EXPECT_EQ(world.stored("a1").knowledge_files, std::vector<std::string>{"1-a.md"});

  EXPECT_EQ(world.value("advisors:delete-knowledge", {{"advisorId", "a1"}, {"fileName", "1-a.md"}}),
            (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(folder / "1-a.md"));
  EXPECT_TRUE(world.stored("a1").knowledge_files.empty());
  EXPECT_EQ(world.value("advisors:delete-knowledge", {{"advisorId", "nobody"}, {"fileName", "1-a.md"}}),
            (Json{{"error", "成员不存在"}, {"success", false}}));
  // Two deletions and the refusal for the unknown member: a refused delete announces a change too.
  EXPECT_EQ(world.changed().size(), 3u);
}

// These channels answer with an error outcome, not with a value whose "success" is false. Hence
// call() is used here, as value() would report a test failure.
TEST(AdvisorKnowledge, DialogsWithoutADesktopFailClearly) {
  World world({advisor("a1")});
  for (const char* channel : {"advisors:select-avatar", "advisors:pick-knowledge-files",
                              "advisors:pick-knowledge-folder"}) {
    auto outcome = world.call(channel);
    ASSERT_TRUE(outcome.is_error()) << channel;
    EXPECT_FALSE(outcome.error_text().empty());
  }
  EXPECT_TRUE(world.changed().empty());
}

}  // namespace
}  // namespace vantor::commands::advisor_ops
