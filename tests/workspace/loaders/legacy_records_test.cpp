#include "migration/legacy_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "helpers/manuscript_package_paths.h"
#include "runtime_records/session_records.h"
#include "store/app_store.h"
#include "support/temp_home.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::migration {
namespace {

namespace fs = std::filesystem;

// A legacy database built by the sqlite3 program from SQL statements.
fs::path legacy_db_from_sql(const fs::path& path, const std::string& sql) {
  fs::create_directories(path.parent_path());
  const fs::path script = path.parent_path() / "fixture.sql";
  std::ofstream(script, std::ios::binary) << sql;
  const std::string command = fmt::format("sqlite3 '{}' < '{}'", path.string(), script.string());
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "sqlite3 failed: " << command;
  fs::remove(script);
  return path;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LegacyRecordValues, JsonTextFieldAndStringLists) {
  struct Case {
    const char* row;
    std::optional<Json> expected;
  };
  const std::vector<Case> json_cases = {
      {R"({"v":"  {\"a\":1}  "})", Json{{"a", 1}}},
      {R"({"v":" not json "})", Json(" not json ")},
      {R"({"v":"1 2"})", Json("1 2")},
      {R"({"v":"   "})", std::nullopt},
      {R"({"v":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"v":7})", Json(7)},
      {R"({"v":[1]})", Json::array({1})},
  };
  for (const auto& c : json_cases) {
    EXPECT_EQ(optional_json_text_field(Json::parse(c.row), "v"), c.expected) << c.row;
  }

  struct ListCase {
    const char* tags;
    std::vector<std::string> expected;
  };
  const std::vector<ListCase> list_cases = {
      {R"("[\"a\",\"b\"]")", {"a", "b"}},
      {R"("[1,2]")", {}},
      {R"("a,b")", {}},
      {"null", {}},
  };
  for (const auto& c : list_cases) {
    const Json row = Json::parse(std::string(R"({"tags":)") + c.tags + "}");
    EXPECT_EQ(memory_from_row(row).tags, c.expected) << c.tags;
  }
}

TEST(LegacyRecordValues, RowsBecomeRecordsWithTheirDefaults) {
  // Digits stored as text or a real timestamp are no integer.
  EXPECT_EQ(chat_message_from_row(Json::parse(R"({"timestamp":"123"})")).created_at, "0");
  EXPECT_EQ(chat_message_from_row(Json::parse(R"({"timestamp":1.5})")).created_at, "0");
  EXPECT_EQ(chat_message_from_row(Json::parse(R"({"timestamp":123})")).created_at, "123");
  const auto defaults = chat_message_from_row(Json::array());
  EXPECT_EQ(defaults.role, "assistant");
  EXPECT_EQ(defaults.created_at, "0");

  EXPECT_TRUE(tool_result_from_row(Json::parse(R"({"success":2})")).success);
  EXPECT_FALSE(tool_result_from_row(Json::parse(R"({"success":"1"})")).success);
  EXPECT_EQ(tool_result_from_row(Json::parse(R"({"original_chars":null})")).original_chars, std::nullopt);

  EXPECT_FALSE(space_from_row(Json::parse(R"({"id":"  "})")));
  EXPECT_FALSE(space_from_row(Json::parse(R"({"id":5})")));
  EXPECT_EQ(space_from_row(Json::parse(R"({"id":" s1 "})"))->id, "s1");
  EXPECT_EQ(space_from_row(Json::parse(R"({"id":"s1"})"))->name, "未命名空间");
  EXPECT_EQ(chat_session_from_row(Json::parse(R"({"id":5})")).id, "");

  const auto memory = memory_from_row(Json::parse(R"({"id":"m","updated_at":null})"));
  EXPECT_EQ(memory.scope, "user");
  EXPECT_EQ(memory.source, Json({{"kind", "legacy_import"}}));
  EXPECT_EQ(memory.confidence, 0.75);
  EXPECT_EQ(memory.type, "general");
  EXPECT_FALSE(memory.updated_at);

  EXPECT_EQ(archive_sample_from_row(Json::parse(R"({"is_featured":3})")).is_featured, 3);
}

// A store pointing at a workspace inside the test home.
store::AppStore workspace_store(const testing::TempHome& home) {
  store::AppStore store;
  store.active_space_id = "default";
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}, {"theme", "dark"}};
  store.spaces.push_back({"default", "默认", "0", "0"});
  return store;
}

const char* kLegacySql = R"(
create table settings (api_key text, proxy_url text, active_space_id text, model_name text, unrelated text);
insert into settings values ('sk-1', 'http://127.0.0.1:9', 'b', null, 'x');
insert into settings values ('sk-2', 'ignored', 'a', 'm', 'y');
create table spaces (id text, name text, created_at integer, updated_at integer);
insert into spaces values ('a', 'A', 1, 1);
insert into spaces values ('b', null, 2, 2);
insert into spaces values ('  ', 'blank', 3, 3);
create table chat_sessions (id text, created_at integer, updated_at integer);
insert into chat_sessions values ('s1', 1, 1);
insert into chat_sessions values ('s2', 2, 2);
create table chat_messages (id text, session_id text, role text, content text, timestamp integer);
insert into chat_messages values ('m2', 's1', null, 'later', 20);
insert into chat_messages values ('m1', 's1', 'user', 'first', 10);
create table user_memories (id text, content text, tags text, created_at integer, updated_at integer);
insert into user_memories values ('u1', 'likes tea', '["drink"]', 1, 5);
)";

TEST(LegacyStoreImport, ImportsSettingsSpacesAndEmptyListsWithoutTouchingTheFile) {
  testing::TempHome home;
  set_workspace_files_reload(&workspace::loaders::hydrate_store_from_workspace_files);
  const fs::path db =
      legacy_db_from_sql(home.config() / "quell-march-desktop" / "quellmarch.db", kLegacySql);
  const std::string bytes = file_bytes(db);
  // An old modification time shows any write, however quick.
  fs::last_write_time(db, fs::last_write_time(db) - std::chrono::hours(24));
  const auto mtime = fs::last_write_time(db);

  store::AppStore store = workspace_store(home);
  store.settings["model_name"] = "kept-over-null";
  store.chat_messages.push_back({"existing", "s0", "user", "hi", std::nullopt, std::nullopt, std::nullopt, "1"});
  ASSERT_TRUE(maybe_import_legacy_store(store, home.root() / "vantor-state.json"));

  // Settings: the first row's columns that are among the taken-over keys; a NULL one
  // keeps the value the store had.
  EXPECT_EQ(store.settings["api_key"], "sk-1");
  EXPECT_EQ(store.settings["proxy_url"], "http://127.0.0.1:9");
  EXPECT_EQ(store.settings["model_name"], "kept-over-null");
  EXPECT_FALSE(store.settings.contains("unrelated"));
  EXPECT_EQ(store.settings["theme"], "dark");

  // Spaces replaced (blank ids skipped, newest first); the active space is one of them.
  ASSERT_EQ(store.spaces.size(), 2u);
  EXPECT_EQ(store.spaces[0].id, "b");
  EXPECT_EQ(store.spaces[0].name, "未命名空间");
  EXPECT_EQ(store.spaces[1].id, "a");
  EXPECT_EQ(store.active_space_id, "b");

  // Each list by itself: sessions filled in updated order, messages kept as they were.
  ASSERT_EQ(store.chat_sessions.size(), 2u);
  EXPECT_EQ(store.chat_sessions[0].id, "s2");
  EXPECT_EQ(store.chat_sessions[0].title, "New Chat");
  ASSERT_EQ(store.chat_messages.size(), 1u);
  EXPECT_EQ(store.chat_messages[0].id, "existing");
  // The workspace holds no memory files: the imported memory stays.
  ASSERT_EQ(store.memories.size(), 1u);
  EXPECT_EQ(store.memories[0].tags, std::vector<std::string>{"drink"});
  EXPECT_TRUE(store.legacy_imported_at);
  EXPECT_EQ(store.legacy_import_source, db.string());

  // The other program's file is only read: same bytes, same time, no journal files.
  EXPECT_EQ(file_bytes(db), bytes);
  EXPECT_EQ(fs::last_write_time(db), mtime);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(db.string() + suffix)) << suffix;
  }
  // Nor can a statement run through the reader change it.
  EXPECT_FALSE(run_sqlite_json_lines(db, "delete from spaces returning json_object('id', id);"));
  EXPECT_EQ(file_bytes(db), bytes);
}

TEST(LegacyStoreImport, GuardsAndTheActiveSpaceFallBack) {
  testing::TempHome home;
  set_workspace_files_reload(&workspace::loaders::hydrate_store_from_workspace_files);
  const fs::path db = legacy_db_from_sql(home.root() / "legacy.db", R"(
create table settings (unrelated text);
insert into settings values ('x');
create table spaces (id text);
insert into spaces values ('only-legacy');
create table chat_sessions (id text);
insert into chat_sessions values ('s1');
)");
  store::AppStore store = workspace_store(home);
  store.spaces.push_back({"second", "2", "0", "0"});
  store.active_space_id = "gone";
  store.chat_sessions.push_back({});
  ASSERT_TRUE(import_legacy_store_from_db(store, home.root() / "vantor-state.json", db));
  // Two spaces already: the legacy spaces are not read; an unknown active space is "default".
  EXPECT_EQ(store.spaces.size(), 2u);
  EXPECT_EQ(store.active_space_id, "default");
  EXPECT_EQ(store.chat_sessions.size(), 1u);
  EXPECT_EQ(store.settings, workspace_store(home).settings);
  EXPECT_TRUE(store.legacy_imported_at);

  // No database at all: nothing changes.
  store::AppStore untouched = workspace_store(home);
  EXPECT_EQ(maybe_import_legacy_store(untouched, home.root() / "vantor-state.json").error().message(),
            "legacy database not found");
  EXPECT_FALSE(untouched.legacy_imported_at);

  // A table that cannot be read ends the import with the reader's text.
  const fs::path broken = home.root() / "broken.db";
  std::ofstream(broken) << "not a database at all, just text that is long enough to be read";
  EXPECT_FALSE(import_legacy_store_from_db(untouched, home.root() / "vantor-state.json", broken));
}

TEST(LegacyPaths, DecodesUrlPathsAndFindsNoteAssets) {
  struct DecodeCase {
    const char* input;
    const char* expected;
  };
  for (const auto& c : std::vector<DecodeCase>{{"a+b%", "a+b%"},
                                               {"%E4%BD%A0%20x", "你 x"},
                                               {"%zz%4", "%zz%4"},
                                               {"%FF%41", "%FF%41"}}) {
    EXPECT_EQ(decode_url_path(c.input), c.expected) << c.input;
  }

  testing::TempHome home;
  const fs::path base = home.root() / "notes";
  fs::create_directories(base / "img");
  std::ofstream(base / "img" / "a b.png") << "x";
  std::ofstream(base / "c.png") << "x";
  const auto url_of = [](const fs::path& p) { return helpers::file_url_for_path(p); };
  struct AssetCase {
    std::string value;
    std::optional<std::string> expected;
  };
  const std::string abs = (base / "img" / "a b.png").string();
  const std::vector<AssetCase> cases = {
      {"img/a%20b.png", url_of(base / "img" / "a b.png")},
      {"local-file:" + abs, url_of(base / "img" / "a b.png")},
      {"file://LOCALHOST" + abs, url_of(base / "img" / "a b.png")},
      // Another host names no local file; the name is found below the base folder.
      {"file://server/share/c.png", url_of(base / "c.png")},
      // An old absolute path through a folder named like the base folder.
      {"/old/place/notes/img/a b.png", url_of(base / "img" / "a b.png")},
      {"file:///C:/stuff/c.png", url_of(base / "c.png")},
      {"   ", std::nullopt},
      {"missing.png", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(optional_asset_url_from_note_path(base, Json(c.value)), c.expected) << c.value;
  }
  EXPECT_FALSE(optional_asset_url_from_note_path(base, Json(5)));
  // The root folder has no name to search by.
  EXPECT_FALSE(optional_asset_url_from_note_path("/", Json("/nowhere/c.png")));
}

}  // namespace
}  // namespace vantor::migration
