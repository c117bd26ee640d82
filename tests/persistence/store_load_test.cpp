/*
 * Exercises load_store on store files put into a temporary home, checking both the store it
 * returns and what it leaves on disk. A sessions index beside the store file decides the path:
 * with one, chat sessions come back through it; without one, artifact files are read and the
 * result is saved at once. Tests therefore create, edit or delete the index before loading to
 * choose the path they mean to reach. The remaining tests check the default store and the merging
 * of discovered builtin skills, both purely in memory.
 */
#include "persistence/store_load.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/session_artifacts.h"
#include "persistence/session_index.h"
#include "persistence/store_paths.h"
#include "persistence/store_save.h"
#include "persistence_test_support.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::make_message;
using test::make_session;
using test::read_file;
using test::write_file;

// Lists the directory holding the store file, which must exist because directory_iterator throws
// otherwise. The iteration order is unspecified, so callers check the count before they look at an
// element.
std::vector<fs::path> kept_copies(const fs::path& store_path) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(store_path.parent_path())) {
    if (entry.path().filename().string().starts_with("vantor-state.json.corrupt-")) copies.push_back(entry.path());
  }
  return copies;
}

TEST(DefaultStore, HoldsTheDefaultSpaceDaemonAndRunner) {
  const store::AppStore store = default_store();
  ASSERT_EQ(store.spaces.size(), 1u);
  EXPECT_EQ(store.spaces[0].id, "default");
  EXPECT_EQ(store.spaces[0].name, "默认空间");
  EXPECT_EQ(store.active_space_id, "default");
  EXPECT_TRUE(store.settings.is_object() && store.settings.empty());
  EXPECT_EQ(store.assistant_state.last_error, "Kestrix assistant daemon is idle.");
  EXPECT_EQ(store.assistant_state.port, 31937);
  EXPECT_EQ(store.assistant_state.relay["endpointPath"], "/hooks/channel/relay");
  EXPECT_EQ(store.kestrix_state.last_error, "Kestrix runner is idle.");
  EXPECT_EQ(store.kestrix_state.heartbeat["intervalMinutes"], 30);
}

TEST(LoadStore, AMissingFileGivesTheDefaultStoreAndWritesNothing) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "Vantor" / "vantor-state.json";
  const store::AppStore store = load_store(store_path);
  EXPECT_EQ(store.active_space_id, "default");
  EXPECT_FALSE(fs::exists(store_path));
}

// Two kinds of unusable content end differently on disk: cut-off JSON is replaced by a fresh
// store, while bytes that are not text stay where they are. Both leave one copy beside the store
// file.
TEST(LoadStore, AnUnusableFileIsKeptAsideBeforeTheDefaultStoreReplacesIt) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  write_file(store_path, "{");
  const store::AppStore store = load_store(store_path);
  EXPECT_EQ(store.spaces.size(), 1u);
  auto copies = kept_copies(store_path);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), "{");
  // No sessions index existed, so loading saved at once: the file is a store now.
  EXPECT_TRUE(store::read_store_document(read_file(store_path)));

  // A directory of its own keeps the copy made for the first file out of this count.
  const fs::path binary_path = home.root() / "b" / "vantor-state.json";
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this fails as text, before any question
  // of JSON.
  write_file(binary_path, "\xff\xfe not text");
  (void)load_store(binary_path);
  ASSERT_EQ(kept_copies(binary_path).size(), 1u);
  EXPECT_EQ(read_file(binary_path), "\xff\xfe not text");  // unreadable: no save
}

TEST(LoadStore, RepairsTheAssistantDaemonState) {
  // Both rows store the same flags: enabled false, auto_start true, listening true. Only
  // last_error differs, so it alone decides the outcome: the "running" text turns enabled back on
  // and becomes the idle text, while "stopped" leaves enabled false and the text as it was.
  struct Case {
    std::string last_error;
    bool enabled_after;
    std::string error_after;
  };
  for (const auto& c : {Case{"Kestrix assistant daemon local listener is running.", true,
                             "Kestrix assistant daemon is idle."},
                        Case{"Kestrix assistant daemon stopped.", false, "Kestrix assistant daemon stopped."}}) {
    testing::TempHome home;
    const fs::path store_path = home.root() / "vantor-state.json";
    store::AppStore stored;
    stored.assistant_state.enabled = false;
    stored.assistant_state.auto_start = true;
    stored.assistant_state.listening = true;
    stored.assistant_state.last_error = c.last_error;
    stored.debug_logs = {"x"};
    // An empty index is still an index: it keeps this load off the path that reads artifact files
    // and saves at once.
    ASSERT_TRUE(write_session_index(store_path, {}));
    write_file(store_path, store::write_store_document(stored));
    const store::AppStore loaded = load_store(store_path);
    EXPECT_FALSE(loaded.assistant_state.listening);
    EXPECT_EQ(loaded.assistant_state.enabled, c.enabled_after) << c.last_error;
    EXPECT_EQ(loaded.assistant_state.last_error, c.error_after);
    EXPECT_TRUE(loaded.debug_logs.empty());
  }
}

TEST(LoadStore, BringsBackTheIndexedSessionsButNotTheArchivedOnes) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore stored;
  stored.chat_sessions = {make_session("a"), make_session("b"), make_session("c")};
  stored.chat_messages = {make_message("m1", "a")};
  ASSERT_TRUE(persist_store(store_path, stored));
  // persist_store has written the index along with the store, one entry per session in store
  // order, so entry 1 is "b". Archiving it there alone, with the store file unchanged, must bring
  // back "a" and "c" in that order.
  auto index = *load_session_index(store_path);
  index[1].archived = true;
  ASSERT_TRUE(write_session_index(store_path, index));

  const store::AppStore loaded = load_store(store_path);
  ASSERT_EQ(loaded.chat_sessions.size(), 2u);
  EXPECT_EQ(loaded.chat_sessions[0].id, "a");
  EXPECT_EQ(loaded.chat_sessions[1].id, "c");
  EXPECT_TRUE(loaded.chat_messages.empty());  // history stays on disk until opened
}

TEST(LoadStore, WithoutAnIndexReadsArtifactFilesAllOrNothing) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore inline_records;
  inline_records.chat_messages = {make_message("inline", "x")};
  write_file(store_path, store::write_store_document(inline_records));
  PersistedSessionArtifacts good;
  good.session_id = "a";
  good.chat_messages = {make_message("m1", "a")};
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {good}));
  // One unreadable file makes the load ignore the readable one too: "m1" from session "a" must not
  // appear, and the inline message remains the only one.
  write_file(*session_artifact_dir(store_path) / "bad.json", "not json");

  const store::AppStore loaded = load_store(store_path);
  ASSERT_EQ(loaded.chat_messages.size(), 1u);
  EXPECT_EQ(loaded.chat_messages[0].id, "inline");
  EXPECT_TRUE(fs::exists(*sessions_dir(store_path) / "index.json"));  // saved at once

  // The load above created an index, which would steer the next one away from the artifact files.
  // It has to go, as does the bad file.
  fs::remove(*sessions_dir(store_path) / "index.json");
  fs::remove(*session_artifact_dir(store_path) / "bad.json");
  // Session "x" now has messages in two places, inline and in a file. The differing message ids
  // show which source was used.
  PersistedSessionArtifacts for_x;
  for_x.session_id = "x";
  for_x.chat_messages = {make_message("from-file", "x")};
  ASSERT_TRUE(write_session_artifacts_to_disk(store_path, {good, for_x}));
  // The first load saved over the store file, so the inline message is put back for the file to
  // compete with.
  write_file(store_path, store::write_store_document(inline_records));
  const store::AppStore second = load_store(store_path);
  std::vector<std::string> ids;
  for (const auto& m : second.chat_messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "from-file"}));  // the file wins over inline
}

TEST(RefreshBuiltinSkills, FollowsTheDiscoveredSkills) {
  using runtime_records::SkillRecord;
  auto builtin = [](std::string name, std::string body) {
    SkillRecord skill;
    skill.name = std::move(name);
    skill.body = std::move(body);
    skill.source_scope = "builtin";
    skill.is_builtin = true;
    skill.disabled = false;
    return skill;
  };
  // The upper-case name matches the discovered "writer" only if case is ignored.
  SkillRecord user_skill;
  user_skill.name = "WRITER";
  user_skill.is_builtin = false;
  SkillRecord disabled = builtin("review", "b");
  disabled.disabled = true;
  // Traced through: "gone" is not discovered and drops out, "Review" takes the new body, "WRITER"
  // becomes the builtin, "same" is unchanged and "new" is added. Four records go in and four come
  // out, in the discovered order.
  std::vector<SkillRecord> skills = {builtin("gone", "x"), builtin("Review", "old"), user_skill,
                                     builtin("same", "s")};
  const std::vector<SkillRecord> discovered = {builtin("review", "b"), builtin("writer", "w"),
                                               builtin("same", "s"), builtin("new", "n")};
  EXPECT_TRUE(refresh_builtin_skills(skills, discovered));
  ASSERT_EQ(skills.size(), 4u);
  EXPECT_EQ(skills[0], discovered[0]);  // case-insensitive match replaced in place
  EXPECT_EQ(skills[1], discovered[1]);  // a user skill of the same name gives way
  EXPECT_EQ(skills[2], discovered[2]);
  EXPECT_EQ(skills[3], discovered[3]);
  // The result tells whether anything changed, so a second run over the same input must answer
  // false.
  EXPECT_FALSE(refresh_builtin_skills(skills, discovered));

  // Name and body equal the discovered skill, leaving the disabled flag as the only difference.
  // That alone counts as a change, and the discovered value wins.
  std::vector<SkillRecord> with_disabled = {disabled};
  EXPECT_TRUE(refresh_builtin_skills(with_disabled, {builtin("review", "b")}));
  EXPECT_EQ(with_disabled[0].disabled, false);
}

}  // namespace
}  // namespace vantor::persistence
