// "manuscripts:split-package-clip" on a video package whose timeline holds 2,000 clips,
// through the manuscripts channel handler (payload, path resolution, package lock,
// timeline read and parse, split, normalisation, pretty write and the full package
// state); against a bare read, parse, pretty dump and write of every JSON file of the
// package with the JSON library alone. The timeline is put back before every run, so
// every run splits the same clip of the same 2,000.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_text_answer.h"
#include "commands/manuscripts/manuscripts.h"
#include "helpers/json_files.h"
#include "manuscript_package/package.h"
#include "manuscripts/channel_support.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

constexpr int kClips = 2000;

class SilentHandle : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_whole(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A workspace in a temporary folder with one video package "bench" whose V1 track holds
// the clips; removed at exit.
class ManuscriptsBenchWorld {
 public:
  ManuscriptsBenchWorld() {
    char pattern[] = "/tmp/vantor-manuscripts-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    store.active_space_id = "default";
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    package_ = root_ / "ws" / "manuscripts" / "bench";
    if (!manuscript_package::create_manuscript_package(package_, "# Bench\n", "video", "Bench")) std::abort();

    Json clips = Json::array();
    for (int i = 0; i < kClips; ++i) {
      const std::string id = fmt::format("asset-{}", i);
      clips.push_back({{"OTIO_SCHEMA", "Clip.2"},
                       {"active_media_reference_key", "DEFAULT_MEDIA"},
                       {"media_references",
                        {{"DEFAULT_MEDIA",
                          {{"OTIO_SCHEMA", "ExternalReference.1"},
                           {"available_range", nullptr},
                           {"metadata", {{"assetId", id}, {"mimeType", "video/mp4"}}},
                           {"target_url", fmt::format("/media/clip-{}.mp4", i)}}}}},
                       {"metadata",
                        {{"addedAt", "1700000000000"},
                         {"assetId", id},
                         {"assetKind", "video"},
                         {"clipId", fmt::format("clip_pkg-{}", 1700000000000 + i)},
                         {"durationMs", 4000},
                         {"enabled", true},
                         {"order", i},
                         {"source", "media-library"},
                         {"trimInMs", 0},
                         {"trimOutMs", 0}}},
                       {"name", fmt::format("Clip {}", i)},
                       {"source_range", nullptr}});
    }
    Json timeline{{"OTIO_SCHEMA", "Timeline.1"},
                  {"global_start_time", nullptr},
                  {"metadata", {{"engine", "ai-editing"}, {"owner", "vantor"}, {"version", 1}}},
                  {"name", "bench"},
                  {"tracks",
                   {{"OTIO_SCHEMA", "Stack.1"},
                    {"children",
                     Json::array({{{"OTIO_SCHEMA", "Track.1"}, {"children", clips}, {"kind", "Video"}, {"name", "V1"}},
                                  {{"OTIO_SCHEMA", "Track.1"},
                                   {"children", Json::array()},
                                   {"kind", "Audio"},
                                   {"name", "A1"}}})}}}};
    write_whole(package_ / "timeline.otio.json", timeline.dump(2));
    // One run first, so that the files the state builds on first use (the editor project)
    // exist and every measured run does the same work.
    restore_timeline();
    if (!split_through_channel()) std::abort();
    restore_timeline();
  }
  ~ManuscriptsBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Puts the 2,000-clip timeline back as it was before any split.
  void restore_timeline() {
    if (original_timeline_.empty()) original_timeline_ = read_whole(package_ / "timeline.otio.json");
    write_whole(package_ / "timeline.otio.json", original_timeline_);
  }

  bool split_through_channel() {
    const Json payload{{"clipId", "clip_pkg-1700000001000"}, {"filePath", "bench"}, {"splitRatio", 0.5}};
    commands::ChannelOutcome outcome = commands::manuscripts::handle_manuscripts_channel(
        app_, *state_, commands::ChannelCall("manuscripts:split-package-clip", payload,
                                             commands::ChannelCaller::front_end));
    return outcome.is_value() && outcome.json().value("success", false);
  }

  // Every JSON file of the package read, parsed, dumped pretty and written back.
  void bare_round_trip() {
    for (const auto& entry : fs::directory_iterator(package_)) {
      if (entry.path().extension() != ".json") continue;
      const nlohmann::json value = nlohmann::json::parse(read_whole(entry.path()));
      write_whole(entry.path(), value.dump(2));
    }
  }

 private:
  fs::path root_;
  fs::path package_;
  std::unique_ptr<AppState> state_;
  SilentHandle app_;
  std::string original_timeline_;
};

ManuscriptsBenchWorld& world() {
  static ManuscriptsBenchWorld built;
  return built;
}

void BM_SplitPackageClipThroughChannel(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.restore_timeline();
    state.ResumeTiming();
    if (!w.split_through_channel()) {
      state.SkipWithError("the split failed");
      break;
    }
  }
}
BENCHMARK(BM_SplitPackageClipThroughChannel)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_BarePackageJsonRoundTrip(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.restore_timeline();
    state.ResumeTiming();
    w.bare_round_trip();
  }
}
BENCHMARK(BM_BarePackageJsonRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(3);

// Both in every iteration, alternating which goes first, so that a busy machine slows
// both alike. "ratio" is the channel's time over the bare round trip's time.
void BM_ChannelOverBareInterleaved(benchmark::State& state) {
  auto& w = world();
  std::chrono::steady_clock::duration channel{}, bare{};
  bool channel_first = true;
  bool failed = false;
  for (auto _ : state) {
    auto run_bare = [&] {
      w.restore_timeline();
      const auto start = std::chrono::steady_clock::now();
      w.bare_round_trip();
      bare += std::chrono::steady_clock::now() - start;
    };
    if (!channel_first) run_bare();
    w.restore_timeline();
    const auto start = std::chrono::steady_clock::now();
    failed = !w.split_through_channel();
    channel += std::chrono::steady_clock::now() - start;
    if (channel_first) run_bare();
    channel_first = !channel_first;
    if (failed) {
      state.SkipWithError("the split failed");
      break;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["channel_ms"] = std::chrono::duration<double, std::milli>(channel).count() / iterations;
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(channel).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_ChannelOverBareInterleaved)->Unit(benchmark::kMillisecond)->MinTime(10);

// "manuscripts:save" of a manuscript through the channel handler, its answer written as
// the headless shell writes an answer line, beside the plain atomic write of the same
// bytes (temporary file, flush, rename), interleaved so a busy machine slows both alike.
// Each save changes one line, as a typing user does.
class SaveBenchWorld {
 public:
  SaveBenchWorld() {
    char pattern[] = "/tmp/vantor-save-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    store.active_space_id = "default";
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    fs::create_directories(root_ / "ws" / "manuscripts");
    fs::create_directories(root_ / "bare");
    if (!manuscript_package::create_manuscript_package(root_ / "ws" / "manuscripts" / "article", "# A\n", "article",
                                                       "A"))
      std::abort();
    if (!manuscript_package::create_manuscript_package(root_ / "ws" / "manuscripts" / "post", "# P\n", "post", "P"))
      std::abort();
    if (!manuscript_package::create_manuscript_package(root_ / "ws" / "manuscripts" / "post-cjk", "# P\n", "post", "P"))
      std::abort();
  }
  ~SaveBenchWorld() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // About `bytes` of Markdown: a heading every tenth paragraph; `variant` changes one line.
  static std::string text(std::size_t bytes, int variant) {
    std::string markdown = "# Bench\n\n";
    for (int i = 1; markdown.size() < bytes; ++i) {
      if (i % 10 == 0) markdown += fmt::format("## Part {}\n\n", i / 10);
      markdown += fmt::format("Paragraph {} of the bench text, {} words that say little and fill a line.\n\n", i,
                              i == 5 ? variant : 0);
    }
    return markdown;
  }

  // About `bytes` of Chinese Markdown: paragraphs of about 120 characters, a heading
  // every tenth; `variant` changes the words of one paragraph in the middle.
  static std::string cjk_text(std::size_t bytes, int variant) {
    static const char* kPhrases[] = {"清晨的山路被薄雾轻轻笼罩，", "我们沿着溪水慢慢向上走，", "路边的野花在风里摇晃。",
                                     "远处传来寺院的钟声，", "让人忘记了城市的喧嚣。", "午后在小镇喝了一杯热茶，",
                                     "老板讲起这里百年的故事。", "傍晚的天空染成了橘红色，"};
    const std::size_t edited = bytes / 400 / 2 + 1;
    std::string markdown = "# 山城三日\n\n";
    for (std::size_t i = 1; markdown.size() < bytes; ++i) {
      if (i % 10 == 0) {
        markdown += fmt::format("## 第{}站\n\n", i / 10);
        continue;
      }
      const int shift = i == edited ? variant : 0;
      std::string paragraph = fmt::format("第{}段（{}）", i, shift);
      for (std::size_t k = 0; k < 9; ++k) paragraph += kPhrases[(i + k + static_cast<std::size_t>(shift)) % 8];
      markdown += paragraph + "\n\n";
    }
    return markdown;
  }

  std::size_t page_count(const std::string& path) const {
    const auto plan = helpers::read_json_value_or(root_ / "ws" / "manuscripts" / path / "richpost-page-plan.json",
                                                  Json::object());
    return plan.is_object() && plan.contains("pages") ? plan["pages"].size() : 0;
  }

  // The save, its answer written out as the headless shell writes it and let go, as the
  // program does with every answer; `answer_time` gets the time from the handler's
  // return on. A save that fails answers an error, never a value.
  bool save(const std::string& path, const std::string& content,
            std::chrono::steady_clock::duration* answer_time = nullptr) {
    Json payload{{"path", path}, {"content", content}};
    commands::ChannelOutcome outcome = commands::manuscripts::handle_manuscripts_channel(
        app_, *state_,
        commands::ChannelCall("manuscripts:save", std::move(payload), commands::ChannelCaller::front_end));
    const auto answered = std::chrono::steady_clock::now();
    bool saved = false;
    {
      Result<JsonAnswer> answer = std::move(outcome).into_answer();
      if (answer) {
        std::string line = "{\"id\":1,\"ok\":";
        answer->append_text(line);
        line += '}';
        saved = line.size() > content.size();
      }
    }
    if (answer_time != nullptr) *answer_time += std::chrono::steady_clock::now() - answered;
    return saved;
  }

  bool bare(const std::string& content) {
    return helpers::replace_text_file_whole(root_ / "bare" / "content.md", content).has_value();
  }

  // The files a save of the package must write whatever it computes, as the last save
  // left them, in the order it writes them and each with the writer it uses: the
  // manifest, the entry text, and for a rich post the content map, the page plan, the one
  // page an edit of the fifth paragraph changes, the preview, and the manifest again (its
  // stamp at the end of the sync).
  void load_floor(const std::string& path) {
    floor_.clear();
    const fs::path package = root_ / "ws" / "manuscripts" / path;
    const bool rich = fs::exists(package / "content-map.json");
    std::vector<const char*> files{"manifest.json", "content.md"};
    if (rich) {
      const char* page = fs::exists(package / "pages/page-2.html") ? "pages/page-2.html" : "pages/page-1.html";
      files.insert(files.end(), {"content-map.json", "richpost-page-plan.json", page, "layout.html", "manifest.json"});
    }
    for (const char* file : files) {
      if (!fs::exists(package / file)) continue;
      const bool json = std::string_view(file).ends_with(".json");
      floor_.push_back({fs::path(file).filename(), read_whole(package / file), json});
    }
  }

  // Every file a save writes when it leaves none alone for holding its bytes already:
  // besides those above, the manifest a second time (its stamp at the end of the
  // sync), every page, the layout tokens and the three masters.
  void load_whole_floor(const std::string& path) {
    whole_floor_.clear();
    const fs::path package = root_ / "ws" / "manuscripts" / path;
    for (const char* file : {"content.md", "manifest.json", "manifest.json", "content-map.json",
                             "richpost-page-plan.json", "layout.html", "layout.tokens.json", "masters/cover.master.html",
                             "masters/body.master.html", "masters/ending.master.html"}) {
      if (fs::exists(package / file)) {
        whole_floor_.push_back({fs::path(file).filename(), read_whole(package / file), true});
      }
    }
    if (!fs::exists(package / "pages")) return;
    fs::create_directories(root_ / "bare" / "pages");
    for (const auto& entry : fs::directory_iterator(package / "pages")) {
      whole_floor_.push_back({fs::path("pages") / entry.path().filename(), read_whole(entry.path()), true});
    }
  }

  // Those bytes written atomically, one file after the other: the JSON files as the
  // package's JSON writer does, the texts and pages as the manuscript writer does (both
  // flush every byte to the system before the rename, neither waits for the disk).
  bool floor() { return write_plainly(floor_); }
  bool whole_floor() { return write_plainly(whole_floor_); }

 private:
  fs::path root_;
  std::unique_ptr<AppState> state_;
  SilentHandle app_;
  struct FloorFile {
    fs::path name;
    std::string bytes;
    bool json = true;  // written by the JSON writer, else by the manuscript writer
  };
  std::vector<FloorFile> floor_;
  std::vector<FloorFile> whole_floor_;

  bool write_plainly(const std::vector<FloorFile>& files) {
    for (const auto& [name, bytes, json] : files) {
      const fs::path target = root_ / "bare" / name;
      if (!(json ? helpers::replace_text_file_whole(target, bytes)
                 : manuscripts::replace_manuscript_file(target, bytes))) {
        return false;
      }
    }
    return true;
  }
};

SaveBenchWorld& save_world() {
  static SaveBenchWorld built;
  return built;
}

// Arguments: the manuscript (0 a plain file, 1 an article package, 2 a rich post, 3 a
// Chinese rich post) and its size in KB. "ratio" is the save's time over the plain write's;
// "answer_ms" is the part of "save_ms" spent writing out and letting go of the answer.
// "floor_ms" is the plain atomic writes of the files the save must write (see
// `load_floor`), measured in the same iterations; "over_floor" the save over them. For
// a rich post "whole_floor_ms" is those of every file a save would write if it left
// none alone that already holds its bytes (see `load_whole_floor`), taken in three
// iterations only (it is long); "over_whole_floor" the save over them.
void BM_SaveOverAtomicWriteInterleaved(benchmark::State& state) {
  auto& w = save_world();
  const char* paths[] = {"plain.md", "article", "post", "post-cjk"};
  const std::string path = paths[state.range(0)];
  const std::size_t bytes = static_cast<std::size_t>(state.range(1)) * 1024;
  const auto text = [&](int variant) {
    return state.range(0) == 3 ? SaveBenchWorld::cjk_text(bytes, variant) : SaveBenchWorld::text(bytes, variant);
  };
  std::chrono::steady_clock::duration save{}, answer{}, bare{}, floor{}, whole_floor{};
  std::int64_t whole_floor_runs = 0;
  int variant = 0;
  if (!w.save(path, text(++variant))) state.SkipWithError("the save failed");
  w.load_floor(path == "plain.md" ? "none" : path);
  if (state.range(0) >= 2) w.load_whole_floor(path);
  for (auto _ : state) {
    const std::string content = text(++variant);
    const bool save_first = variant % 2 == 0;
    auto run_bare = [&] {
      auto start = std::chrono::steady_clock::now();
      w.bare(content);
      bare += std::chrono::steady_clock::now() - start;
      start = std::chrono::steady_clock::now();
      w.floor();
      floor += std::chrono::steady_clock::now() - start;
      if (state.range(0) >= 2 && variant % 16 == 0 && whole_floor_runs < 3) {
        start = std::chrono::steady_clock::now();
        w.whole_floor();
        whole_floor += std::chrono::steady_clock::now() - start;
        ++whole_floor_runs;
      }
    };
    if (!save_first) run_bare();
    const auto start = std::chrono::steady_clock::now();
    const bool saved = w.save(path, content, &answer);
    save += std::chrono::steady_clock::now() - start;
    if (save_first) run_bare();
    if (!saved) {
      state.SkipWithError("the save failed");
      break;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["save_ms"] = std::chrono::duration<double, std::milli>(save).count() / iterations;
  state.counters["answer_ms"] = std::chrono::duration<double, std::milli>(answer).count() / iterations;
  state.counters["bare_ms"] = std::chrono::duration<double, std::milli>(bare).count() / iterations;
  state.counters["ratio"] = std::chrono::duration<double>(save).count() / std::chrono::duration<double>(bare).count();
  if (state.range(0) >= 1) {
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor).count() / iterations;
    state.counters["over_floor"] =
        std::chrono::duration<double>(save).count() / std::chrono::duration<double>(floor).count();
  }
  if (state.range(0) >= 2) {
    state.counters["pages"] = static_cast<double>(w.page_count(path));
    if (whole_floor_runs > 0) {
      const double whole_ms =
          std::chrono::duration<double, std::milli>(whole_floor).count() / static_cast<double>(whole_floor_runs);
      state.counters["whole_floor_ms"] = whole_ms;
      state.counters["over_whole_floor"] = state.counters["save_ms"] / whole_ms;
    }
  }
}
BENCHMARK(BM_SaveOverAtomicWriteInterleaved)
    ->Args({0, 100})
    ->Args({0, 1024})
    ->Args({1, 100})
    ->Args({1, 1024})
    ->Args({2, 100})
    ->Args({2, 1024})
    ->Args({3, 122})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

}  // namespace

// The program's allocator limits (src/main.cpp), so the saves here take and free their
// buffers as the program's do.
int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
