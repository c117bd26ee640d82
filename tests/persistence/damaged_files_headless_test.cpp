// Damaged files the program keeps, met by a real `vantor --headless`: each is set aside
// beside itself (never deleted), what can be read is kept or rebuilt from the files that
// hold the truth, and the damage is told once, in the log the front end shows and as the
// "diagnostics:file-damaged" event.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence_test_support.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

class DamagedFilesHeadless : public ::testing::Test {
 protected:
  fs::path data_dir() const { return home_.config() / "Vantor"; }
  fs::path state_file() const { return data_dir() / "vantor-state.json"; }
  fs::path workspace() const { return home_.root() / "ws"; }
  fs::path sessions() const { return data_dir() / "sessions"; }

  void write_store(Json extra_settings = Json::object()) {
    Json settings = {{"workspace_dir", workspace().string()}};
    settings.update(extra_settings);
    write_file(state_file(), Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump(2));
  }

  static std::string session_line(const std::string& id, const std::string& title, const std::string& updated) {
    return Json{{"type", "session"}, {"id", id},           {"title", title},        {"createdAt", "1000"},
                {"updatedAt", updated}, {"metadata", nullptr}, {"starred", false}, {"archived", false}}
               .dump();
  }
  static std::string message_line(const std::string& id, const std::string& session, const std::string& role,
                                  const std::string& content, const std::string& created) {
    return Json{{"type", "message"}, {"id", id},           {"sessionId", session},
                {"role", role},      {"content", content}, {"createdAt", created}}
        .dump();
  }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // `count` calls of one channel sent together, so that each meets what it opens on a
  // thread of its own; every one is answered.
  void invoke_at_once(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload,
                      int count) {
    std::vector<int> ids;
    for (int n = 0; n < count; ++n) {
      ids.push_back(++id_);
      child.send_line(Json{{"id", ids.back()},
                           {"command", "ipc_invoke"},
                           {"args", {{"channel", channel}, {"payload", payload}}}}
                          .dump());
    }
    for (const int id : ids) {
      const Json answer = child.answer(id, 30s);
      EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    }
  }

  // The files set aside beside `file`.
  static std::vector<fs::path> aside_copies(const fs::path& file) {
    std::vector<fs::path> copies;
    std::error_code error;
    for (fs::directory_iterator entries(file.parent_path(), error), end; !error && entries != end;
         entries.increment(error)) {
      const std::string name = entries->path().filename().string();
      if (name.starts_with(file.filename().string() + ".corrupt-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        copies.push_back(entries->path());
      }
    }
    return copies;
  }

  // The damage is told in the recent log lines and by one event, both naming the file.
  // The log redacts the home folder out of paths, so a line there is matched by the path
  // below it.
  void expect_told(vantor::testing::HeadlessChild& child, const fs::path& file) {
    const std::string name = file.string();
    const std::string logged_name = file.lexically_relative(home_.home()).string();
    Json recent = invoke(child, "logs:get-recent", {{"limit", 500}});
    bool logged = false;
    for (const Json& line : recent.value("lines", Json::array())) {
      const std::string text = line.is_string() ? line.get<std::string>() : line.dump();
      logged = logged || (text.find("damaged file") != std::string::npos && (text.find(logged_name) != std::string::npos || text.find(name) != std::string::npos));
    }
    EXPECT_TRUE(logged) << "no log line names " << name << ": " << recent.dump().substr(0, 2000);
    int events = 0;
    for (const Json& event : child.events()) {
      if (event.value("event", "") != "diagnostics:file-damaged") continue;
      const Json payload = event.value("payload", Json::object());
      if (payload.value("file", "") == name) ++events;
    }
    EXPECT_EQ(events, 1) << "events naming " << name;
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

TEST_F(DamagedFilesHeadless, AGarbageSessionIndexIsSetAsideAndRebuiltFromTheSessionFiles) {
  write_store();
  const std::string garbage = "{\"not\": an index ]]";
  write_file(sessions() / "index.json", garbage);
  write_file(sessions() / "session-1.jsonl",
             session_line("session-1", "First", "2000") + "\n" +
                 message_line("m1", "session-1", "user", "hello", "1500") + "\n" +
                 message_line("m2", "session-1", "assistant", "hi", "1600") + "\n");
  write_file(sessions() / "session-2.jsonl", session_line("session-2", "Second", "3000") + "\n");
  write_file(data_dir() / "archived" / "session-3.jsonl", session_line("session-3", "Old one", "500") + "\n");

  vantor::testing::HeadlessChild child(home_);
  Json listed = invoke(child, "chat:get-sessions", Json::object());
  std::vector<std::string> titles;
  for (const Json& session : listed) titles.push_back(session.value("title", ""));
  EXPECT_EQ(listed.size(), 2u) << listed;
  EXPECT_NE(std::find(titles.begin(), titles.end(), "First"), titles.end()) << listed;
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Second"), titles.end()) << listed;
  // The archived session stays listed as archived, so it can still be brought back.
  Json rebuilt = Json::parse(read_file(sessions() / "index.json"));
  bool archived_kept = false;
  for (const Json& entry : rebuilt) {
    archived_kept = archived_kept || (entry.value("id", "") == "session-3" && entry.value("archived", false));
    if (entry.value("id", "") == "session-1") EXPECT_EQ(entry.value("messageCount", -1), 2) << entry;
  }
  EXPECT_TRUE(archived_kept) << rebuilt;
  Json messages = invoke(child, "chat:get-messages", "session-1");
  EXPECT_EQ(messages.size(), 2u) << messages;

  auto copies = aside_copies(sessions() / "index.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), garbage);
  expect_told(child, sessions() / "index.json");
  EXPECT_EQ(child.finish(30s), 0);

  // The rebuilt index is a good one: the next start reads it and tells nothing.
  vantor::testing::HeadlessChild again(home_);
  EXPECT_EQ(invoke(again, "chat:get-sessions", Json::object()).size(), 2u);
  EXPECT_EQ(aside_copies(sessions() / "index.json").size(), 1u);
  for (const Json& event : again.events()) EXPECT_NE(event.value("event", ""), "diagnostics:file-damaged") << event;
}

TEST_F(DamagedFilesHeadless, ABadSessionLineCostsOnlyThatLine) {
  write_store();
  const std::string torn = message_line("m3", "session-1", "user", "never finished", "1700");
  const std::string text = session_line("session-1", "Kept", "2000") + "\n" +
                           message_line("m1", "session-1", "user", "the good question", "1500") + "\n" +
                           "\xff\xfe garbage \x01 not a line\n" +
                           message_line("m2", "session-1", "assistant", "the good answer", "1600") + "\n" +
                           torn.substr(0, torn.size() / 2);
  write_file(sessions() / "session-1.jsonl", text);
  write_file(sessions() / "index.json",
             Json::array({{{"id", "session-1"},
                           {"title", "Kept"},
                           {"createdAt", "1000"},
                           {"updatedAt", "2000"},
                           {"metadata", nullptr},
                           {"archived", false},
                           {"archivedAt", nullptr},
                           {"starred", false},
                           {"messageCount", 3},
                           {"workingDirectory", nullptr}}})
                 .dump(2));

  vantor::testing::HeadlessChild child(home_);
  Json messages = invoke(child, "chat:get-messages", "session-1");
  ASSERT_EQ(messages.size(), 2u) << messages;
  EXPECT_EQ(messages[0].value("content", ""), "the good question");
  EXPECT_EQ(messages[1].value("content", ""), "the good answer");
  // Opening it reads the whole file the same way, and a second read tells nothing new.
  Json detail = invoke(child, "chat:get-messages", "session-1");
  EXPECT_EQ(detail.size(), 2u) << detail;

  auto copies = aside_copies(sessions() / "session-1.jsonl");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), text);
  expect_told(child, sessions() / "session-1.jsonl");
  EXPECT_EQ(child.finish(30s), 0);
}


// A session's runtime transcript, read at every resume: a damaged line costs only that
// line, is copied aside with the file and told once; a line of a kind a later version
// writes is no damage.
TEST_F(DamagedFilesHeadless, ADamagedTranscriptLineIsSetAsideAndToldOnce) {
  write_store();
  vantor::testing::HeadlessChild child(home_);
  const std::string session = invoke(child, "chat:create-session", "带记录的会话").value("id", "");
  ASSERT_FALSE(session.empty());
  auto entry = [&](const std::string& id, const std::string& role, const std::string& content) {
    return Json{{"type", "message"},
                {"entry_id", id},
                {"session_id", session},
                {"message", {{"role", role}, {"content", content}}},
                {"created_at", "1700000000000"}}
        .dump();
  };
  const std::string torn = entry("e2", "assistant", "never finished");
  const std::string text = entry("e1", "user", "the kept question") + "\n" + torn.substr(0, torn.size() / 2) +
                           "\n" + Json{{"type", "a_later_kind"}, {"session_id", session}}.dump() + "\n" +
                           entry("e3", "assistant", "the kept answer") + "\n";
  const fs::path transcript = data_dir() / "session-transcripts" / (session + ".jsonl");
  write_file(transcript, text);

  for (int round = 0; round < 2; ++round) {
    const Json resumed = invoke(child, "sessions:resume", {{"sessionId", session}});
    EXPECT_NE(resumed.dump().find("the kept answer"), std::string::npos) << resumed;
    EXPECT_EQ(resumed.dump().find("never finished"), std::string::npos) << resumed;
  }
  const auto copies = aside_copies(transcript);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), text);
  EXPECT_EQ(read_file(transcript), text);
  expect_told(child, transcript);
  EXPECT_EQ(child.finish(30s), 0);
}

TEST_F(DamagedFilesHeadless, ATruncatedStoreKeepsWhatItCanAndRebuildsTheMemories) {
  write_store();
  {
    vantor::testing::HeadlessChild child(home_);
    for (const char* content : {"喜欢喝乌龙茶", "周末去跑步", "住在杭州"}) {
      invoke(child, "memory:add", {{"content", content}, {"type", "fact"}});
    }
    invoke(child, "db:save-settings", {{"workspace_dir", workspace().string()}, {"chat_font_size", "18"}});
    EXPECT_EQ(child.finish(30s), 0);
  }
  ASSERT_TRUE(fs::exists(workspace() / "memory" / "catalog.json"));
  const std::string whole = read_file(state_file());
  struct Case {
    const char* label;
    std::size_t cut;
  };
  // Where the memories stand in the store file (as empty lists: the memory folder keeps
  // them); and inside the settings, just after the workspace folder's value (their last
  // key), where every part after the settings is lost.
  EXPECT_EQ(whole.find("住在杭州"), std::string::npos);
  const std::size_t in_memory = whole.find("\"memories\"");
  const std::size_t folder_key = whole.find("\"workspace_dir\"");
  ASSERT_NE(in_memory, std::string::npos);
  ASSERT_NE(folder_key, std::string::npos);
  ASSERT_LT(folder_key, in_memory);
  const std::size_t folder_value = whole.find('"', whole.find(':', folder_key));
  const std::size_t after_folder = whole.find('"', folder_value + 1) + 1;
  ASSERT_EQ(whole.substr(folder_value + 1, after_folder - folder_value - 2), workspace().string());
  for (const Case& item : {Case{"cut in the memories", in_memory + 3}, Case{"cut in the settings", after_folder}}) {
    SCOPED_TRACE(item.label);
    const std::string truncated = whole.substr(0, item.cut);
    write_file(state_file(), truncated);
    for (const fs::path& copy : aside_copies(state_file())) fs::remove(copy);

    vantor::testing::HeadlessChild child(home_);
    Json listed = invoke(child, "memory:list", Json::object());
    const std::string dump = listed.dump();
    for (const char* content : {"喜欢喝乌龙茶", "周末去跑步", "住在杭州"}) {
      EXPECT_NE(dump.find(content), std::string::npos) << content << " lost: " << dump.substr(0, 1500);
    }
    Json settings = invoke(child, "db:get-settings", Json::object());
    EXPECT_EQ(settings.value("workspace_dir", Json()), workspace().string());
    if (item.cut == in_memory + 3) EXPECT_EQ(settings.value("chat_font_size", Json()), "18");
    auto copies = aside_copies(state_file());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), truncated);
    expect_told(child, state_file());
    EXPECT_EQ(child.finish(30s), 0);
  }
}

// Files beside the store that the program writes over once it has started: a damaged
// one is kept aside with its bytes and named, not overwritten unseen.
TEST_F(DamagedFilesHeadless, DamagedFilesBesideTheStoreAreSetAsideAndNamed) {
  struct Case {
    const char* name;
    std::string garbage;
  };
  for (const Case& file : {Case{"model-config.json", "{\"providers\": [ {\"id\": \"a\""},
                           Case{"auth-state.json", "\x01\x02 not json at all"}}) {
    SCOPED_TRACE(file.name);
    vantor::testing::TempHome home;
    const fs::path dir = home.config() / "Vantor";
    write_file(dir / "vantor-state.json",
               Json{{"activeSpaceId", "default"},
                    {"settings", {{"workspace_dir", (home.root() / "ws").string()},
                                  {"ai_model_defaults_initialized_at", "1000"}}}}
                   .dump());
    write_file(dir / file.name, file.garbage);
    vantor::testing::HeadlessChild child(home);
    Json status = child.request(1, "ipc_invoke", Json{{"channel", "logs:get-recent"}, {"payload", {{"limit", 500}}}},
                                30s);
    ASSERT_TRUE(status.contains("ok")) << status;
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(std::string(file.name) + ".corrupt-")) {
        copies.push_back(entry.path());
      }
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), file.garbage);
    bool logged = false;
    for (const Json& line : status["ok"].value("lines", Json::array())) {
      const std::string text = line.is_string() ? line.get<std::string>() : line.dump();
      logged = logged || (text.find("damaged file") != std::string::npos && text.find(file.name) != std::string::npos);
    }
    EXPECT_TRUE(logged) << status.dump().substr(0, 2000);
    int events = 0;
    for (const Json& event : child.events()) {
      if (event.value("event", "") == "diagnostics:file-damaged" &&
          event["payload"].value("file", "") == (dir / file.name).string()) {
        ++events;
      }
    }
    EXPECT_EQ(events, 1);
    EXPECT_EQ(child.finish(30s), 0);
    if (std::string(file.name) == "model-config.json") {
      // Made anew from the settings, and read as a model configuration again.
      auto rebuilt = parse_json(read_file(dir / file.name));
      ASSERT_TRUE(rebuilt && rebuilt->is_object()) << read_file(dir / file.name);
      EXPECT_TRUE(rebuilt->value("providers", Json()).is_array()) << *rebuilt;
    }
  }
}

// The databases and the memory catalog in the workspace, damaged after a run made them:
// each is set aside and named when the program first reaches it, and what it held comes
// back from its source (the knowledge files, the memory catalog for its index) or is
// kept as far as it reads (the memory catalog, which with its journal alone keeps the
// memories: the rest is in the copy set aside) or starts anew (the media job queue,
// whose jobs live in it alone).
TEST_F(DamagedFilesHeadless, DamagedWorkspaceFilesAreSetAsideNamedAndRebuilt) {
  enum class Damage { truncate, garbage };
  struct Case {
    const char* label;
    fs::path file;
    Damage damage;
    const char* channel;
    Json payload;
  };
  const fs::path index_folder = workspace() / ".vantor" / "index";
  const std::vector<Case> cases = {
      {"knowledge catalog cut short", index_folder / "knowledge_catalog.sqlite", Damage::truncate,
       "knowledge:get-index-status", Json::object()},
      {"knowledge catalog of random bytes", index_folder / "knowledge_catalog.sqlite", Damage::garbage,
       "knowledge:get-index-status", Json::object()},
      {"media job store of random bytes", workspace() / ".vantor" / "media-runtime" / "media_jobs.sqlite",
       Damage::garbage, "generation:list-jobs", Json::object()},
      {"memory index of random bytes", workspace() / "memory" / "index.sqlite", Damage::garbage,
       "memory:search", Json{{"query", "乌龙茶"}}},
      {"memory catalog cut short", workspace() / "memory" / "catalog.json", Damage::truncate, "memory:search",
       Json{{"query", "乌龙茶"}}},
  };
  write_store();
  write_file(workspace() / "knowledge" / "zhihu" / "n1" / "meta.json",
             Json{{"id", "n1"},
                  {"title", "乌龙茶"},
                  {"author", "me"},
                  {"content", "乌龙茶是半发酵的茶。"},
                  {"images", Json::array()},
                  {"stats", {{"likes", 0}}},
                  {"createdAt", "100"}}
                 .dump());
  write_file(workspace() / "knowledge" / "zhihu" / "n1" / "content.md", "# 乌龙茶\n\n乌龙茶是半发酵的茶。\n");
  // The catalog is built beside the first answers: its count is asked until the build
  // has put the note in, however long a busy machine takes.
  auto wait_for_indexed_note = [&](vantor::testing::HeadlessChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    Json status;
    do {
      status = invoke(child, "knowledge:get-index-status", Json::object());
      if (status.value("indexedCount", 0) >= 1) return;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the note was never indexed: " << status;
  };
  {
    vantor::testing::HeadlessChild child(home_);
    invoke(child, "memory:add", {{"content", "喜欢喝乌龙茶"}, {"type", "fact"}});
    invoke(child, "memory:add", {{"content", "周末去跑步"}, {"type", "fact"}});
    invoke(child, "memory:search", {{"query", "乌龙茶"}});
    invoke(child, "generation:list-jobs", Json::object());
    wait_for_indexed_note(child);
    EXPECT_EQ(child.finish(30s), 0);
  }
  for (const Case& item : cases) ASSERT_TRUE(fs::exists(item.file)) << item.label;
  const std::string good_catalog = read_file(workspace() / "memory" / "catalog.json");

  // One case's failure leaves the next its own files.
  auto damage_and_restart = [&](const Case& item) {
    std::string bytes = read_file(item.file);
    if (item.damage == Damage::truncate) {
      bytes = bytes.substr(0, bytes.size() / 2);
    } else {
      bytes.assign(8192, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
    }
    write_file(item.file, bytes);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(item.file.string() + suffix);

    vantor::testing::HeadlessChild child(home_);
    // The first calls come together, beside the start-up's own reading of the workspace:
    // one of them sets the file aside, and none meets it half moved.
    invoke_at_once(child, item.channel, item.payload, 4);
    auto copies = aside_copies(item.file);
    std::string names;
    for (const fs::path& copy : copies) names += copy.filename().string() + " ";
    ASSERT_EQ(copies.size(), 1u) << names;
    EXPECT_EQ(read_file(copies[0]), bytes);
    expect_told(child, item.file);
    // The catalog's items come back from the knowledge files.
    wait_for_indexed_note(child);
    // The memories still answer from the rebuilt index; the catalog cut short keeps
    // what stood whole before the cut (here none), a readable list again.
    Json found = invoke(child, "memory:search", {{"query", "乌龙茶"}});
    if (item.file.filename() != "catalog.json") {
      EXPECT_NE(found.dump().find("喜欢喝乌龙茶"), std::string::npos) << found;
    }
    EXPECT_EQ(child.finish(30s), 0);
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.label);
    damage_and_restart(item);
    for (const auto& entry : fs::directory_iterator(item.file.parent_path())) {
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove(entry.path());
    }
  }
  auto catalog = parse_json(read_file(workspace() / "memory" / "catalog.json"));
  ASSERT_TRUE(catalog) << read_file(workspace() / "memory" / "catalog.json");
  EXPECT_TRUE((*catalog)["memories"].is_array()) << good_catalog;
}

}  // namespace
}  // namespace vantor::persistence
