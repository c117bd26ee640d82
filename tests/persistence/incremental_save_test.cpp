// A save writes what changed since the last one, and what it leaves on disk is what a
// save of the whole store would write (session files as their readers take them).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "persistence/session_artifacts.h"
#include "persistence/session_files.h"
#include "persistence/session_index.h"
#include "persistence/store_load.h"
#include "persistence/store_paths.h"
#include "persistence/save_ledger.h"
#include "persistence/store_access_touching.h"
#include "persistence/store_io.h"
#include "persistence/store_save.h"
#include "persistence_test_support.h"
#include "record_io/codec.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::make_checkpoint;
using test::make_context;
using test::make_message;
using test::make_session;
using test::read_file;
using test::write_file;

store::AppStore sessions_with_history(int sessions, int messages_each) {
  store::AppStore store;
  store.settings = Json{{"theme", "dark"}};
  for (int s = 0; s < sessions; ++s) {
    const std::string id = "s" + std::to_string(s);
    store.chat_sessions.push_back(make_session(id, std::to_string(1000 + s)));
    for (int m = 0; m < messages_each; ++m) {
      store.chat_messages.push_back(make_message(id + "-m" + std::to_string(m), id, std::to_string(2000 + m)));
    }
  }
  return store;
}

// A session file's lines grouped by kind in the writer's order, each kind's lines in
// file order: what every reader takes from the file. A file that took a round's
// lines at its end reads as the whole save's file and gives the same text here.
std::string lines_by_kind(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kKinds = {
      R"({"type":"session")",    R"({"type":"message")",    R"({"type":"transcript")",
      R"({"type":"checkpoint")", R"({"type":"toolResult")", R"({"type":"context")"};
  std::array<std::string, kKinds.size()> groups;
  std::string other;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start + 1);
    auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](std::string_view k) { return line.starts_with(k); });
    (kind == kKinds.end() ? other : groups[static_cast<std::size_t>(kind - kKinds.begin())]) += line;
    start = end + 1;
  }
  std::string out;
  for (const auto& group : groups) out += group;
  return out + other;
}

// The files of a store folder by name ("sessions/s1.jsonl"), leaving out temporary
// files; artifact files without their `updatedAt`, which only says when they were
// written; session files as their readers take them (`lines_by_kind`); the sessions
// index as read with its journal, in the form a whole write gives it.
std::map<std::string, std::string> folder_files(const fs::path& store_path) {
  std::map<std::string, std::string> files;
  const fs::path root = store_path.parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().string().find(".tmp") != std::string::npos) continue;
    std::string text = read_file(entry.path());
    const std::string name = fs::relative(entry.path(), root).string();
    if (name == "sessions/index.json.journal") continue;
    // A long artifact file's journal is read with its file, as a load reads them.
    if (name.starts_with("session-artifacts/") && name.ends_with(".journal.jsonl")) continue;
    if (name == "sessions/index.json") {
      text = record_io::to_text(*load_session_index(store_path), 2);
    } else if (name.starts_with("session-artifacts/")) {
      auto parsed = parse_json(text);
      EXPECT_TRUE(parsed) << name;
      Json artifact = parsed ? *parsed : Json();
      if (fs::exists(session_artifact_journal_path(entry.path()))) {
        auto folded = read_session_artifact_file(entry.path());
        EXPECT_TRUE(folded) << name;
        if (folded) artifact = *parse_json(record_io::to_text(*folded));
      }
      artifact.erase("updatedAt");
      text = dump_compact(artifact);
    } else if (name.ends_with(".jsonl")) {
      text = lines_by_kind(text);
    }
    files[name] = std::move(text);
  }
  return files;
}

// What identifies one write of a file: its inode (replaced files) and its bytes
// (files rewritten in place carry a new `updatedAt`).
std::pair<ino_t, std::string> written_state(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {status.st_ino, read_file(path)};
}

std::map<std::string, std::pair<ino_t, std::string>> written_states(const fs::path& store_path) {
  std::map<std::string, std::pair<ino_t, std::string>> states;
  const fs::path root = store_path.parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) states[fs::relative(entry.path(), root).string()] = written_state(entry.path());
  }
  return states;
}

// Names of the files that are not as they were.
std::vector<std::string> rewritten(const std::map<std::string, std::pair<ino_t, std::string>>& before,
                                   const std::map<std::string, std::pair<ino_t, std::string>>& after) {
  std::vector<std::string> names;
  for (const auto& [name, state] : after) {
    auto old = before.find(name);
    if (old == before.end() || old->second != state) names.push_back(name);
  }
  for (const auto& [name, state] : before) {
    if (!after.contains(name)) names.push_back(name + " (removed)");
  }
  return names;
}

// The clock of `updatedAt` counts milliseconds: two saves in a row must not share one.
void next_millisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

TEST(IncrementalSave, LeavesWhatASaveOfTheWholeStoreWould) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "live" / "vantor-state.json";
  store::AppStore store = sessions_with_history(6, 3);

  struct Change {
    std::string_view what;
    std::function<void(store::AppStore&)> apply;
  };
  const std::vector<Change> changes = {
      {"nothing", [](store::AppStore&) {}},
      {"a message added", [](store::AppStore& s) { s.chat_messages.push_back(make_message("s1-new", "s1", "2999")); }},
      {"a message edited", [](store::AppStore& s) { s.chat_messages[7].content = "edited\n\"quoted\" 中文"; }},
      {"a checkpoint for a session without messages",
       [](store::AppStore& s) {
         s.chat_sessions.push_back(make_session("cp"));
         s.session_checkpoints.push_back(make_checkpoint("c1", "cp"));
       }},
      {"a context record", [](store::AppStore& s) { s.session_context_records.push_back(make_context("s3")); }},
      {"a title and a star",
       [](store::AppStore& s) {
         s.chat_sessions[4].title = "renamed";
         s.chat_sessions[5].starred = true;
         s.chat_sessions[5].metadata = Json{{"workingDirectory", " /w "}};
       }},
      {"a repeated message id", [](store::AppStore& s) { s.chat_messages.push_back(make_message("s2-m0", "s2")); }},
      {"records of a session that is not listed",
       [](store::AppStore& s) { s.chat_messages.push_back(make_message("orphan-m", "orphan")); }},
      {"sessions reordered",
       [](store::AppStore& s) { std::rotate(s.chat_sessions.begin(), s.chat_sessions.end() - 1, s.chat_sessions.end()); }},
      // Each place of the list is first compared with the session the last save found
      // there: what moves into another's place must still be told apart.
      {"a new session in the middle of the list",
       [](store::AppStore& s) { s.chat_sessions.insert(s.chat_sessions.begin() + 2, make_session("mid")); }},
      {"two sessions swap places, one of them renamed",
       [](store::AppStore& s) {
         std::swap(s.chat_sessions[1], s.chat_sessions[3]);
         s.chat_sessions[1].title = "moved and renamed";
       }},
      {"a session and its records removed",
       [](store::AppStore& s) {
         std::erase_if(s.chat_sessions, [](const auto& r) { return r.id == "s2"; });
         std::erase_if(s.chat_messages, [](const auto& r) { return r.session_id == "s2"; });
       }},
      {"settings with a sign-in secret",
       [](store::AppStore& s) {
         s.settings["theme"] = "light";
         s.settings["vantor_auth_session_json"] = R"({"accessToken":"tok-9"})";
       }},
      // A history long enough that its artifact file is made of kept texts, then
      // grown, edited and cut short.
      {"a long history",
       [](store::AppStore& s) {
         for (int m = 0; m < 150; ++m) {
           s.chat_messages.push_back(make_message("s3-long-" + std::to_string(m), "s3", std::to_string(3000 + m)));
         }
       }},
      {"a message added to the long history",
       [](store::AppStore& s) { s.chat_messages.push_back(make_message("s3-later", "s3", "4000")); }},
      {"a message of the long history edited",
       [](store::AppStore& s) {
         for (auto& message : s.chat_messages) {
           if (message.id == "s3-long-40") message.content = "changed in place";
         }
       }},
      {"a message of the long history removed",
       [](store::AppStore& s) { std::erase_if(s.chat_messages, [](const auto& m) { return m.id == "s3-long-7"; }); }},
      {"another message added after the removal",
       [](store::AppStore& s) { s.chat_messages.push_back(make_message("s3-last", "s3", "4001")); }},
      // A round's many records after a long history, one of them repeating an early id.
      {"many records added to the long history, one repeating an id",
       [](store::AppStore& s) {
         for (int m = 0; m < 40; ++m) {
           s.chat_messages.push_back(make_message(m == 30 ? "s3-long-3" : "s3-round-" + std::to_string(m), "s3",
                                                  std::to_string(5000 + m)));
         }
       }},
      {"a session listed twice", [](store::AppStore& s) { s.chat_sessions.push_back(s.chat_sessions.front()); }},
  };
  int round = 0;
  for (const Change& change : changes) {
    change.apply(store);
    next_millisecond();
    ASSERT_TRUE(persist_store(store_path, store)) << change.what;
    const fs::path fresh = home.root() / ("fresh-" + std::to_string(round++)) / "vantor-state.json";
    ASSERT_TRUE(persist_store(fresh, store)) << change.what;

    const auto live_files = folder_files(store_path);
    for (const auto& [name, text] : folder_files(fresh)) {
      auto found = live_files.find(name);
      ASSERT_NE(found, live_files.end()) << name << " missing after: " << change.what;
      EXPECT_EQ(found->second, text) << name << " after: " << change.what;
    }
    // Saves never delete session files, but artifact files follow the store exactly.
    for (const auto& [name, text] : live_files) {
      if (name.starts_with("session-artifacts/")) {
        EXPECT_TRUE(folder_files(fresh).contains(name)) << name << " left behind after: " << change.what;
      }
    }
    // The index as read (its journal applied) is the one a whole save writes.
    EXPECT_EQ(read_file(*sessions_dir(fresh) / "index.json"), record_io::to_text(*load_session_index(store_path), 2))
        << change.what;
    EXPECT_EQ(read_file(store_path).find("tok-9"), std::string::npos);
  }
}

// The files of a live store's folder against a save of a copy of it into a fresh folder.
// Only the files whose names hold `only`, when given.
void expect_as_a_whole_save(const AppState& state, const fs::path& fresh, std::string_view what,
                            std::string_view only = {}) {
  auto copy = with_store(state, [](const store::AppStore& store) { return store; });
  ASSERT_TRUE(copy) << what;
  ASSERT_TRUE(persist_store(fresh, *copy)) << what;
  const auto live_files = folder_files(state.store_path);
  for (const auto& [name, text] : folder_files(fresh)) {
    if (name.find(only) == std::string::npos) continue;
    auto found = live_files.find(name);
    ASSERT_NE(found, live_files.end()) << name << " missing after: " << what;
    EXPECT_EQ(found->second, text) << name << " after: " << what;
  }
}

// Writes that name the sessions they change let the save after them look at those alone:
// what it leaves is still what a save of the whole store writes, whatever else came
// between (a write that names nothing, one that names no session, a new session, a file
// removed by someone else, a save that failed).
TEST(IncrementalSave, WritesNamingTheirSessionsLeaveWhatASaveOfTheWholeStoreWould) {
  testing::TempHome home;
  AppState state(home.root() / "live" / "vantor-state.json", sessions_with_history(6, 3));
  ASSERT_TRUE(persist_store_now(state));
  auto touching = [&](std::vector<std::string_view> ids, std::function<void(store::AppStore&)> change) {
    ASSERT_TRUE(with_store_mut_touching(state, ids, [&](store::AppStore& store) { change(store); }));
  };
  auto add_message = [](std::string id, std::string session) {
    return [id, session](store::AppStore& s) {
      s.chat_messages.push_back(make_message(id, session, "2999"));
      for (auto& record : s.chat_sessions) {
        if (record.id == session) record.updated_at = "5000";
      }
    };
  };

  struct Change {
    std::string_view what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"a message added to the session named", [&] { touching({"s1"}, add_message("s1-a", "s1")); }},
      {"the named session renamed", [&] { touching({"s2"}, [](store::AppStore& s) { s.chat_sessions[2].title = "renamed"; }); }},
      {"a write naming no session", [&] { touching({}, [](store::AppStore& s) { s.settings["theme"] = "light"; }); }},
      {"two writes, each naming its session",
       [&] {
         touching({"s0"}, add_message("s0-a", "s0"));
         touching({"s5"}, add_message("s5-a", "s5"));
       }},
      {"a named write, and one naming nothing that changes another session",
       [&] {
         touching({"s1"}, add_message("s1-b", "s1"));
         ASSERT_TRUE(with_store_mut(state, [](store::AppStore& s) {
           s.chat_sessions[4].title = "changed unnamed";
           s.chat_messages.push_back(make_message("s4-a", "s4", "2999"));
         }));
       }},
      {"a new session made under the name given",
       [&] {
         touching({"new"}, [](store::AppStore& s) {
           s.chat_sessions.push_back(make_session("new", "6000"));
           s.chat_messages.push_back(make_message("new-m", "new", "6000"));
         });
       }},
      {"a session file removed by someone else",
       [&] {
         fs::remove(*session_file_path(state.store_path, "s3"));
         forget_saved_session(state.store_path, "s3");
         touching({"s1"}, add_message("s1-c", "s1"));
       }},
      {"the named session removed",
       [&] {
         touching({"s4"}, [](store::AppStore& s) {
           std::erase_if(s.chat_sessions, [](const auto& r) { return r.id == "s4"; });
           std::erase_if(s.chat_messages, [](const auto& r) { return r.session_id == "s4"; });
         });
       }},
  };
  int round = 0;
  for (const Change& change : changes) {
    change.apply();
    next_millisecond();
    ASSERT_TRUE(persist_store_now(state)) << change.what;
    expect_as_a_whole_save(state, home.root() / ("fresh-" + std::to_string(round++)) / "vantor-state.json",
                           change.what);
  }

  // A save that fails keeps what its writes named for the next one, which names another
  // session only.
  const fs::path artifact = *session_artifact_dir(state.store_path) / "s1.json";
  fs::remove(artifact);
  fs::create_directory(artifact);
  touching({"s1"}, add_message("s1-d", "s1"));
  next_millisecond();
  EXPECT_FALSE(persist_store_now(state));
  fs::remove(artifact);
  touching({"s2"}, add_message("s2-a", "s2"));
  next_millisecond();
  ASSERT_TRUE(persist_store_now(state));
  expect_as_a_whole_save(state, home.root() / "fresh-after-failure" / "vantor-state.json", "a failed save");
  EXPECT_NE(read_file(*session_file_path(state.store_path, "s1")).find("s1-d"), std::string::npos);
}

// Rounds of a chat in a short session, each saved after its question and after its
// answer: the artifact file, taking only what each save added, stays the file a save of
// the whole store writes, also once a long answer makes it too big to keep; the rounds
// after that go into its journal, and the two hold what that file holds.
TEST(IncrementalSave, RoundsOfAShortSessionLeaveWhatASaveOfTheWholeStoreWould) {
  testing::TempHome home;
  AppState state(home.root() / "live" / "vantor-state.json", sessions_with_history(3, 2));
  ASSERT_TRUE(persist_store_now(state));
  const std::vector<std::size_t> answer_sizes = {40, 300, 90 * 1024, 60, 70};
  for (std::size_t round = 0; round < answer_sizes.size(); ++round) {
    const std::string tag = "round " + std::to_string(round);
    const std::string stamp = std::to_string(3000 + round);
    ASSERT_TRUE(with_store_mut_touching(state, {"s1"}, [&](store::AppStore& store) {
      store.chat_messages.push_back(make_message("s1-q" + std::to_string(round), "s1", stamp));
      store.chat_sessions[1].updated_at = stamp;
    }));
    next_millisecond();
    ASSERT_TRUE(persist_store_now(state)) << tag;
    expect_as_a_whole_save(state, home.root() / ("question-" + std::to_string(round)) / "vantor-state.json",
                           tag + ", question");
    ASSERT_TRUE(with_store_mut_touching(state, {"s1"}, [&](store::AppStore& store) {
      auto answer = make_message("s1-a" + std::to_string(round), "s1", stamp);
      answer.role = "assistant";
      answer.content = std::string(answer_sizes[round], 'a');
      store.chat_messages.push_back(std::move(answer));
      store.session_transcript_records.push_back(
          {"s1-t" + std::to_string(round), "s1", "message", "assistant", "answered", std::nullopt, 7});
    }));
    next_millisecond();
    ASSERT_TRUE(persist_store_now(state)) << tag;
    expect_as_a_whole_save(state, home.root() / ("answer-" + std::to_string(round)) / "vantor-state.json",
                           tag + ", answer");
  }
  // The rounds after the long answer went into the file's journal, not into the file.
  EXPECT_TRUE(fs::exists(session_artifact_journal_path(*session_artifact_dir(state.store_path) / "s1.json")));
}

// Writes that say they only add records at the ends of a session's lists let the save
// take the records the last save found as they were; any other write since that save
// that names the session, or names nothing, has its history compared again. Each save
// still leaves what a save of the whole store writes.
TEST(IncrementalSave, WritesThatOnlyAppendLeaveWhatASaveOfTheWholeStoreWould) {
  testing::TempHome home;
  AppState state(home.root() / "live" / "vantor-state.json", sessions_with_history(4, 3));
  ASSERT_TRUE(persist_store_now(state));
  int added = 0;
  auto append_round = [&] {
    const std::string n = std::to_string(added++);
    ASSERT_TRUE(with_store_mut_appending(state, {"s1"}, [&](store::AppStore& s) {
      s.chat_messages.push_back(make_message("s1-r" + n, "s1", "3000"));
      s.session_checkpoints.push_back(make_checkpoint("s1-c" + n, "s1"));
      s.session_transcript_records.push_back({"s1-t" + n, "s1", "message", "user", "asked", std::nullopt, 7});
      s.chat_sessions[1].updated_at = "500" + n;
    }));
  };
  auto edit_first_message = [](std::string text) {
    return [text](store::AppStore& s) {
      for (auto& message : s.chat_messages) {
        if (message.id == "s1-m0") message.content = text;
      }
    };
  };

  struct Change {
    std::string_view what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"records appended", [&] { append_round(); }},
      {"two appending writes between saves", [&] {
         append_round();
         append_round();
       }},
      {"an earlier record edited by a write that names the session", [&] {
         append_round();
         ASSERT_TRUE(with_store_mut_touching(state, {"s1"}, edit_first_message("edited, named")));
         append_round();
       }},
      {"an earlier record edited by a write that names no session", [&] {
         append_round();
         ASSERT_TRUE(with_store_mut(state, edit_first_message("edited, unnamed")));
       }},
      {"an earlier checkpoint removed by a write that names the session", [&] {
         ASSERT_TRUE(with_store_mut_touching(state, {"s1"}, [](store::AppStore& s) {
           std::erase_if(s.session_checkpoints, [](const auto& c) { return c.id == "s1-c0"; });
         }));
         append_round();
       }},
      {"records appended to two sessions, interleaved, by one write", [&] {
         ASSERT_TRUE(with_store_mut_appending(state, {"s1", "s2"}, [&](store::AppStore& s) {
           s.chat_messages.push_back(make_message("s1-x0", "s1", "3100"));
           s.chat_messages.push_back(make_message("s2-x0", "s2", "3101"));
           s.session_checkpoints.push_back(make_checkpoint("s2-xc", "s2"));
           s.chat_messages.push_back(make_message("s1-x1", "s1", "3102"));
         }));
         append_round();
       }},
      {"records appended after all that", [&] { append_round(); }},
  };
  int round = 0;
  for (const Change& change : changes) {
    change.apply();
    next_millisecond();
    ASSERT_TRUE(persist_store_now(state)) << change.what;
    expect_as_a_whole_save(state, home.root() / ("appended-" + std::to_string(round++)) / "vantor-state.json",
                           change.what);
  }
  const std::string file = read_file(*session_file_path(state.store_path, "s1"));
  EXPECT_NE(file.find("edited, unnamed"), std::string::npos);
  EXPECT_EQ(file.find("s1-c0"), std::string::npos);
  EXPECT_NE(read_file(*session_file_path(state.store_path, "s2")).find("s2-x0"), std::string::npos);
}

// A session whose file a new process reads in (a chat opened or sent to after a start):
// the save after its next rounds puts their lines at the end of the file that was read,
// as long as that file is provably what the read found; any other file is written whole.
// Either way the folder ends as a save of the whole store leaves it.
TEST(IncrementalSave, ASessionReadInFromItsFileTakesItsRoundsAtTheEndOfThatFile) {
  struct Case {
    std::string_view what;
    // Done to the session's file (or the store) after the start, before it is read in.
    std::function<void(const fs::path& file, store::AppStore& store)> before_read;
    // Done after the read, before the rounds' save.
    std::function<void(const fs::path& file)> after_read;
    bool appended;
  };
  const auto nothing = [](const fs::path&, store::AppStore&) {};
  const auto nothing_after = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"read in, then rounds appended", nothing, nothing_after, true},
      {"a message edited in place by another writer after the read", nothing,
       [](const fs::path& file) {
         std::string text = read_file(file);
         text.replace(text.find("hello s1-m3"), 5, "HELLO,");
         write_file(file, text);
       },
       false},
      {"a line added by another writer after the read", nothing,
       [](const fs::path& file) {
         std::string line;
         append_session_file_line(line, make_message("s1-other", "s1", "2500"));
         std::ofstream(file, std::ios::app) << line;
       },
       false},
      {"a file whose last line was cut off", [](const fs::path& file, store::AppStore&) {
         std::string text = read_file(file);
         write_file(file, text.substr(0, text.size() - 10));
       },
       nothing_after, false},
      {"a file whose session line is not in the writer's form", [](const fs::path& file, store::AppStore&) {
         std::string text = read_file(file);
         text.insert(1, " ");
         write_file(file, text);
       },
       nothing_after, false},
      {"a file holding an id twice", [](const fs::path& file, store::AppStore&) {
         std::string text = read_file(file);
         const std::size_t line = text.find(R"({"type":"message")");
         text += text.substr(line, text.find('\n', line) + 1 - line);
         write_file(file, text);
       },
       nothing_after, false},
      {"a record of the file the store holds already for another session",
       [](const fs::path&, store::AppStore& store) {
         store.chat_messages.push_back(make_message("s1-m5", "unlisted", "2999"));
       },
       nothing_after, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    testing::TempHome home;
    const fs::path store_path = home.root() / "live" / "vantor-state.json";
    store::AppStore written = sessions_with_history(3, 120);
    for (int i = 0; i < 40; ++i) written.session_checkpoints.push_back(make_checkpoint("s1-c" + std::to_string(i), "s1"));
    ASSERT_TRUE(persist_store(store_path, written));
    const fs::path file = *session_file_path(store_path, "s1");

    // A new process: the store as a start reads it, the ledger seeded from the index.
    store::AppStore started = load_store(store_path);
    c.before_read(file, started);
    AppState state(store_path, std::move(started));
    ASSERT_TRUE(persist_store_now(state)) << c.what;
    auto read = read_session_file(store_path, "s1");
    ASSERT_TRUE(read) << c.what;
    ASSERT_TRUE(merge_session_file_into_store(state, "s1", std::move(*read))) << c.what;
    c.after_read(file);
    struct stat read_status {};
    ASSERT_EQ(::stat(file.c_str(), &read_status), 0);
    const std::string read_text = read_file(file);

    for (int n = 0; n < 2; ++n) {
      const std::string id = std::to_string(n);
      ASSERT_TRUE(with_store_mut_appending(state, {"s1"}, [&](store::AppStore& s) {
        s.chat_messages.push_back(make_message("s1-r" + id, "s1", "3000"));
        s.session_checkpoints.push_back(make_checkpoint("s1-rc" + id, "s1"));
        s.session_transcript_records.push_back({"s1-t" + id, "s1", "message", "user", "asked", std::nullopt, 7});
        store::find_session_record(s.chat_sessions, "s1")->updated_at = "500" + id;
      })) << c.what;
      next_millisecond();
      ASSERT_TRUE(persist_store_now(state)) << c.what;
      // The other sessions' histories were never read in: only this one's files compare.
      expect_as_a_whole_save(state, home.root() / ("whole-" + std::to_string(round++)) / "vantor-state.json",
                             c.what, "s1.");
      if (n > 0) continue;
      struct stat saved_status {};
      ASSERT_EQ(::stat(file.c_str(), &saved_status), 0);
      const std::string saved_text = read_file(file);
      // Appended: the same file, its lines after the session line as they were read.
      const std::size_t first_line = read_text.find('\n') + 1;
      const bool appended = saved_status.st_ino == read_status.st_ino && saved_text.size() > read_text.size() &&
                            saved_text.compare(first_line, read_text.size() - first_line, read_text, first_line) == 0;
      EXPECT_EQ(appended, c.appended) << c.what;
    }
  }
}

// A session saved empty that then takes its whole history in one write (a long chat
// read in after the save that found it listed): the save checks each new id once, so it
// costs about what a save of the whole store does, and a repeated id among the new
// records is still found and written as a whole save writes it.
TEST(IncrementalSave, AWholeHistoryAppendedAtOnceIsCheckedInLinearTime) {
  struct Case {
    std::string_view what;
    int messages;
    bool repeated_id;
  };
  const std::vector<Case> cases = {{"three new records", 3, false},
                                   {"three new records, one id twice", 3, true},
                                   {"forty thousand new records", 40'000, false},
                                   {"forty thousand new records, one id twice", 40'000, true}};
  for (const Case& c : cases) {
    testing::TempHome home;
    AppState state(home.root() / "live" / "vantor-state.json", sessions_with_history(2, 0));
    ASSERT_TRUE(persist_store_now(state)) << c.what;
    ASSERT_TRUE(with_store_mut_appending(state, {"s1"}, [&](store::AppStore& s) {
      for (int m = 0; m < c.messages; ++m) {
        const int n = c.repeated_id && m == c.messages - 1 ? 0 : m;
        s.chat_messages.push_back(make_message("s1-m" + std::to_string(n), "s1", std::to_string(2000 + m)));
      }
    })) << c.what;
    next_millisecond();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(persist_store_now(state)) << c.what;
    const auto appended_save = std::chrono::steady_clock::now() - started;
    expect_as_a_whole_save(state, home.root() / "whole" / "vantor-state.json", c.what);

    // The same store saved whole into a fresh folder, timed alike: comparing every new id
    // with every one before it took some forty times as long at forty thousand.
    auto copy = with_store(state, [](const store::AppStore& store) { return store; });
    ASSERT_TRUE(copy);
    const auto whole_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(persist_store(home.root() / "timed" / "vantor-state.json", *copy));
    const auto whole_save = std::chrono::steady_clock::now() - whole_started;
    if (c.messages > 1000) {
      EXPECT_LT(appended_save, 8 * whole_save + std::chrono::milliseconds(200)) << c.what;
    }
  }
}

TEST(IncrementalSave, RewritesOnlyTheFilesOfWhatChanged) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore store = sessions_with_history(30, 3);
  ASSERT_TRUE(persist_store(store_path, store));
  auto before = written_states(store_path);

  next_millisecond();
  ASSERT_TRUE(persist_store(store_path, store));
  auto after = written_states(store_path);
  EXPECT_EQ(rewritten(before, after), std::vector<std::string>{}) << "nothing changed";

  // A message of one session: its session and artifact files, nothing else (its index
  // entry stays the same).
  store.chat_messages[3 * 7 + 1].content = "changed";
  next_millisecond();
  ASSERT_TRUE(persist_store(store_path, store));
  before = std::exchange(after, written_states(store_path));
  EXPECT_EQ(rewritten(before, after),
            (std::vector<std::string>{"session-artifacts/s7.json", "sessions/s7.jsonl"}));

  // A title: the session file and the index's journal (the index itself stays); the
  // artifact file keeps its `updatedAt`.
  store.chat_sessions[9].title = "renamed";
  next_millisecond();
  ASSERT_TRUE(persist_store(store_path, store));
  before = std::exchange(after, written_states(store_path));
  EXPECT_EQ(rewritten(before, after),
            (std::vector<std::string>{"sessions/index.json.journal", "sessions/s9.jsonl"}));

  // The settings: the store file alone.
  store.settings["theme"] = "light";
  next_millisecond();
  ASSERT_TRUE(persist_store(store_path, store));
  before = std::exchange(after, written_states(store_path));
  EXPECT_EQ(rewritten(before, after), std::vector<std::string>{"vantor-state.json"});

  // A session's records all gone: its artifact file goes; its session file and its
  // index entry's count stay, as for a session whose history is not loaded.
  std::erase_if(store.chat_messages, [](const auto& m) { return m.session_id == "s4"; });
  next_millisecond();
  ASSERT_TRUE(persist_store(store_path, store));
  before = std::exchange(after, written_states(store_path));
  EXPECT_EQ(rewritten(before, after), std::vector<std::string>{"session-artifacts/s4.json (removed)"});
}

TEST(IncrementalSave, AFileChangedByOthersIsRewrittenWithItsSession) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore store = sessions_with_history(3, 2);
  ASSERT_TRUE(persist_store(store_path, store));
  const fs::path file = *session_file_path(store_path, "s1");
  const std::string written = read_file(file);

  // Same length, so only the file's identity tells; the save that writes the session
  // again does not take the edited file for its own.
  std::string edited = written;
  edited[2] = 'X';
  write_file(file, edited);
  ASSERT_TRUE(persist_store(store_path, store));
  EXPECT_EQ(read_file(file), edited);  // the file of a session that did not change is not looked at

  store.chat_sessions[1].title = "new title";
  ASSERT_TRUE(persist_store(store_path, store));
  store::AppStore expected = store;
  const fs::path fresh = home.root() / "fresh" / "vantor-state.json";
  ASSERT_TRUE(persist_store(fresh, expected));
  EXPECT_EQ(read_file(file), read_file(*session_file_path(fresh, "s1")));
}

TEST(IncrementalSave, AFailedSaveCountsNothingAsWritten) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore store = sessions_with_history(3, 2);
  ASSERT_TRUE(persist_store(store_path, store));
  const std::string store_text = read_file(store_path);

  // The artifact file of s1 cannot be written: the save fails before the store file.
  const fs::path artifact = *session_artifact_dir(store_path) / "s1.json";
  const std::string old_artifact = read_file(artifact);
  fs::remove(artifact);
  fs::create_directory(artifact);
  store.chat_messages[2].content = "changed";
  store.settings["theme"] = "light";
  next_millisecond();
  EXPECT_FALSE(persist_store(store_path, store));
  EXPECT_EQ(read_file(store_path), store_text);

  // The next save, with the store as it was, writes all of it.
  fs::remove(artifact);
  ASSERT_TRUE(persist_store(store_path, store));
  EXPECT_NE(read_file(store_path), store_text);
  const std::string new_artifact = read_file(artifact);
  EXPECT_NE(new_artifact.find("changed"), std::string::npos);
  EXPECT_NE(new_artifact, old_artifact);
}

TEST(IncrementalSave, SessionFilesRemovedByTheDiskBudgetComeBack) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore store = sessions_with_history(3, 2);
  // A sparse file of others pushes the sessions folder over its budget.
  const fs::path padding = *sessions_dir(store_path) / "padding.bin";
  write_file(padding, "");
  fs::resize_file(padding, kSessionDiskBudgetBytes);
  ASSERT_TRUE(persist_store(store_path, store));
  EXPECT_FALSE(fs::exists(*session_file_path(store_path, "s0")));

  fs::remove(padding);
  ASSERT_TRUE(persist_store(store_path, store));
  for (std::string_view id : {"s0", "s1", "s2"}) {
    const std::string text = read_file(*session_file_path(store_path, id));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << id;  // session and two messages
  }
}

TEST(IncrementalSave, AStartUpSavesOnlyWhatItChanged) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  ASSERT_TRUE(persist_store(store_path, sessions_with_history(20, 2)));
  // The first start after that drops the artifact files (the index makes them unneeded)
  // and brings in what loading adds.
  ASSERT_TRUE(persist_store(store_path, load_store(store_path)));
  auto before = written_states(store_path);

  store::AppStore loaded = load_store(store_path);
  ASSERT_EQ(loaded.chat_sessions.size(), 20u);
  ASSERT_TRUE(persist_store(store_path, loaded));
  auto after = written_states(store_path);
  EXPECT_EQ(rewritten(before, after), std::vector<std::string>{});

  // A session whose history was never loaded keeps its file; the index takes its title.
  loaded.chat_sessions[3].title = "renamed";
  ASSERT_TRUE(persist_store(store_path, loaded));
  before = std::exchange(after, written_states(store_path));
  EXPECT_EQ(rewritten(before, after), std::vector<std::string>{"sessions/index.json.journal"});
  EXPECT_EQ(load_session_index(store_path)->at(3).title, "renamed");
  EXPECT_EQ(load_session_index(store_path)->at(3).message_count, 2);
  // The next start reads the change from the journal.
  EXPECT_EQ(load_store(store_path).chat_sessions[3].title, "renamed");
}

TEST(IncrementalSave, ArchivedEntriesOutliveLaterSaves) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  store::AppStore store = sessions_with_history(3, 1);
  ASSERT_TRUE(persist_store(store_path, store));
  ASSERT_TRUE(archive_session(store_path, "s1"));
  std::erase_if(store.chat_sessions, [](const auto& s) { return s.id == "s1"; });
  std::erase_if(store.chat_messages, [](const auto& m) { return m.session_id == "s1"; });

  for (std::string_view title : {"first", "second", "third"}) {
    store.chat_sessions[0].title = std::string(title);
    ASSERT_TRUE(persist_store(store_path, store)) << title;
    auto index = load_session_index(store_path);
    ASSERT_TRUE(index);
    ASSERT_EQ(index->size(), 3u) << title;
    EXPECT_EQ((*index)[0].title, title);
    EXPECT_EQ((*index)[2].id, "s1");
    EXPECT_TRUE((*index)[2].archived);
  }
  EXPECT_FALSE(fs::exists(*session_artifact_dir(store_path) / "s1.json"));
}


// Archives and unarchives among the saves of a changing store: the index read back
// (with its journal) always lists the store's sessions in store order, then the archived
// ones newest first, also after a start took the index as its saves' memory; the
// archive marks and the saves go to the journal, so the index is seldom written whole.
TEST(SessionIndexJournal, ArchivesAndUnarchivesAmongSavesReadBackInOrder) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  const fs::path index_file = store_path.parent_path() / "sessions" / "index.json";
  store::AppStore store = sessions_with_history(8, 0);
  std::vector<std::string> live, archived;
  for (const auto& session : store.chat_sessions) live.push_back(session.id);
  ASSERT_TRUE(persist_store(store_path, store));
  auto inode_of = [](const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
  };
  ino_t inode = inode_of(index_file);
  int index_writes = 0;
  std::uint32_t random = 12345;
  auto pick = [&](std::size_t count) {
    random = random * 1103515245u + 12345u;
    return static_cast<std::size_t>(random >> 8) % count;
  };
  constexpr int kSteps = 300;
  for (int step = 0; step < kSteps; ++step) {
    std::string what;
    const int kind = step % 7;
    if (kind == 0 || kind == 3 || live.size() < 3) {
      const std::string id = "n" + std::to_string(step);
      what = "new " + id;
      store.chat_sessions.push_back(make_session(id, std::to_string(5000 + step)));
      live.push_back(id);
    } else if (kind == 1 || kind == 4 || kind == 6) {
      const std::string id = live[pick(live.size())];
      what = "archive " + id;
      ASSERT_TRUE(archive_session(store_path, id)) << what;
      std::erase_if(store.chat_sessions, [&](const auto& s) { return s.id == id; });
      std::erase(live, id);
      archived.insert(archived.begin(), id);
    } else if (kind == 2 && !archived.empty()) {
      const std::string id = archived[pick(archived.size())];
      what = "unarchive " + id;
      ASSERT_TRUE(unarchive_session(store_path, id)) << what;
      store.chat_sessions.push_back(make_session(id, std::to_string(5000 + step)));
      std::erase(archived, id);
      live.push_back(id);
    } else {
      auto& session = store.chat_sessions[pick(store.chat_sessions.size())];
      what = "rename " + session.id;
      session.title = "title " + std::to_string(step);
    }
    what += " at step " + std::to_string(step);
    ASSERT_TRUE(persist_store(store_path, store)) << what;
    if (step % 41 == 40) {
      // A start takes the index as read for what its saves wrote.
      auto read = read_session_index(store_path);
      ASSERT_TRUE(read) << what;
      seed_save_ledger_from_index(store_path, std::move(*read));
    }

    auto index = load_session_index(store_path);
    ASSERT_TRUE(index) << index.error() << " after " << what;
    std::vector<std::string> ids, expected = live;
    expected.insert(expected.end(), archived.begin(), archived.end());
    for (std::size_t i = 0; i < index->size(); ++i) {
      ids.push_back((*index)[i].id);
      EXPECT_EQ((*index)[i].archived, i >= live.size()) << (*index)[i].id << " after " << what;
      EXPECT_EQ((*index)[i].archived_at.has_value(), i >= live.size()) << (*index)[i].id << " after " << what;
    }
    ASSERT_EQ(ids, expected) << what;
    for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ((*index)[i].title, store.chat_sessions[i].title) << what;
    if (const ino_t now = inode_of(index_file); now != inode) {
      ++index_writes;
      inode = now;
    }
  }
  EXPECT_LT(index_writes, kSteps / 10);
  // A start brings back the live sessions alone, in store order.
  std::vector<std::string> started;
  for (const auto& session : load_store(store_path).chat_sessions) started.push_back(session.id);
  EXPECT_EQ(started, live);
}

// The sessions index of a store that keeps changing a few sessions at a time: each
// save's change goes to the journal, the index read back with it is always the one a
// whole save writes, and a journal grown to the index's size is folded into it.
TEST(SessionIndexJournal, ChangesReadBackAsAWholeSaveAndALongJournalIsFolded) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "live" / "vantor-state.json";
  const fs::path folder = store_path.parent_path() / "sessions";
  store::AppStore store = sessions_with_history(40, 1);
  ASSERT_TRUE(persist_store(store_path, store));
  auto inode_of = [](const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
  };
  ino_t inode = inode_of(folder / "index.json");
  int index_writes = 0;
  std::size_t longest_journal = 0;
  constexpr int kSteps = 400;
  for (int step = 0; step < kSteps; ++step) {
    std::string what;
    switch (step == 200 ? 40 : step % 50 == 40 ? 0 : step % 50) {
      case 10:
        what = "a new session at the front";
        store.chat_sessions.insert(store.chat_sessions.begin(), make_session("new-" + std::to_string(step), "9000"));
        break;
      case 20:
        what = "a session removed";
        store.chat_sessions.erase(store.chat_sessions.begin() + 5);
        break;
      case 30:
        what = "a session moved to the end";
        std::rotate(store.chat_sessions.begin() + 2, store.chat_sessions.begin() + 3, store.chat_sessions.end());
        break;
      case 40:
        what = "seventy sessions added";
        for (int added = 0; added < 70; ++added) {
          store.chat_sessions.push_back(make_session("bulk-" + std::to_string(step) + "-" + std::to_string(added), "9100"));
        }
        break;
      default:
        what = "one long title";
        store.chat_sessions[static_cast<std::size_t>(step) % store.chat_sessions.size()].title =
            "title " + std::to_string(step) + std::string(1000, 't');
    }
    what += " at step " + std::to_string(step);
    ASSERT_TRUE(persist_store(store_path, store)) << what;
    const fs::path fresh = home.root() / "fresh" / "vantor-state.json";
    fs::remove_all(fresh.parent_path());
    ASSERT_TRUE(persist_store(fresh, store)) << what;
    auto read = load_session_index(store_path);
    ASSERT_TRUE(read) << read.error() << " after " << what;
    ASSERT_EQ(record_io::to_text(*read, 2), read_file(fresh.parent_path() / "sessions" / "index.json")) << what;

    if (const ino_t now = inode_of(folder / "index.json"); now != inode) {
      ++index_writes;
      inode = now;
    }
    std::error_code missing;
    if (fs::exists(folder / "index.json.journal", missing)) {
      longest_journal = std::max<std::size_t>(longest_journal, fs::file_size(folder / "index.json.journal"));
    }
  }
  // Written whole for each bulk change, too large for one line, and now and then for a
  // fold; the journal never grows past its bound.
  EXPECT_GE(index_writes, 3);
  EXPECT_LT(index_writes, kSteps / 20);
  EXPECT_LE(longest_journal, std::max<std::size_t>(fs::file_size(folder / "index.json"), 64 * 1024) + 4096);
  // A start reads what the saves left.
  EXPECT_EQ(load_store(store_path).chat_sessions.size(), store.chat_sessions.size());
}

// A journal line cut short by a crash counts for nothing, and the next save folds the
// journal away; a journal that names another index text (kept by a crash after the
// index was written whole) is not applied.
TEST(SessionIndexJournal, ACutLineAndAStaleJournalCountForNothing) {
  testing::TempHome home;
  const fs::path store_path = home.root() / "vantor-state.json";
  const fs::path journal = store_path.parent_path() / "sessions" / "index.json.journal";
  store::AppStore store = sessions_with_history(3, 1);
  ASSERT_TRUE(persist_store(store_path, store));
  store.chat_sessions[1].title = "renamed";
  ASSERT_TRUE(persist_store(store_path, store));
  ASSERT_TRUE(fs::exists(journal));
  const std::string kept_journal = read_file(journal);

  write_file(journal, kept_journal + R"({"drop":[],"put":[{"at":2,"entry":{"id":"s2","ti)");
  auto read = load_session_index(store_path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at(1).title, "renamed");
  EXPECT_EQ(read->at(2).title, make_session("s2", "1002").title);
  // A new process starts from these files; its next save does not write after the cut.
  store::AppStore loaded = load_store(store_path);
  ASSERT_EQ(loaded.chat_sessions.at(1).title, "renamed");
  loaded.chat_sessions[2].title = "after the crash";
  ASSERT_TRUE(persist_store(store_path, loaded));
  read = load_session_index(store_path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at(1).title, "renamed");
  EXPECT_EQ(read->at(2).title, "after the crash");
  EXPECT_EQ(read_file(journal).find(R"("ti{)"), std::string::npos);

  // The index written whole, and an old journal (which renames s1) put back beside it.
  read->at(1).title = "written whole";
  ASSERT_TRUE(write_session_index(store_path, *read));
  EXPECT_FALSE(fs::exists(journal));
  write_file(journal, kept_journal);
  read = load_session_index(store_path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->at(1).title, "written whole");
}

}  // namespace
}  // namespace vantor::persistence
