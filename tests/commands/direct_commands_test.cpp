/*
 * Calls shell commands by name and compares their JSON answers, or the exact text of their
 * refusals. Each test builds its own Fixture, which seeds a store, wraps it in an app state and an
 * app handle, and registers the commands against that handle. A call then goes through
 * Fixture::run, which looks the name up and turns both kinds of failure into one Result. Tests
 * about knowledge items first write files below the fixture's workspace, because those commands
 * find their records on disk and not in the seeded store.
 */
#include "commands/direct_commands.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::direct_commands {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first, since an ofstream creates a file but not its directories. The
// temporary stream closes at the end of its statement, so the text is written out before a command
// goes looking for it.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Members are built from top to bottom: workspace is derived from home, so home must stay declared
// first. It is also destroyed last, after the registry, the handle and the state that use paths
// below it.
struct Fixture {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<const state::ManagedAppHandle> app;
  state::CommandRegistry commands;

  Fixture() {
    store::AppStore store;
    // Points the commands at the same folder the tests write their knowledge files into.
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
    store.spaces = {store::SpaceRecord{"default", "默认空间", "1", "1"}, store::SpaceRecord{"s2", "Two", "2", "3"}};
    // Stored as a1, a2, a3, which is not the order advisors_list must answer, so the test can tell
    // sorting from copying.
    store::AdvisorRecord older, newer, prefix;
    older.id = "a1", older.updated_at = "100";
    newer.id = "a2", newer.updated_at = "200";
    prefix.id = "a3", prefix.updated_at = "1000";  // byte order: "200" > "1000" > "100"
    store.advisors = {older, newer, prefix};
    // The store is moved away here, so all seeding has to be done above this line.
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
    register_direct_commands(commands, app);
  }

  // An unregistered name fails with "unknown command", while a refusal by the command keeps its
  // own error. Arguments left out are sent as an empty object, not as null.
  Result<Json> run(std::string_view name, Json args = Json::object()) {
    const state::ShellCommand* command = commands.find(name);
    if (!command) return fail("unknown command");
    auto answer = (*command)(args);
    if (!answer) return fail(std::move(answer.error()));
    return std::move(*answer).into_value();
  }
};

TEST(DirectCommands, RegistersTheCommandsOfThisArea) {
  Fixture f;
  for (std::string_view name :
       {"spaces_list", "advisors_list", "advisors_list_templates", "knowledge_list",
        "knowledge_docs_list", "knowledge_list_page", "knowledge_list_youtube",
        "knowledge_get_item_detail", "knowledge_rebuild_catalog", "knowledge_open_index_root",
        "knowledge_get_index_status", "knowledge_get_file_index_dashboard",
        "notifications_permission_state", "notifications_request_permission",
        "notifications_show_system", "notifications_list_remote", "notifications_sync_remote",
        "notifications_mark_remote_read", "notifications_mark_all_remote_read"}) {
    EXPECT_NE(f.commands.find(name), nullptr) << name;
  }
  // The registry was empty before register_direct_commands ran, so finding this name would mean
  // that this area had added it.
  EXPECT_EQ(f.commands.find("ipc_invoke"), nullptr);
}

// An absent payload and a null payload give the same text, so null counts as missing. A payload
// that is present but does not decode names the reason after "is invalid:", as limit -1 does.
// Arguments outside a payload, such as limit -3, name the type they must have instead.
TEST(DirectCommands, MissingOrMistypedArgumentsAreRefusedBeforeTheBody) {
  Fixture f;
  struct Case {
    std::string_view command;
    Json args;
    std::string_view error;
  };
  for (const auto& [command, args, error] : std::vector<Case>{
           {"knowledge_list_page", Json::object(), "command `knowledge_list_page` needs the argument `payload`"},
           {"knowledge_list_page", Json{{"payload", nullptr}}, "command `knowledge_list_page` needs the argument `payload`"},
           {"knowledge_list_page", Json{{"payload", {{"limit", -1}}}},
            "command `knowledge_list_page`: the argument `payload` is invalid: invalid value: integer `-1`, expected usize"},
           {"knowledge_get_item_detail", Json{{"payload", {{"kind", "x"}}}},
            "command `knowledge_get_item_detail`: the argument `payload` is invalid: missing field `itemId`"},
           {"notifications_list_remote", Json{{"limit", -3}},
            "command `notifications_list_remote`: the argument `limit` must be an unsigned integer"},
           {"notifications_sync_remote", Json{{"unreadOnly", "yes"}},
            "command `notifications_sync_remote`: the argument `unreadOnly` must be a boolean"},
           {"notifications_mark_remote_read", Json::object(),
            "command `notifications_mark_remote_read` needs the argument `notificationId`"},
           {"notifications_show_system", Json{{"title", 5}},
            "command `notifications_show_system`: the argument `title` must be a string"},
       }) {
    auto answer = f.run(command, args);
    ASSERT_FALSE(answer) << command << " " << args;
    EXPECT_EQ(answer.error().message(), error) << command << " " << args;
  }
  // Well-typed arguments reach the body, which answers its own texts.
  EXPECT_EQ(f.run("notifications_list_remote", Json{{"limit", 3}}).error().message(), "官方账号未登录");
  // One space is a string and passes the type check; the body then refuses it, so a blank title
  // counts as no title.
  EXPECT_EQ(f.run("notifications_show_system", Json{{"title", " "}}).error().message(), "title is required");
  EXPECT_EQ(*f.run("notifications_request_permission"), (Json{{"state", "granted"}}));
}

TEST(DirectCommands, SpacesAndAdvisorsComeFromTheStore) {
  Fixture f;
  auto spaces = f.run("spaces_list");
  ASSERT_TRUE(spaces) << spaces.error();
  EXPECT_EQ((*spaces)["activeSpaceId"], "default");
  ASSERT_EQ((*spaces)["spaces"].size(), 2u);
  EXPECT_EQ((*spaces)["spaces"][1]["id"], "s2");

  // Latest updated_at first, compared as text: "200", "1000", "100" gives a2, a3, a1. A numeric
  // comparison would put a3 in front.
  auto advisors = f.run("advisors_list");
  ASSERT_TRUE(advisors) << advisors.error();
  ASSERT_EQ(advisors->size(), 3u);
  EXPECT_EQ((*advisors)[0]["id"], "a2");
  EXPECT_EQ((*advisors)[1]["id"], "a3");
  EXPECT_EQ((*advisors)[2]["id"], "a1");
  // The seed never sets this field, and only the presence of the key is checked, so a null value
  // passes too.
  EXPECT_TRUE((*advisors)[0].contains("memberSkillRef"));
}

// No knowledge file has been written at this point, so the views must take absent files for an
// empty catalog and not for an error.
TEST(DirectCommands, KnowledgeViewsOfAnEmptyCatalog) {
  Fixture f;
  for (std::string_view name : {"knowledge_list", "knowledge_docs_list", "knowledge_list_youtube"}) {
    auto list = f.run(name);
    ASSERT_TRUE(list) << name << list.error();
    EXPECT_EQ(*list, Json::array()) << name;
  }
  // The payload itself is required, but an empty object is enough. The whole answer is compared,
  // so an extra key would fail as well as a missing one.
  auto page = f.run("knowledge_list_page", Json{{"payload", Json::object()}});
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, (Json{{"items", Json::array()}, {"kindCounts", Json::object()},
                         {"nextCursor", nullptr}, {"total", 0}}));

  auto status = f.run("knowledge_get_index_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["indexedCount"], 0);
  EXPECT_EQ((*status)["isBuilding"], false);
  EXPECT_TRUE((*status)["rebuildProgress"].is_null());
  EXPECT_EQ((*status)["visualIndex"]["totalUnits"], 0);

  // With nothing to index, the board as a whole is idle while the workspace scope already reads as
  // done.
  auto board = f.run("knowledge_get_file_index_dashboard");
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ((*board)["overall"]["status"], "idle");
  ASSERT_EQ((*board)["scopes"].size(), 4u);  // the workspace after the three advisors
  EXPECT_EQ((*board)["scopes"][3]["name"], "全局知识库");
  EXPECT_EQ((*board)["scopes"][3]["status"], "done");
  EXPECT_EQ((*board)["lanes"].size(), 6u);
}

TEST(DirectCommands, ItemDetailFindsWorkspaceRecordsByKindFamily) {
  Fixture f;
  store::KnowledgeNoteRecord stored;
  stored.id = "n1";
  stored.title = "Note";
  stored.created_at = "5";
  // A note has a folder named after its id, with the record in meta.json.
  write_file(f.workspace / "knowledge/redbook/n1/meta.json", dump_pretty(record_io::to_ordered(stored)));
  store::DocumentKnowledgeSourceRecord docs;
  docs.id = "d1";
  docs.kind = "tracked-folder";
  docs.name = "Docs";
  // Document sources share one file instead: an object whose "sources" array holds the records.
  OrderedJson sources;
  sources["sources"] = OrderedJson::array({record_io::to_ordered(docs)});
  write_file(f.workspace / "knowledge/docs/sources.json", dump_pretty(sources));
  auto detail = [&](std::string id, std::string kind) {
    return f.run("knowledge_get_item_detail", Json{{"payload", {{"itemId", id}, {"kind", kind}}}});
  };
  // The note was written below knowledge/redbook and is asked for as wechat-article, so the kind
  // need not match the folder.
  auto note = detail("n1", "wechat-article");  // the note kinds share one lookup
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ((*note)["title"], "Note");
  auto source = detail("d1", "document-source");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ((*source)["name"], "Docs");
  EXPECT_EQ((*source)["visualBlocks"], Json::array());

  struct Case {
    std::string id, kind, error;
  };
  // Kinds are matched exactly, with no trimming or case folding, and the refusal repeats the kind
  // as given: the leading space of " redbook-note" leaves two spaces after the colon. Ids are not
  // trimmed either, so " n1" passes the kind check and then misses in the note lookup.
  for (const auto& [id, kind, error] :
       {Case{"n1", "Redbook-note", "未知知识项类型: Redbook-note"},
        Case{"n1", " redbook-note", "未知知识项类型:  redbook-note"},
        Case{" n1", "redbook-note", "未找到知识笔记"}, Case{"v", "youtube-video", "未找到 YouTube 视频"},
        Case{"zz", "document-source", "未找到文档源"}}) {
    auto answer = detail(id, kind);
    ASSERT_FALSE(answer) << kind;
    EXPECT_EQ(answer.error().message(), error);
  }
}

TEST(DirectCommands, RebuildChoosesTheJobFromTheMode) {
  Fixture f;
  auto rebuild = [&](Json args) { return f.run("knowledge_rebuild_catalog", std::move(args)); };
  const std::string full_refusal =
      "full rebuild may call the visual index model; pass includeVisualIndex=true after user confirmation";
  // No payload and a null payload both mean a full rebuild, which is refused unless
  // includeVisualIndex is true.
  EXPECT_EQ(rebuild(Json::object()).error().message(), full_refusal);
  EXPECT_EQ(rebuild(Json{{"payload", nullptr}}).error().message(), full_refusal);
  // An empty mode is not the same as an absent one: it is refused as unsupported, with nothing
  // between the colon and the comma.
  EXPECT_EQ(rebuild(Json{{"payload", {{"mode", ""}}}}).error().message(),
            "不支持的重建模式: ，可用值: full / fts / canonicalBlocks");
  EXPECT_EQ(rebuild(Json{{"payload", {{"mode", "canonical_reparse"}, {"includeVisualIndex", false}}}})
                .error().message(),
            "canonical reparse may call the visual index model; pass includeVisualIndex=true after "
            "user confirmation");
  // The mode is trimmed and lowercased, so " FTS " becomes "fts", and a blank sourceId becomes
  // null. This mode needs no includeVisualIndex.
  EXPECT_EQ(*rebuild(Json{{"payload", {{"mode", " FTS "}, {"sourceId", "  "}}}}),
            (Json{{"mode", "fts"}, {"sourceId", nullptr}, {"success", true},
                  {"visualIndexIncluded", false}}));
  EXPECT_EQ((*rebuild(Json{{"payload", {{"mode", "canonicalBlocks"}, {"sourceId", "s1"}}}}))["sourceId"],
            "s1");
  // A full rebuild does not keep the sourceId: "s1" goes in and null comes back, unlike
  // canonicalBlocks above.
  auto full = rebuild(Json{{"payload", {{"mode", "full"}, {"sourceId", "s1"}, {"includeVisualIndex", true}}}});
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE((*full)["sourceId"].is_null());
  EXPECT_EQ((*full)["visualIndexIncluded"], true);
  EXPECT_TRUE(full->contains("visualIndexPolicy"));
  EXPECT_EQ((*f.run("knowledge_get_index_status"))["isBuilding"], false);  // ran before the answer
}

// A script named xdg-open is put in front of the PATH, so the command starts it instead of a real
// desktop opener, and the script notes the path it was given.
TEST(DirectCommands, OpenIndexRootCreatesAndOpensTheCatalogFolder) {
  Fixture f;
  auto bin = f.home.root() / "bin";
  auto log = f.home.root() / "opened.txt";
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
  // Without the execute permission the PATH search would pass the script over.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // getenv may return null, which a std::string must not be built from. The value is copied
  // because setenv can invalidate the pointer.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  auto first = f.run("knowledge_open_index_root");
  auto second = f.run("knowledge_open_index_root");
  // Restored before the first assertion: a failing ASSERT_TRUE returns at once and would leave the
  // changed PATH to later tests in this process.
  setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(first) << first.error();
  const fs::path folder = f.workspace / ".vantor" / "index";
  EXPECT_EQ(*first, (Json{{"success", true}, {"path", folder.string()}}));
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(fs::is_directory(folder));
  std::ifstream in(log);
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  // The script appends one line per call, so two equal lines show that the second call opened the
  // folder again although it already existed.
  EXPECT_EQ(opened, folder.string() + "\n" + folder.string() + "\n");
}

}  // namespace
}  // namespace vantor::commands::direct_commands
