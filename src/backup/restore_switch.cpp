#include "backup/restore_switch.h"

#include <ctime>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/json.h"
#include "persistence/store_paths.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace vantor::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kMarkerFormat = 1;

bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

Result<void> rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) {
    return fail(fmt::format("无法把“{}”改名为“{}”（{}）。请确认这两个位置所在的磁盘可以写入，然后重新启动 Vantor。",
                            from.string(), to.string(), io_error_text(error)));
  }
  (void)platform::sync_folder(to.parent_path());
  return {};
}

// Whether the folder holds nothing but what a start makes before the switch (its lock).
bool only_start_files(const fs::path& folder, std::string_view start_file) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (start_file.empty() || entry.path().filename() != start_file || !entry.is_regular_file()) return false;
  }
  return !error;
}

// One folder's switch from whatever state a killed start left it in. The order is
// always live → aside, then fresh → live, so the folders that exist say which step is
// next; no state leaves the live name empty once this returns.
Result<void> carry_out(const FolderSwitch& step, std::string_view start_file) {
  const bool live = entry_exists(step.live);
  const bool fresh = entry_exists(step.fresh);
  const bool aside = entry_exists(step.aside);
  if (!fresh) {
    // Done already; or the restored copy vanished before the live one was moved, and
    // then the live one stays as it is. Only with neither left is the kept one put back.
    if (!live && aside) return rename_folder(step.aside, step.live);
    return {};
  }
  if (live && aside && only_start_files(step.live, start_file)) {
    // A start killed between the two renames, then a start that made the home's folder
    // again for its lock before it came here: that folder holds nothing of the world.
    std::error_code error;
    fs::remove_all(step.live, error);
    if (error) return fail(io_error_text(error));
    return rename_folder(step.fresh, step.live);
  }
  if (live) {
    if (aside) {
      // Nothing this program does leaves all three: keep the live world and drop nothing.
      return fail(fmt::format("恢复的切换无法完成：“{}”已经存在。请把它移到别处，然后重新启动 Vantor。",
                              step.aside.string()));
    }
    if (auto moved = rename_folder(step.live, step.aside); !moved) return moved;
    if (auto placed = rename_folder(step.fresh, step.live); !placed) {
      // The program starts on the world it had rather than on none; the marker stays,
      // so the next start tries again.
      (void)rename_folder(step.aside, step.live);
      return placed;
    }
    return {};
  }
  return rename_folder(step.fresh, step.live);
}

Result<std::vector<FolderSwitch>> read_marker(const fs::path& marker) {
  auto text = platform::read_regular_file(marker, 1 << 20);
  if (!text) return fail(text.error());
  auto json = parse_json(*text);
  if (!json) return fail(json.error());
  const Json* moves = json->is_object() && json->contains("folders") ? &(*json)["folders"] : nullptr;
  if (!moves || !moves->is_array() || json->value("format", 0) != kMarkerFormat) return fail("unknown marker form");
  std::vector<FolderSwitch> switches;
  for (const Json& move : *moves) {
    if (!move.is_object()) return fail("unknown marker form");
    FolderSwitch step{fs::path(move.value("live", "")), fs::path(move.value("fresh", "")),
                      fs::path(move.value("aside", ""))};
    if (!step.live.is_absolute() || !step.fresh.is_absolute() || !step.aside.is_absolute()) {
      return fail("unknown marker form");
    }
    switches.push_back(std::move(step));
  }
  return switches;
}

}  // namespace

fs::path home_switch_marker_path() {
  return persistence::store_folder_path().parent_path() / "Vantor.home-switch.json";
}

std::string switch_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

FolderSwitch folder_switch_for(const fs::path& live, const std::string& stamp) {
  const fs::path parent = live.parent_path();
  const std::string name = live.filename().string();
  FolderSwitch step{live, parent / fmt::format("{}.restored-{}", name, stamp),
                    parent / fmt::format("{}.before-restore-{}", name, stamp)};
  for (int n = 2; entry_exists(step.aside) || entry_exists(step.fresh); ++n) {
    step.fresh = parent / fmt::format("{}.restored-{}-{}", name, stamp, n);
    step.aside = parent / fmt::format("{}.before-restore-{}-{}", name, stamp, n);
  }
  return step;
}

Result<void> schedule_home_switch(const fs::path& marker, const std::vector<FolderSwitch>& switches) {
  OrderedJson folders = OrderedJson::array();
  for (const FolderSwitch& step : switches) {
    folders.push_back({{"live", step.live.string()}, {"fresh", step.fresh.string()}, {"aside", step.aside.string()}});
  }
  const OrderedJson body{{"format", kMarkerFormat}, {"createdAt", switch_stamp()}, {"folders", folders}};
  auto writer = platform::AtomicFileWriter::open(marker, platform::Durability::synced);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(dump_pretty(body) + "\n"); !written) return written;
  return writer->commit();
}

Result<void> schedule_home_switch(const std::vector<FolderSwitch>& switches) {
  return schedule_home_switch(home_switch_marker_path(), switches);
}

bool home_switch_pending() { return entry_exists(home_switch_marker_path()); }

Result<bool> finish_home_switch_at(const fs::path& marker, std::string_view start_file) {
  if (!entry_exists(marker)) return false;
  auto switches = read_marker(marker);
  if (!switches) {
    // The marker is written whole or not at all, so this is someone else's file: keep
    // it for a look and start on the live home.
    std::error_code ignored;
    fs::rename(marker, fs::path(marker.string() + ".unreadable-" + switch_stamp()), ignored);
    std::cerr << "[Vantor startup] the restore switch " << marker.string() << " cannot be read ("
              << switches.error() << "); the current home is used\n";
    return false;
  }
  for (const FolderSwitch& step : *switches) {
    if (auto done = carry_out(step, start_file); !done) return fail(done.error());
  }
  std::error_code error;
  fs::remove(marker, error);
  if (error) return fail(io_error_text(error));
  (void)platform::sync_folder(marker.parent_path());
  return true;
}

Result<bool> finish_home_switch(std::string_view start_file) {
  return finish_home_switch_at(home_switch_marker_path(), start_file);
}

}  // namespace vantor::backup
