// The editor command language on a large project: 50 mixed commands (splits, moves,
// patches, retimes, new and deleted items, stage and track changes, motion layers,
// assets, a new track) applied to an 8-track editor project of 2,000 items and then
// normalised, as "manuscripts:apply-editor-commands" does in memory; against a bare
// parse and pretty dump of the same project file with the JSON library alone.
// And one undo step recorded for that project, against a bare copy of it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "manuscript_package/editor_project.h"
#include "manuscripts/editor/editor_commands.h"
#include "manuscripts/editor/editor_runtime.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

// The id does three jobs: track id, track name, and prefix of every item id on the track, so "V1"
// yields V1-0 to V1-599. bench_commands addresses items by these built ids, so changing an id or
// lowering a count here can leave a command without its target.
struct TrackPlan {
  const char* id;
  const char* kind;
  // For a "motion" track this counts animation layers, which go into their own list instead of the
  // project's items.
  int items;
};

// 8 tracks, 2,000 items in all; the motion items are the views of as many layers.
constexpr TrackPlan kTracks[] = {{"V1", "video", 600},   {"V2", "video", 300}, {"A1", "audio", 300},
                                 {"A2", "audio", 200},   {"S1", "subtitle", 300}, {"T1", "text", 200},
                                 {"M1", "motion", 60},   {"M2", "motion", 40}};
// Media items share the assets in turn by index: V1-205 uses asset-5, as V1-5 does.
constexpr int kAssets = 200;

Json track_value(const TrackPlan& plan, int order) {
  return Json{{"id", plan.id},
              {"kind", plan.kind},
              {"name", plan.id},
              {"order", order},
              {"ui", manuscript_package::editor_track_ui_default()}};
}

// Items are 3,000 ms long and bench_project starts them 3,000 ms apart, so a media track is packed
// without gaps: V1-20 covers 60,000 to 63,000.
Json media_item(const std::string& id, const char* track, int index, std::int64_t from) {
  return Json{{"assetId", fmt::format("asset-{}", index % kAssets)},
              {"durationMs", 3000},
              {"enabled", true},
              {"fromMs", from},
              {"id", id},
              {"trackId", track},
              {"trimInMs", 0},
              {"trimOutMs", 0},
              {"type", "media"}};
}

// Serves both subtitle and text tracks, which differ only in type. Starts are 2,500 ms apart for a
// length of 2,000, which leaves 500 ms free after each item.
Json caption_item(const std::string& id, const char* track, const char* type, int index, std::int64_t from) {
  return Json{{"durationMs", 2000},
              {"enabled", true},
              {"fromMs", from},
              {"id", id},
              {"style", {{"color", "#ffffff"}, {"fontSize", 42}, {"position", "bottom"}}},
              {"text", fmt::format("第 {} 句字幕，讲清楚这一段的重点", index)},
              {"trackId", track},
              {"type", type}};
}

Json animation_layer(const std::string& id, const char* track, int index, std::int64_t from) {
  // The binding points at the V1 clip with the same index, so index must stay below V1's 600
  // items. Json::array keeps a list of one object an array, where bare braces around a single
  // value are ambiguous.
  return Json{{"bindings", Json::array({{{"targetId", fmt::format("V1-{}", index)}, {"type", "clip"}}})},
              {"componentType", "scene-sequence"},
              {"durationMs", 2400},
              {"enabled", true},
              {"entities", Json::array({{{"id", "title"}, {"text", fmt::format("标题 {}", index)}, {"type", "text"}}})},
              {"fromMs", from},
              {"id", id},
              {"name", fmt::format("动画层 {}", index)},
              {"props", {{"overlayBody", nullptr}, {"overlayTitle", fmt::format("要点 {}", index)},
                         {"overlays", Json::array()}, {"templateId", "static"}}},
              {"renderMode", "motion-layer"},
              {"trackId", track}};
}

// The project as it is stored: built from the default document, filled and normalised.
Json bench_project() {
  // The default document supplies the remaining fields; only assets, tracks, items and
  // animationLayers are replaced below.
  Json project = manuscript_package::build_default_editor_project("Bench", "# Bench\n", 1080, 1920, 30);
  Json assets = Json::array();
  for (int i = 0; i < kAssets; ++i) {
    assets.push_back({{"id", fmt::format("asset-{}", i)},
                      {"kind", "video"},
                      {"mimeType", "video/mp4"},
                      {"name", fmt::format("clip-{}.mp4", i)},
                      {"path", fmt::format("/media/clip-{}.mp4", i)}});
  }
  Json tracks = Json::array();
  Json items = Json::array();
  Json layers = Json::array();
  int order = 0;
  for (const TrackPlan& plan : kTracks) {
    tracks.push_back(track_value(plan, order++));
    const std::string kind = plan.kind;
    for (int i = 0; i < plan.items; ++i) {
      const std::string id = fmt::format("{}-{}", plan.id, i);
      if (kind == "motion") {
        // Layers start 4,000 ms apart and last 2,400, so they never overlap on their own track.
        layers.push_back(animation_layer(id, plan.id, i, std::int64_t{i} * 4000));
      } else if (kind == "video" || kind == "audio") {
        items.push_back(media_item(id, plan.id, i, std::int64_t{i} * 3000));
      } else {
        items.push_back(caption_item(id, plan.id, plan.kind, i, std::int64_t{i} * 2500));
      }
    }
  }
  project["assets"] = std::move(assets);
  project["tracks"] = std::move(tracks);
  project["items"] = std::move(items);
  project["animationLayers"] = std::move(layers);
  // With an empty command list, what remains of the call is its normalising, so the commands later
  // start from a project already in normal form.
  if (!manuscripts::apply_editor_commands(project, Json::array())) std::abort();
  // The loop above pushed only 1,900 items. The other 100 must come from normalising, one for each
  // of the 60 + 40 motion layers, so this check fails if the layers did not get their items.
  if (project["items"].size() != 2000) std::abort();
  return project;
}

// Returns a reference into the project, valid only until its items change. An unknown id ends the
// program, so a mistyped id in the command list cannot go unnoticed.
const Json& item_by_id(const Json& project, const std::string& id) {
  for (const Json& item : project["items"]) {
    if (item["id"] == id) return item;
  }
  std::abort();
}

// The middle of an item, where a split always cuts it in two.
std::int64_t middle_of(const Json& project, const std::string& id) {
  // For V1-20 this is 60,000 + 3,000 / 2 = 61,500, strictly inside the item.
  const Json& item = item_by_id(project, id);
  return item["fromMs"].get<std::int64_t>() + item["durationMs"].get<std::int64_t>() / 2;
}

// Builds the commands against the project as it stands before any of them runs. That holds because
// the splits come first and each names a different item, so no earlier command has shifted a split
// time. The items deleted further down are not named by any other command.
Json bench_commands(const Json& project) {
  Json list = Json::array();
  auto add = [&](Json command) { list.push_back(std::move(command)); };
  for (int i = 0; i < 8; ++i) {
    // Alternates the two video tracks: V1-20, V2-55, V1-90 and so on up to V2-265, which is within
    // V2's 300 items.
    const std::string id = fmt::format("{}-{}", i % 2 ? "V2" : "V1", 20 + i * 35);
    add({{"type", "split_item"}, {"itemId", id}, {"splitMs", middle_of(project, id)}});
  }
  for (int i = 0; i < 6; ++i) {
    // Moves neighbours together. A1-10 and A1-11 are asked to shift by 750 ms, which takes the end
    // of A1-11 from 36,000 to 36,750, past the start of A1-12.
    add({{"type", "move_items"},
         {"itemIds", {fmt::format("A1-{}", 10 + i * 40), fmt::format("A1-{}", 11 + i * 40)}},
         {"deltaMs", 750}});
  }
  for (int i = 0; i < 8; ++i) {
    add({{"type", "update_item"},
         {"itemId", fmt::format("S1-{}", 5 + i * 30)},
         {"patch", {{"text", fmt::format("改写后的第 {} 句", i)}, {"style", {{"color", "#ffd400"}, {"fontSize", 48}}}}}});
  }
  for (int i = 0; i < 5; ++i) {
    // Only the length gets a new value, 1,800 instead of 2,000; the start is passed as null.
    add({{"type", "retime_item"}, {"itemId", fmt::format("T1-{}", 3 + i * 25)}, {"durationMs", 1800}, {"fromMs", nullptr}});
  }
  for (int i = 0; i < 4; ++i) {
    // T1's last stored item ends at 499,500, so starts from 600,000 lie clear of it. The four new
    // items overlap one another, being 2,000 ms long and 1,000 apart.
    add({{"type", "add_item"},
         {"item", caption_item(fmt::format("T1-new-{}", i), "T1", "text", i, 600000 + std::int64_t{i} * 1000)}});
  }
  add({{"type", "delete_item"}, {"itemId", "A2-100"}});
  add({{"type", "delete_items"}, {"itemIds", {"S1-200", "S1-201", "S1-202"}}});
  add({{"type", "delete_item"}, {"itemId", "V2-250"}});
  for (int i = 0; i < 5; ++i) {
    add({{"type", "update_stage_item"},
         {"itemId", fmt::format("V1-{}", i * 100)},
         {"patch", {{"x", 0.1 * i}, {"y", 0.05}, {"scale", 1.2}}},
         {"visible", i % 2 == 0},
         {"locked", false}});
  }
  for (const char* track : {"A1", "A2", "S1"}) {
    add({{"type", "set_track_ui"}, {"trackId", track}, {"patch", {{"muted", true}, {"volume", 0.6}}}});
  }
  for (int i = 0; i < 3; ++i) {
    // Lengthens M1-10, M1-25 and M1-40 from 2,400 to 3,200 ms, still short of the next layer's
    // start 4,000 ms on.
    add({{"type", "animation_layer_update"},
         {"layerId", fmt::format("M1-{}", 10 + i * 15)},
         {"patch", {{"durationMs", 3200}, {"name", fmt::format("新标题 {}", i)}}}});
  }
  add({{"type", "animation_layer_create"}, {"layer", animation_layer("M2-new", "M2", 99, 170000)}});
  // One asset id that the project already has and one that it lacks, so the command meets both
  // cases.
  add({{"type", "upsert_assets"},
       {"assets",
        {{{"id", "asset-3"}, {"kind", "video"}, {"name", "clip-3-hd.mp4"}, {"path", "/media/clip-3-hd.mp4"}},
         {{"id", "asset-new"}, {"kind", "image"}, {"name", "cover.png"}, {"path", "/media/cover.png"}}}}});
  add({{"type", "reorder_tracks"}, {"trackId", "A2"}, {"direction", "up"}});
  add({{"type", "reorder_tracks"}, {"trackId", "A2"}, {"direction", "down"}});
  add({{"type", "add_track"}, {"kind", "audio"}});
  // The ratio and the benchmark's stated size rest on this count: adding a command means changing
  // it here too.
  if (list.size() != 50) std::abort();
  return list;
}

// A state in a temporary folder, for the undo history only; removed at exit.
class EditorCommandsBenchWorld {
 public:
  // commands_ is built from project_, so project_ has to be initialised first. The declaration
  // order of the members decides that, not the order written here.
  EditorCommandsBenchWorld() : project_(bench_project()), commands_(bench_commands(project_)) {
    file_text_ = project_.dump(2);
    // mkdtemp writes the chosen name into this array, so it must be a writable buffer and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantor-editor-commands-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    store.active_space_id = "default";
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    // A full history first, so that every measured push also drops the oldest step.
    for (int i = 0; i < 80; ++i) {
      if (!push_undo()) std::abort();
    }
    // A trial run on a copy, because the commands edit in place and project_ must keep the ids and
    // times they were built from. A failing command stops the program here, before anything is
    // measured.
    Json check = project_;
    if (!manuscripts::apply_editor_commands(check, commands_)) std::abort();
  }
  ~EditorCommandsBenchWorld() {
    // Members are destroyed only after this body ends, so the state is released by hand while its
    // folder still exists.
    state_.reset();
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const Json& project() const { return project_; }
  const Json& commands() const { return commands_; }
  const std::string& file_text() const { return file_text_; }

  bool push_undo() {
    return static_cast<bool>(manuscripts::push_editor_project_undo_snapshot(*state_, "bench", project_));
  }
  // A key of its own keeps these steps apart from the full "bench" history that the timed pushes
  // rely on.
  bool push_undo(std::string_view key, const Json& project) {
    return static_cast<bool>(manuscripts::push_editor_project_undo_snapshot(*state_, key, project));
  }
  // Erases the key's whole record, so the memory benchmark begins each iteration with no steps
  // held.
  void forget(std::string_view key) {
    (void)state_->editor_runtime_states.with([&](auto& records) { records.erase(std::string(key)); }, "broken");
  }

 private:
  Json project_;
  Json commands_;
  std::string file_text_;
  fs::path root_;
  std::unique_ptr<AppState> state_;
};

// Built on the first call, by whichever benchmark runs first, and shared by the rest. Callers
// fetch it before their loop, which keeps the costly set-up out of the timing. It is destroyed at
// normal exit, which removes the folder.
EditorCommandsBenchWorld& world() {
  static EditorCommandsBenchWorld built;
  return built;
}

void BM_ApplyEditorCommands(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    // The commands change the project in place, so each iteration needs a fresh copy, made while
    // the clock is stopped.
    Json project = w.project();
    state.ResumeTiming();
    if (!manuscripts::apply_editor_commands(project, w.commands())) {
      state.SkipWithError("the commands failed");
      break;
    }
    state.PauseTiming();
    // Frees the edited tree while the clock is stopped; left to the end of the scope, the release
    // would be timed.
    project = Json();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyEditorCommands)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BareParseAndDump(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    const nlohmann::json value = nlohmann::json::parse(w.file_text());
    // The parsed tree and the text are both freed within the iteration, so their release counts
    // here, unlike the project's in BM_ApplyEditorCommands.
    benchmark::DoNotOptimize(value.dump(2));
  }
}
BENCHMARK(BM_BareParseAndDump)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_PushUndoSnapshot(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    if (!w.push_undo()) {
      state.SkipWithError("the push failed");
      break;
    }
  }
}
BENCHMARK(BM_PushUndoSnapshot)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_BareProjectCopy(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    Json copy = w.project();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_BareProjectCopy)->Unit(benchmark::kMicrosecond)->MinTime(2);

using Clock = std::chrono::steady_clock;

// Each pair in every iteration, alternating which goes first, so that a busy machine
// slows both alike. "ratio" is the editor side's time over the bare side's.
template <typename Measured, typename Bare>
void interleave(benchmark::State& state, Measured measured, Bare bare) {
  // Each callable times itself and returns the duration, so its own preparation stays out of these
  // totals. The library's time column covers whole iterations, both sides and preparation
  // included; the counters are the figures to compare.
  Clock::duration measured_total{}, bare_total{};
  bool measured_first = true;
  for (auto _ : state) {
    // With M for measured and B for bare, four iterations run as M B, B M, M B, B M.
    if (!measured_first) bare_total += bare();
    const auto spent = measured();
    if (!spent) {
      state.SkipWithError("the editor step failed");
      // Leaves before the counters are set, so a failed run reports no ratio.
      return;
    }
    measured_total += *spent;
    if (measured_first) bare_total += bare();
    measured_first = !measured_first;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["editor_us"] = std::chrono::duration<double, std::micro>(measured_total).count() / iterations;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare_total).count() / iterations;
  // Taken from the totals, so the iteration count cancels out: 30 ms against 20 ms gives 1.5.
  state.counters["ratio"] =
      std::chrono::duration<double>(measured_total).count() / std::chrono::duration<double>(bare_total).count();
}

void BM_CommandsOverParseAndDumpInterleaved(benchmark::State& state) {
  auto& w = world();
  interleave(
      state,
      [&]() -> std::optional<Clock::duration> {
        // Copied before the clock starts and freed after it has been read, so only the commands
        // are timed.
        Json project = w.project();
        const auto start = Clock::now();
        const bool applied = static_cast<bool>(manuscripts::apply_editor_commands(project, w.commands()));
        const auto spent = Clock::now() - start;
        if (!applied) return std::nullopt;
        return spent;
      },
      [&] {
        const auto start = Clock::now();
        const nlohmann::json value = nlohmann::json::parse(w.file_text());
        benchmark::DoNotOptimize(value.dump(2));
        // The clock is read before the parsed tree is destroyed, so its release is left out,
        // matching the editor side.
        return Clock::now() - start;
      });
}
BENCHMARK(BM_CommandsOverParseAndDumpInterleaved)->Unit(benchmark::kMillisecond)->MinTime(10);

void BM_UndoPushOverCopyInterleaved(benchmark::State& state) {
  auto& w = world();
  interleave(
      state,
      [&]() -> std::optional<Clock::duration> {
        const auto start = Clock::now();
        const bool pushed = w.push_undo();
        const auto spent = Clock::now() - start;
        if (!pushed) return std::nullopt;
        return spent;
      },
      [&] {
        // The copy is made and dropped, as the push makes one and drops the oldest.
        const auto start = Clock::now();
        {
          Json copy = w.project();
          benchmark::DoNotOptimize(copy);
        }
        return Clock::now() - start;
      });
}
BENCHMARK(BM_UndoPushOverCopyInterleaved)->Unit(benchmark::kMicrosecond)->MinTime(10);

// Heap bytes in use, as the allocator counts them.
double heap_in_use_mb() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

// The memory 80 undo steps of the project hold (each step a different state: one clip
// moved), beside 80 plain in-memory copies of the same states, which is what a history
// of whole documents holds. Both are freed again in every iteration.
void BM_EightyStepHistoryMemory(benchmark::State& state) {
  auto& w = world();
  double history_mb = 0, copies_mb = 0;
  for (auto _ : state) {
    Json project = w.project();
    // Read after the working copy is made, so that copy does not count towards the history.
    const double start = heap_in_use_mb();
    for (int i = 0; i < 80; ++i) {
      // Successive states differ only in this number, 0 to 79, and the copies below go through the
      // same values.
      project["marker"] = i;
      if (!w.push_undo("memory", project)) {
        state.SkipWithError("the push failed");
        return;
      }
    }
    // Must be read before forget releases the steps.
    history_mb = heap_in_use_mb() - start;
    w.forget("memory");
    {
      const double copies_start = heap_in_use_mb();
      std::vector<Json> copies;
      for (int i = 0; i < 80; ++i) {
        project["marker"] = i;
        copies.push_back(project);
      }
      // Read while the vector is still alive; the enclosing block then frees the copies before the
      // next iteration.
      copies_mb = heap_in_use_mb() - copies_start;
    }
  }
  // Both figures are overwritten in each iteration, so the last one is reported, not an average.
  state.counters["history_mb"] = history_mb;
  state.counters["copies_mb"] = copies_mb;
  state.counters["file_kb"] = static_cast<double>(w.file_text().size()) / 1024.0;
}
BENCHMARK(BM_EightyStepHistoryMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
