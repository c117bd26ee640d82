// The library's long lists through `vantor --headless`: scrolling the knowledge library
// page by page and adding notes to it, and the memory and media lists asked for a page
// at a time.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::library_lists {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One /proc/<pid>/status or /proc/<pid>/io figure.
std::uint64_t proc_figure(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string word;
  std::uint64_t value = 0;
  while (in >> word) {
    if (word == key && in >> value) return value;
  }
  ADD_FAILURE() << "no " << key << " in " << file;
  return 0;
}

class LibraryListsHeadless : public ::testing::Test {
 protected:
  fs::path workspace() const { return home_.root() / "ws"; }
  fs::path state_file() const { return home_.config() / "Vantor" / "vantor-state.json"; }

  void write_store(const Json& extra) {
    Json store = Json{{"settings", {{"workspace_dir", workspace().string()}}}, {"activeSpaceId", "default"}};
    for (const auto& [key, value] : extra.items()) store[key] = value;
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << store.dump();
  }

  // `count` text notes as the note writer leaves them, each folder with its meta.json
  // and a content.md of `body_bytes`.
  void seed_notes(int count, std::size_t body_bytes) {
    const fs::path root = workspace() / "knowledge" / "redbook";
    for (int i = 0; i < count; ++i) {
      const std::string id = "knowledge-knowledge-" + std::to_string(1'798'000'000'000 + i);
      const std::string stamp = std::to_string(1'798'000'000'000 + i);
      fs::create_directories(root / id);
      Json meta = {{"author", "文本摘录"}, {"authorAvatarUrl", nullptr}, {"authorDescription", nullptr},
                   {"authorId", nullptr}, {"authorUrl", nullptr}, {"captureKind", "text-note"},
                   {"cover", nullptr}, {"createdAt", stamp}, {"dedupeKey", nullptr}, {"description", nullptr},
                   {"excerpt", nullptr}, {"externalId", nullptr}, {"htmlFile", nullptr}, {"id", id},
                   {"images", Json::array()}, {"metadata", nullptr}, {"siteName", nullptr},
                   {"sourceAppId", "manual"}, {"sourceDomain", nullptr}, {"sourceLink", nullptr},
                   {"sourcePluginId", nullptr}, {"sourceUrl", nullptr},
                   {"stats", {{"collects", nullptr}, {"likes", 0}}}, {"tags", Json::array()},
                   {"title", "Note " + std::to_string(i)}, {"transcriptFile", nullptr},
                   {"transcriptionError", nullptr}, {"transcriptionStatus", nullptr}, {"type", "text"},
                   {"updatedAt", stamp}, {"video", nullptr}, {"videoUrl", nullptr}};
      std::ofstream(root / id / "meta.json") << meta.dump(2);
      std::string body = "Note " + std::to_string(i) + " about spring launches and pricing.\n";
      while (body.size() < body_bytes) body += body;
      body.resize(body_bytes);
      std::ofstream(root / id / "content.md") << body;
    }
  }

  // Waits until the program read less than `bytes` in a second; its bytes read by then.
  std::uint64_t wait_until_reading_stops(vantor::testing::HeadlessChild& child, std::size_t bytes) {
    std::uint64_t read = proc_figure(child.pid(), "io", "rchar:");
    for (int attempt = 0; attempt < 120; ++attempt) {
      std::this_thread::sleep_for(1s);
      const std::uint64_t now = proc_figure(child.pid(), "io", "rchar:");
      const bool quiet = now - read < bytes;
      read = now;
      if (quiet) break;
    }
    return read;
  }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  // Until the library lists all `notes` and the index build that follows is over.
  void wait_until_catalogued(vantor::testing::HeadlessChild& child, int notes) {
    for (int attempt = 0; attempt < 600; ++attempt) {
      Json page = invoke(child, "knowledge:list-page", Json{{"limit", 1}});
      Json status = invoke(child, "knowledge:get-index-status", Json::object());
      if (page.value("total", 0) == notes && !status.value("isBuilding", true)) return;
      std::this_thread::sleep_for(100ms);
    }
  }

  vantor::testing::TempHome home_;
  int id_ = 0;
};

// A library of notes and nothing else (no saved video, no document folder): scrolling it
// end to end reads the catalog's pages, not every note folder again for every page, and
// the program's memory stays where it was once the library was catalogued.
TEST_F(LibraryListsHeadless, ScrollingTheKnowledgeLibraryReadsNoNoteFolderAgain) {
  constexpr int kNotes = 1000;
  constexpr std::size_t kBody = 64 * 1024;
  write_store(Json::object());
  seed_notes(kNotes, kBody);
  vantor::testing::HeadlessChild child(home_);

  // The first look fills the store from the folders and the catalog follows.
  Json first;
  for (int attempt = 0; attempt < 600; ++attempt) {
    first = invoke(child, "knowledge:list-page", Json{{"limit", 100}});
    if (first.value("total", 0) == kNotes) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(first.value("total", 0), kNotes) << first.dump().substr(0, 400);
  // The index build that follows the catalog reads the notes too: the scroll is looked
  // at once it is done.
  for (int attempt = 0; attempt < 1200; ++attempt) {
    Json status = invoke(child, "knowledge:get-index-status", Json::object());
    if (!status.value("isBuilding", true)) break;
    std::this_thread::sleep_for(100ms);
  }

  // Background work that follows a start (the watcher's first pass, the catalog's
  // refresh) may still be reading the notes on a loaded machine: the scroll is measured
  // once the program has read next to nothing for a second.
  std::uint64_t read_before = wait_until_reading_stops(child, kBody);
  const std::uint64_t rss_before = proc_figure(child.pid(), "status", "VmRSS:");
  int pages = 1;
  int items = static_cast<int>(first["items"].size());
  Json cursor = first["nextCursor"];
  while (cursor.is_string()) {
    Json page = invoke(child, "knowledge:list-page", Json{{"limit", 100}, {"cursor", cursor}});
    items += static_cast<int>(page["items"].size());
    cursor = page["nextCursor"];
    ASSERT_LT(++pages, 100);
  }
  EXPECT_EQ(items, kNotes);
  const std::uint64_t read = proc_figure(child.pid(), "io", "rchar:") - read_before;
  const std::uint64_t rss_after = proc_figure(child.pid(), "status", "VmRSS:");
  // Reading the notes again once would be kNotes * kBody bytes (64 MB); the pages read
  // far less than that together.
  EXPECT_LT(read, kNotes * kBody / 2) << "bytes read while scrolling " << pages << " pages";
  EXPECT_LT(rss_after, rss_before + 50 * 1024) << "RSS KiB before " << rss_before << ", after " << rss_after;
  child.finish(60s);
}

// Adding notes to a large library reads the note written, not the whole library again
// for every add (each add read every note twice, and the folder watcher's refreshes a
// third time each): eight adds read less than three passes over the library. Each added
// note is listed, the older ones too.
TEST_F(LibraryListsHeadless, AddingNotesToALargeLibraryDoesNotReadItAgainEachTime) {
  constexpr int kNotes = 1000;
  constexpr std::size_t kBody = 64 * 1024;
  write_store(Json::object());
  seed_notes(kNotes, kBody);
  vantor::testing::HeadlessChild child(home_);
  wait_until_catalogued(child, kNotes);
  auto add = [&](int i) {
    Json added = invoke(child, "knowledge:ingest-entry",
                        Json{{"kind", "text-note"}, {"source", {{"appId", "manual"}}},
                             {"content", {{"title", "Added " + std::to_string(i)}, {"text", "An added note."}}}});
    EXPECT_EQ(added.value("success", false), true) << added;
  };
  add(0);  // the first change of a run brings the catalog in line with the folder whole
  const std::uint64_t read_before = proc_figure(child.pid(), "io", "rchar:");
  for (int i = 1; i <= 8; ++i) add(i);
  const std::uint64_t read = proc_figure(child.pid(), "io", "rchar:") - read_before;
  EXPECT_LT(read, 3 * kNotes * kBody) << "bytes read by eight adds";

  Json listed;
  for (int attempt = 0; attempt < 300; ++attempt) {
    listed = invoke(child, "knowledge:list-page", Json{{"limit", 20}});
    if (listed.value("total", 0) == kNotes + 9) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(listed.value("total", 0), kNotes + 9);
  ASSERT_FALSE(listed["items"].empty());
  child.finish(60s);
}

// Notes changed on disk by hand are listed as the files now say. A note edited in place
// is read again alone: the folder watcher's refresh used to read the whole library for
// it. A folder removed, or a note given another id, is still followed.
TEST_F(LibraryListsHeadless, NotesChangedByHandAreListedWithoutReadingTheLibraryAgain) {
  constexpr int kNotes = 1000;
  constexpr std::size_t kBody = 64 * 1024;
  write_store(Json::object());
  seed_notes(kNotes, kBody);
  vantor::testing::HeadlessChild child(home_);
  wait_until_catalogued(child, kNotes);
  const fs::path root = workspace() / "knowledge" / "redbook";
  auto folder_of = [&](int i) { return root / ("knowledge-knowledge-" + std::to_string(1'798'000'000'000 + i)); };
  auto rewrite_meta = [&](int i, const Json& changes) {
    std::ifstream in(folder_of(i) / "meta.json");
    Json meta = Json::parse(in);
    in.close();
    meta.update(changes);
    std::ofstream(folder_of(i) / "meta.json") << meta.dump(2);
  };
  // The first page by title, once `done` says the change is listed.
  auto listed_when = [&](const std::function<bool(const Json&)>& done) {
    Json page;
    for (int attempt = 0; attempt < 600; ++attempt) {
      page = invoke(child, "knowledge:list-page", Json{{"limit", 3}, {"sort", "title-asc"}});
      if (done(page)) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(done(page)) << page.dump().substr(0, 600);
    return page;
  };
  auto first_title = [](const Json& page, std::size_t at) {
    return page["items"].size() > at ? page["items"][at].value("title", "") : "";
  };

  const std::uint64_t read_before = wait_until_reading_stops(child, kBody);
  rewrite_meta(5, {{"title", "Edited by hand"}});
  listed_when([&](const Json& page) { return first_title(page, 0) == "Edited by hand"; });
  const std::uint64_t read = proc_figure(child.pid(), "io", "rchar:") - read_before;
  // Reading the library once is more than kNotes * kBody bytes.
  EXPECT_LT(read, kNotes * kBody / 2) << "bytes read for one note edited by hand";

  fs::remove_all(folder_of(7));
  listed_when([&](const Json& page) { return page.value("total", 0) == kNotes - 1; });

  const std::string old_id = folder_of(9).filename().string();
  rewrite_meta(9, {{"id", "knowledge-given-by-hand"}, {"title", "Changed by hand"}});
  Json page = listed_when([&](const Json& page) { return first_title(page, 0) == "Changed by hand"; });
  EXPECT_EQ(page.value("total", 0), kNotes - 1) << "the note's old id is still listed";
  EXPECT_EQ(page["items"][0].value("itemId", ""), "knowledge-given-by-hand");
  EXPECT_EQ(first_title(page, 1), "Edited by hand");
  child.finish(60s);
}

// Reads a list a page at a time through `channel` (the page's records under `key`) and
// checks the page fields on the way; the records in the order the pages gave them.
Json read_all_pages(const std::function<Json(const Json&)>& call, const std::string& key, std::size_t limit,
                    std::size_t total) {
  Json all = Json::array();
  Json cursor;
  for (int page = 0; page < 100; ++page) {
    Json payload = {{"limit", limit}};
    if (cursor.is_string()) payload["cursor"] = cursor;
    Json answer = call(payload);
    EXPECT_EQ(answer.value("total", std::size_t{0}), total) << answer.dump().substr(0, 300);
    EXPECT_LE(answer[key].size(), limit);
    for (const Json& record : answer[key]) all.push_back(record);
    cursor = answer["nextCursor"];
    if (!cursor.is_string()) {
      EXPECT_TRUE(cursor.is_null());
      break;
    }
    EXPECT_EQ(cursor, std::to_string(all.size()));
  }
  return all;
}

// "memory:list" and "memory:archived" with "limit" / "cursor": the pages, laid end to
// end, are the whole list the call without them answers (order, ties and all); a
// cursor past the end, an unreadable one and odd limits are answered, not refused.
TEST_F(LibraryListsHeadless, MemoryListsComePageByPageInTheWholeListsOrder) {
  Json memories = Json::array();
  for (int i = 0; i < 130; ++i) {
    Json memory = {{"id", "memory-" + std::to_string(i)}, {"content", "memory " + std::to_string(i)},
                   {"type", "fact"}, {"tags", Json::array()}, {"entities", Json::array()}, {"scope", "user"},
                   // Every seventh shares its moment with its neighbours: ties keep store order.
                   {"createdAt", 1'700'000'000'000 + (i % 7 == 0 ? 0 : i)}, {"revision", 1}};
    if (i % 5 == 0) memory["updatedAt"] = 1'800'000'000'000 + i;
    if (i % 4 == 1) {
      memory["status"] = "archived";
      memory["archivedAt"] = 1'750'000'000'000 + (i % 3);
    } else {
      memory["status"] = "active";
    }
    memories.push_back(memory);
  }
  write_store(Json{{"memories", memories}});
  vantor::testing::HeadlessChild child(home_);

  for (const std::string channel : {"memory:list", "memory:archived"}) {
    SCOPED_TRACE(channel);
    const Json whole = invoke(child, channel, Json::object());
    ASSERT_TRUE(whole.is_array()) << whole.dump().substr(0, 300);
    ASSERT_GT(whole.size(), 20u);
    auto call = [&](const Json& payload) { return invoke(child, channel, payload); };
    EXPECT_EQ(read_all_pages(call, "items", 16, whole.size()), whole);
    EXPECT_EQ(read_all_pages(call, "items", 1000, whole.size()), whole);  // capped at 500: one page

    Json past = invoke(child, channel, Json{{"cursor", "9999"}});
    EXPECT_EQ(past["items"], Json::array());
    EXPECT_EQ(past["nextCursor"], nullptr);
    Json unreadable = invoke(child, channel, Json{{"cursor", "later"}, {"limit", 0}});
    ASSERT_EQ(unreadable["items"].size(), 1u);
    EXPECT_EQ(unreadable["items"][0], whole[0]);
    EXPECT_EQ(unreadable["nextCursor"], "1");
    Json by_default = invoke(child, channel, Json{{"cursor", "3"}});
    EXPECT_EQ(by_default["items"].size(), std::min<std::size_t>(50, whole.size() - 3));
    EXPECT_EQ(by_default["items"][0], whole[3]);
  }
  child.finish(60s);
}

// "media:list" with "limit" / "cursor": {success, assets, total, nextCursor}, the pages
// together being the whole library the plain call answers, newest first.
TEST_F(LibraryListsHeadless, MediaListComesPageByPageInTheWholeListsOrder) {
  Json assets = Json::array();
  for (int i = 0; i < 120; ++i) {
    char stamp[32];
    // Every ninth shares its creation time: ties keep store order.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02d.000Z", (i % 9 == 0 ? 0 : i) / 60,
                  (i % 9 == 0 ? 0 : i) % 60);
    assets.push_back(Json{{"id", "media-" + std::to_string(i)}, {"source", "generated"},
                          {"title", "Asset " + std::to_string(i)}, {"mimeType", "image/png"},
                          {"relativePath", "asset-" + std::to_string(i) + ".png"}, {"createdAt", stamp},
                          {"updatedAt", stamp}, {"exists", true}});
  }
  write_store(Json{{"mediaAssets", assets}});
  vantor::testing::HeadlessChild child(home_);

  const Json whole = invoke(child, "media:list", Json::object());
  ASSERT_EQ(whole.value("success", false), true);
  ASSERT_FALSE(whole.contains("nextCursor"));
  ASSERT_EQ(whole["assets"].size(), 120u);
  auto call = [&](const Json& payload) {
    Json answer = invoke(child, "media:list", payload);
    EXPECT_EQ(answer.value("success", false), true);
    return answer;
  };
  EXPECT_EQ(read_all_pages(call, "assets", 25, 120), whole["assets"]);
  EXPECT_EQ(call(Json{{"cursor", "500"}})["assets"], Json::array());
  child.finish(60s);
}

}  // namespace
}  // namespace vantor::library_lists
