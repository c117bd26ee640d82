// The store file is assembled from the texts the last save made of its list elements;
// its bytes must stay those of the whole document written from the same store, however
// the lists changed in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "persistence/store_save.h"
#include "persistence/store_snapshot.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "persistence_test_support.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;

store::UserMemoryRecord memory(int n) {
  store::UserMemoryRecord record;
  record.id = "memory-" + std::to_string(n);
  record.content = "记住 " + std::to_string(n) + " \"quoted\" \\ tab\t";
  record.type = "fact";
  record.tags = {"t" + std::to_string(n % 3)};
  record.source = Json{{"kind", "tool"}, {"n", n}};
  record.confidence = 0.5 + n / 100.0;
  record.created_at = 1'700'000'000'000 + n;
  return record;
}

runtime_records::CollabTaskRecord task(int n) {
  runtime_records::CollabTaskRecord record;
  record.id = "task-" + std::to_string(n);
  record.title = "任务 " + std::to_string(n);
  record.metadata = Json{{"step", n}};
  return record;
}

store::AppStore base_store() {
  store::AppStore store;
  // Settings as a save leaves them (no sign-in secret to take out), so that the whole
  // document of the store is what the file must hold.
  store.settings = Json{{"theme", "dark"}, {"vantor_auth_session_json", ""}, {"workspace_dir", "/tmp/ws"}};
  store.active_space_id = "default";
  for (int n = 0; n < 40; ++n) store.memories.push_back(memory(n));
  for (int n = 0; n < 20; ++n) store.collab_tasks.push_back(task(n));
  store::MemoryHistoryRecord entry;
  entry.id = "history-1";
  entry.memory_id = "memory-1";
  entry.action = "create";
  entry.after = Json{{"content", "ünïcödé 😀"}};
  store.memory_history.push_back(entry);
  store.chat_sessions.push_back(test::make_session("session-1"));
  store.chat_messages.push_back(test::make_message("message-1", "session-1"));
  store.debug_logs.push_back("not in the file");
  return store;
}

// Shows where the texts part rather than both whole documents.
void expect_same_bytes(const std::string& found, const std::string& whole, const std::string& step) {
  if (found == whole) return;
  const auto at = static_cast<std::size_t>(std::mismatch(found.begin(), found.end(), whole.begin(), whole.end()).first -
                                           found.begin());
  const std::size_t from = at < 200 ? 0 : at - 200;
  ADD_FAILURE() << step << ": the file differs from the whole document at byte " << at << " (sizes " << found.size()
                << ", " << whole.size() << ")\nfile:  ..." << found.substr(from, 400) << "\nwhole: ..."
                << whole.substr(from, 400);
}

class StoreDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vantor-store-document-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path path() const { return root_ / "vantor-state.json"; }

  // Saves the store and checks the file against the whole document of the same store.
  void expect_saved_as_whole(const store::AppStore& store, const std::string& step) {
    ASSERT_TRUE(persist_store(path(), store)) << step;
    expect_same_bytes(test::read_file(path()), store::write_store_document(copy_store_without_session_history(store)), step);
  }

  fs::path root_;
};

TEST_F(StoreDocumentTest, FileEqualsTheWholeDocumentAfterEveryKindOfListChange) {
  store::AppStore store = base_store();
  expect_saved_as_whole(store, "first save");
  expect_saved_as_whole(store, "unchanged");

  const std::vector<std::pair<std::string, std::function<void(store::AppStore&)>>> steps = {
      {"added at the end", [](store::AppStore& s) { s.memories.push_back(memory(100)); }},
      {"added at the front", [](store::AppStore& s) { s.memories.insert(s.memories.begin(), memory(101)); }},
      {"edited in the middle", [](store::AppStore& s) { s.memories[10].content = "changed 改"; }},
      {"edited inside a value", [](store::AppStore& s) { s.memories[11].source = Json{{"kind", "user"}}; }},
      {"edited number", [](store::AppStore& s) { s.memories[12].confidence = 0.125; }},
      {"a history value edited deep inside",
       [](store::AppStore& s) {
         Json after = s.memory_history[0].after->value();
         after["tags"] = {"a", 1};
         s.memory_history[0].after = after;
       }},
      // Equal as JSON values, but written as "1.0" where the file says "1".
      {"a history number turned float",
       [](store::AppStore& s) {
         Json after = s.memory_history[0].after->value();
         after["tags"][1] = 1.0;
         s.memory_history[0].after = after;
       }},
      {"removed one", [](store::AppStore& s) { s.memories.erase(s.memories.begin() + 5); }},
      {"removed many", [](store::AppStore& s) { s.memories.erase(s.memories.begin() + 3, s.memories.begin() + 20); }},
      {"moved to the front",
       [](store::AppStore& s) { std::rotate(s.memories.begin(), s.memories.begin() + 7, s.memories.begin() + 8); }},
      {"reversed", [](store::AppStore& s) { std::reverse(s.memories.begin(), s.memories.end()); }},
      {"swapped", [](store::AppStore& s) { std::swap(s.collab_tasks[0], s.collab_tasks[19]); }},
      {"duplicated", [](store::AppStore& s) { s.collab_tasks.push_back(s.collab_tasks[3]); }},
      {"another list changed", [](store::AppStore& s) { s.collab_tasks[4].status = "done"; }},
      {"settings changed", [](store::AppStore& s) { s.settings["theme"] = "light"; }},
      {"emptied", [](store::AppStore& s) { s.memories.clear(); }},
      {"filled again", [](store::AppStore& s) { for (int n = 0; n < 12; ++n) s.memories.push_back(memory(n)); }},
      {"a list that was empty", [](store::AppStore& s) { s.work_items.emplace_back().id = "work-1"; }},
      {"session history only", [](store::AppStore& s) { s.chat_messages.push_back(test::make_message("m2", "session-1")); }},
  };
  for (const auto& [name, change] : steps) {
    change(store);
    expect_saved_as_whole(store, name);
  }
}

// A document of a few megabytes, written past the file writer's buffer: every byte of
// it reaches the file, also after a change in its middle.
TEST_F(StoreDocumentTest, LargeDocumentReachesTheFileWhole) {
  store::AppStore store = base_store();
  for (int n = 1000; n < 4000; ++n) store.memories.push_back(memory(n));
  expect_saved_as_whole(store, "first save");
  store.memories[1500].content = "changed in the middle";
  store.memories.push_back(memory(5000));
  expect_saved_as_whole(store, "after a change");
  EXPECT_GT(fs::file_size(path()), std::uintmax_t{1} << 20);
}

// Two stores saved in turn keep their own pieces: neither file takes the other's texts.
TEST_F(StoreDocumentTest, StoresAtTwoPathsKeepTheirOwnPieces) {
  store::AppStore first = base_store();
  store::AppStore second = base_store();
  second.memories[0].content = "only in the second store";
  const fs::path other = root_ / "other" / "vantor-state.json";
  for (int round = 0; round < 2; ++round) {
    expect_saved_as_whole(first, "first store");
    ASSERT_TRUE(persist_store(other, second));
    expect_same_bytes(test::read_file(other), store::write_store_document(copy_store_without_session_history(second)),
                      "second store");
    first.memories.push_back(memory(200 + round));
  }
}

// The texts of records unchanged since the last save are read back from the file that
// save wrote; a file another writer changed since (in place at the same size, replaced,
// cut short) lends none of its bytes: the next save writes this store's whole document.
TEST_F(StoreDocumentTest, AFileChangedByAnotherWriterLendsNoTexts) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> writers = {
      {"edited in place at the same size",
       [](const fs::path& file) {
         std::string text = test::read_file(file);
         const auto at = text.find("记住 7 ");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 9, "forgotten");
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         out.write(text.data(), static_cast<std::streamsize>(text.size()));
       }},
      {"replaced by another file",
       [](const fs::path& file) {
         const fs::path other = file.string() + ".other";
         std::ofstream(other) << "{}";
         fs::rename(other, file);
       }},
      {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
      {"removed", [](const fs::path& file) { fs::remove(file); }},
  };
  for (const auto& [name, change_file] : writers) {
    store::AppStore store = base_store();
    for (int n = 1000; n < 1200; ++n) store.memories.push_back(memory(n));
    expect_saved_as_whole(store, name + ": first save");
    change_file(path());
    store.memories[30].content = "changed after the other writer";
    expect_saved_as_whole(store, name + ": after the other writer");
    // Unchanged since: the file this save wrote serves the next one again.
    store.memories.push_back(memory(5000));
    expect_saved_as_whole(store, name + ": the save after");
    fs::remove_all(root_);
  }
}

// The texts are read back through a descriptor opened while the file was as written: a
// writer that replaces the file leaves those bytes intact, one that edits it in place
// while they are read spoils them, and the read must be refused.
TEST_F(StoreDocumentTest, AFileEditedInPlaceWhileOpenIsNoLongerAsOpened) {
  const fs::path file = root_ / "written.json";
  fs::create_directories(root_);
  const std::string text = "{\"memories\":[\"one\",\"two\"]}";
  std::ofstream(file, std::ios::binary) << text;
  remember_written_file(file, text_digest(text), std::nullopt);

  auto opened = open_still_as_written(file, text_digest(text), text.size());
  ASSERT_TRUE(opened);
  const fs::path other = file.string() + ".other";
  std::ofstream(other, std::ios::binary) << "{}";
  fs::rename(other, file);
  EXPECT_TRUE(opened->unchanged_since_open()) << "a rename leaves the opened file as it was";
  EXPECT_EQ(opened->read(13, 5).value_or(""), "\"one\"");

  std::ofstream(file, std::ios::binary) << text;
  remember_written_file(file, text_digest(text), std::nullopt);
  opened = open_still_as_written(file, text_digest(text), text.size());
  ASSERT_TRUE(opened);
  std::fstream edit(file, std::ios::in | std::ios::out | std::ios::binary);
  edit.seekp(15);
  edit.write("ONE", 3);
  edit.close();
  EXPECT_FALSE(opened->unchanged_since_open());
  fs::remove_all(root_);
}

// A save notes the store file it put in place as its own. Another writer that edits it
// in place in the moment between the rename and that note (a program that sees the new
// file at once) must not have its bytes taken for the save's: the next save would lend
// them into its document as the texts of records it holds otherwise.
TEST_F(StoreDocumentTest, AnEditRightAfterTheRenameIsNotTakenForTheWritersBytes) {
  const fs::path file = root_ / "renamed.json";
  fs::create_directories(root_);
  const std::string text = "{\"memories\":[\"one\",\"two\"]}";
  for (const bool edited : {false, true}) {
    auto writer = platform::AtomicFileWriter::open(file);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write(text));
    ASSERT_TRUE(writer->commit());
    ASSERT_TRUE(writer->written());
    if (edited) {
      {
        std::fstream edit(file, std::ios::in | std::ios::out | std::ios::binary);
        edit.seekp(15);
        edit.write("ONE", 3);
      }
      // Its own modification time, on a system whose clock would give both writes the
      // same tick as well.
      fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    }
    remember_renamed_file(file, text_digest(text), *writer->written());
    EXPECT_EQ(file_still_as_written(file, text_digest(text), text.size()), !edited) << edited;
  }
  fs::remove_all(root_);
}

}  // namespace
}  // namespace vantor::persistence
