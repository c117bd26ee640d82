// The library's long lists through `vantor --headless`: scrolling the knowledge library
// page by page, and the memory and media lists asked for a page at a time.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>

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

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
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

  const std::uint64_t read_before = proc_figure(child.pid(), "io", "rchar:");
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

}  // namespace
}  // namespace vantor::library_lists
