// "skills:list" over 200 user skills and 5 enabled plugins with two skills each: the
// plugin capability sync, the catalog refresh, the discovery fingerprint and the
// listing; and, as the floor, reading and parsing the same SKILL.md files alone.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/plugin_lifecycle.h"
#include "commands/skills_ai/skills_ai.h"
#include "helpers/skill_loader.h"
#include "skills/store_sync.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

// With the plugins' share this makes 200 + 5 * 2 = 210 SKILL.md files written by the set-up.
constexpr int kSkillCount = 200;
constexpr int kPluginCount = 5;
constexpr int kSkillsPerPlugin = 2;

// Drops every event, so the calls that need an app handle can run without a front end.
class SkillsListBenchHandle final : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// The temporary stream is closed at the end of its statement, so the text has been handed to the
// system before a later step reads the file.
void write_bench_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The front matter carries the given name, and whole filler lines follow until the text has at
// least 2048 bytes.
std::string skill_text(const std::string& name) {
  std::string body = "---\nname: " + name + "\ndescription: The " + name +
                     " skill\nallowedRuntimeModes: []\nhookMode: inline\nactivationScope: turn\n---\n# " + name + "\n\n";
  while (body.size() < 2048) body.append("Follow the house style and keep every paragraph short.\n");
  return body;
}

// A temporary home with the skills and the installed, enabled plugins; removed at exit.
struct SkillsListWorld {
  fs::path root;
  std::unique_ptr<AppState> state;
  SkillsListBenchHandle app;
  std::vector<fs::path> skill_roots;

  SkillsListWorld() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vantor-skills-list-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("HOME", (root / "home").c_str(), 1);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(root / "Vantor" / "vantor-state.json", std::move(store));

    // Asked for only after HOME has been pointed into the temporary folder, so that a path derived
    // from HOME lies under root.
    const fs::path user_root = skills::store_sync::preferred_user_skill_root();
    skill_roots.push_back(user_root);
    for (int i = 0; i < kSkillCount; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      write_bench_file(user_root / name / "SKILL.md", skill_text(name));
    }
    for (int p = 0; p < kPluginCount; ++p) {
      const std::string name = "plugin" + std::to_string(p);
      const fs::path source = root / "sources" / name;
      write_bench_file(source / ".vantor-plugin" / "plugin.json",
                       Json{{"name", name}, {"version", "1.0.0"}}.dump());
      for (int s = 0; s < kSkillsPerPlugin; ++s) {
        // The names start again for each plugin: all five bring a helper-0 and a helper-1, told
        // apart only by their plugin.
        const std::string skill = "helper-" + std::to_string(s);
        write_bench_file(source / "skills" / skill / "SKILL.md", skill_text(skill));
      }
      // The marketplace name given here is the second half of the id used to enable the plugin:
      // "plugin0" becomes "plugin0@local".
      auto installed = plugin::install_orvelt_plugin_from_path_for_marketplace(app, *state, source, "local");
      // A failed install or enabling ends the set-up, so a listing with fewer plugins is never
      // measured.
      if (!installed) throw std::runtime_error(installed.error().message());
      auto enabled = plugin::set_orvelt_plugin_enabled(app, *state, name + "@local", true);
      if (!enabled) throw std::runtime_error(enabled.error().message());
    }
    // Has to run after the installs, which fill this tree. The plugin sources lie in root /
    // "sources", outside the walk, so their skills folders are not collected as well.
    for (const auto& entry : fs::recursive_directory_iterator(root / "Vantor")) {
      if (entry.path().filename() == "skills" && entry.is_directory()) skill_roots.push_back(entry.path());
    }
  }
  ~SkillsListWorld() {
    // The overload with an error code reports a failed removal through it and does not throw,
    // which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Built on the first call and shared by both benchmarks; being static, it is destroyed at normal
// program exit, which removes the folder.
SkillsListWorld& world() {
  static SkillsListWorld instance;
  return instance;
}

void BM_SkillsList(benchmark::State& state) {
  SkillsListWorld& w = world();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto outcome = commands::skills_ai::handle_skills_ai_channel(
        w.app, *w.state, commands::ChannelCall("skills:list", Json::object(), commands::ChannelCaller::front_end));
    if (!outcome.is_value()) state.SkipWithError("skills:list failed");
    // SkipWithError does not leave the loop body, so the outcome is checked again before its JSON
    // is read.
    listed = outcome.is_value() ? outcome.json().size() : 0;
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["skills"] = static_cast<double>(listed);
}
BENCHMARK(BM_SkillsList)->Unit(benchmark::kMillisecond);

void BM_ReadSkillFiles(benchmark::State& state) {
  SkillsListWorld& w = world();
  std::size_t read = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter shows the records of one pass and not a sum that
    // grows with the iteration count.
    read = 0;
    for (const fs::path& root : w.skill_roots) {
      auto records = helpers::skill_loader::discover_skill_records_from_root(root, "user", false);
      read += records.size();
      benchmark::DoNotOptimize(records);
    }
  }
  state.counters["skills"] = static_cast<double>(read);
}
BENCHMARK(BM_ReadSkillFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
