#include "knowledge_index/watcher.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::watcher {
namespace {

namespace fs = std::filesystem;
using catalog_testing::CatalogWorld;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void set_sources(AppState& state, const std::vector<std::string>& roots) {
  ASSERT_TRUE(state.store->with(
      [&](store::AppStore& store) {
        store.document_sources.clear();
        for (const auto& root : roots) {
          store::DocumentKnowledgeSourceRecord source;
          source.id = "src-" + std::to_string(store.document_sources.size());
          source.root_path = root;
          store.document_sources.push_back(source);
        }
      },
      ""));
}

struct Action {
  std::string reason;
  Clock::time_point at;
  std::vector<fs::path> paths;  // of a files update or a catalog refresh
};

// Runs the watcher loop on a thread of its own and records what it asks for.
class RunningWatcher {
 public:
  explicit RunningWatcher(AppState& state) {
    WatcherActions actions{[this](std::string_view r) { note(r); },
                           [this](std::string_view r, std::vector<fs::path> paths) { note(r, std::move(paths)); },
                           [this](std::string_view r) { note(r); },
                           [this](std::string_view r, std::vector<fs::path> paths) { note(r, std::move(paths)); }};
    thread_ = std::thread([this, &state, actions] { run(state, actions, stop_); });
  }
  ~RunningWatcher() { stop(); }

  void stop() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `count` actions were recorded, then returns them and starts afresh.
  std::vector<Action> take(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return actions_.size() >= count; });
    return std::exchange(actions_, {});
  }

 private:
  void note(std::string_view reason, std::vector<fs::path> paths = {}) {
    std::lock_guard lock(mutex_);
    actions_.push_back({std::string(reason), Clock::now(), std::move(paths)});
    changed_.notify_all();
  }

  base::StopFlag stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Action> actions_;
  std::thread thread_;
};

std::vector<std::string> reasons(const std::vector<Action>& actions) {
  std::vector<std::string> out;
  for (const auto& action : actions) out.push_back(action.reason);
  return out;
}

const std::vector<std::string> kRefresh = {"watcher-catalog", "watcher-visual"};

TEST(WatcherClassify, OnlyTextOfNotesAndVideosIsACatalogRefresh) {
  CatalogWorld world;
  const fs::path knowledge = *workspace::workspace_root(world.state) / "knowledge";
  struct Case {
    std::vector<fs::path> paths;
    bool rebuild;
  };
  const std::vector<Case> cases = {
      {{knowledge / "zhihu" / "n1" / "content.md"}, false},
      {{knowledge / "youtube" / "v1" / "meta.json", knowledge / "wechat" / "a" / "b.txt"}, false},
      {{knowledge / "zhihu" / "n1" / "cover.PNG"}, true},
      {{knowledge / "zhihu" / "n1" / "content.md", knowledge / "redbook" / "r" / "scan.pdf"}, true},
      {{knowledge / "zhihu-old" / "n1.md"}, true},  // a prefix of a name is not the folder
      {{knowledge / "docs" / "sources.json"}, true},
      {{world.home.root() / "elsewhere" / "a.md"}, true},
      {{}, true},  // lost changes
  };
  for (const auto& item : cases) {
    EXPECT_EQ(classify_event(world.state, WatchEvent{item.paths}), item.rebuild)
        << (item.paths.empty() ? "(none)" : item.paths.front().string());
  }
}

TEST(WatcherRoots, ExistingFoldersOnceAndSorted) {
  CatalogWorld world;
  const fs::path ws = *workspace::workspace_root(world.state);
  fs::create_directories(ws / "knowledge");
  fs::create_directories(world.home.root() / "b-src");
  fs::create_directories(world.home.root() / "a-src");
  set_sources(world.state, {(world.home.root() / "b-src").string() + "/", (world.home.root() / "b-src").string(),
                            (world.home.root() / "missing").string(), (world.home.root() / "a-src").string()});
  auto roots = desired_watch_roots(world.state);
  std::vector<fs::path> expected = {world.home.root() / "a-src", world.home.root() / "b-src", ws / "knowledge"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(roots, expected);
}

// One run through the life of the watcher: the start-up refresh, a note's text, a note's
// image, a burst of saves, the catalog's own writes and a link loop.
TEST(WatcherLoop, QuietPeriodDecidesOneActionPerBurst) {
  CatalogWorld world;
  const fs::path ws = *workspace::workspace_root(world.state);
  const fs::path note = ws / "knowledge" / "zhihu" / "n1";
  write_file(note / "meta.json", "{}");
  fs::create_directory_symlink("..", note / "loop");  // a link back up: never followed
  (void)world.db();                                   // the catalog folder exists

  const auto started = Clock::now();
  RunningWatcher watcher(world.state);
  auto first = watcher.take(2);
  EXPECT_EQ(reasons(first), kRefresh);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_GE(first[0].at - started, std::chrono::milliseconds(1200));
  EXPECT_TRUE(first[0].paths.empty());  // the first look reads the whole library
  auto watched = *knowledge_index::runtime_slot(world.state)
                      .with([](const KnowledgeIndexRuntimeState& runtime) { return runtime.watched_roots; }, "");
  EXPECT_EQ(watched, std::vector<fs::path>{ws / "knowledge"});

  auto written = Clock::now();
  write_file(note / "content.md", "# hello");
  auto text = watcher.take(2);
  ASSERT_EQ(reasons(text), kRefresh);
  // One quiet period after the write, noticed at the next turn of the loop: never
  // sooner, and well before a second quiet period has passed, however busy the machine.
  EXPECT_GE(text[0].at - written, std::chrono::milliseconds(1200));
  EXPECT_LT(text[0].at - written, std::chrono::milliseconds(2 * 1200));
  // The refresh is told what changed, so it can read that note alone.
  EXPECT_NE(std::ranges::find(text[0].paths, note / "content.md"), text[0].paths.end());

  write_file(note / "cover.png", "png");
  EXPECT_EQ(reasons(watcher.take(1)), std::vector<std::string>{"watcher"});

  // A new folder with an image already in it (moved in whole) is a rebuild too.
  const fs::path staged = world.home.root() / "staged";
  write_file(staged / "img.webp", "w");
  fs::rename(staged, ws / "knowledge" / "zhihu" / "n2");
  EXPECT_EQ(reasons(watcher.take(1)), std::vector<std::string>{"watcher"});
  // ... and the folder is watched from then on.
  write_file(ws / "knowledge" / "zhihu" / "n2" / "content.md", "t");
  EXPECT_EQ(reasons(watcher.take(2)), kRefresh);

  for (int i = 0; i < 6; ++i) {
    write_file(note / "content.md", "save " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  EXPECT_EQ(reasons(watcher.take(3, std::chrono::milliseconds(2500))), kRefresh);

  // The whole workspace as a document source: its catalog folder lies inside a watched
  // root, and the index's own writes there must not set off another build.
  const fs::path docs = ws / "docs";
  write_file(docs / "a.md", "a");
  set_sources(world.state, {ws.string()});
  EXPECT_EQ(reasons(watcher.take(2)), kRefresh);  // the watched set changed

  // Files of a document source alone are updated by themselves; an image among them
  // asks for the rebuild.
  write_file(docs / "a.md", "a again");
  write_file(docs / "b.md", "b");
  auto files = watcher.take(1);
  ASSERT_EQ(reasons(files), std::vector<std::string>{"watcher-files"});
  EXPECT_EQ(files[0].paths, (std::vector<fs::path>{docs / "a.md", docs / "b.md"}));
  write_file(docs / "a.md", "a third time");
  write_file(docs / "c.png", "png");
  EXPECT_EQ(reasons(watcher.take(1)), std::vector<std::string>{"watcher"});
  const fs::path catalog = *catalog_root(world.state);
  for (int i = 0; i < 5; ++i) {
    write_file(catalog / "knowledge_catalog.sqlite-wal", std::to_string(i));
    write_file(catalog / "fulltext-blocks" / ("seg" + std::to_string(i)), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reasons(watcher.take(1, std::chrono::milliseconds(2000))), std::vector<std::string>{});

  auto stopping = Clock::now();
  watcher.stop();
  EXPECT_LE(Clock::now() - stopping, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace vantor::knowledge_index::watcher
