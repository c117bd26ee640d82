#include "skills/watcher.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::skills::watcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWatchedEntriesPerFolder = 256;

// The first entries of a folder listing; unreadable entries are neither kept nor counted.
std::vector<fs::directory_entry> first_watched_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end && entries.size() < kWatchedEntriesPerFolder;
       it.increment(error)) {
    entries.push_back(*it);
  }
  return entries;
}

std::string display_path(const fs::path& path) { return utf8_lossy(path.string()); }

}  // namespace

std::string compute_skill_discovery_fingerprint(const std::optional<fs::path>& workspace) {
  std::vector<std::string> paths;
  for (const auto& root : helpers::skill_loader::skill_source_roots(workspace)) {
    for (const auto& entry : first_watched_entries(root)) {
      std::error_code error;
      if (!fs::is_directory(entry.path(), error)) continue;
      if (fs::is_regular_file(entry.path() / "SKILL.md", error)) paths.push_back(display_path(entry.path() / "SKILL.md"));
      for (std::string_view bundle : {"references", "scripts"}) {
        for (const auto& file : first_watched_entries(entry.path() / bundle)) {
          if (fs::is_regular_file(file.path(), error)) paths.push_back(display_path(file.path()));
        }
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  helpers::skill_loader::SkillHashFeed feed;
  for (const auto& path : paths) {
    feed.text(path);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) continue;
    feed.u64(size);
    const auto modified = fs::last_write_time(path, error);
    if (error) continue;
    const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    if (since_epoch.count() < 0) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    feed.u64(static_cast<std::uint64_t>(seconds.count()));
    feed.u32(static_cast<std::uint32_t>(nanos.count()));
  }
  return feed.hex();
}

SkillWatcherSnapshot build_skill_watcher_snapshot_with_discovery(const std::vector<helpers::skill_loader::LoadedSkillRecord>& skills,
                                                                 std::string_view discovery_fingerprint) {
  SkillWatcherSnapshot snapshot;
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (i > 0) snapshot.fingerprint.push_back(':');
    snapshot.fingerprint.append(skills[i].fingerprint);
  }
  if (!is_blank(discovery_fingerprint)) snapshot.fingerprint.append(":").append(discovery_fingerprint);
  snapshot.discovery_fingerprint = std::string(discovery_fingerprint);
  snapshot.skill_count = skills.size();
  return snapshot;
}

bool skill_catalog_changed(const SkillWatcherSnapshot& previous, const SkillWatcherSnapshot& next) {
  return previous.fingerprint != next.fingerprint || previous.skill_count != next.skill_count ||
         previous.discovery_fingerprint != next.discovery_fingerprint;
}

std::vector<Json> skill_catalog_entry_values(const std::vector<vantor::runtime_records::SkillRecord>& records,
                                             const std::vector<helpers::skill_loader::LoadedSkillRecord>& skills,
                                             const SkillWatcherSnapshot& snapshot,
                                             std::string_view discovery_fingerprint, bool include_body) {
  std::vector<Json> entries;
  const std::size_t count = std::min(records.size(), skills.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& skill = skills[i];
    if (skill.metadata.hidden) continue;
    Json entry = {
        {"name", skill.name},
        {"description", skill.description},
        {"location", skill.location},
        {"sourceScope", skill.source_scope ? Json(*skill.source_scope) : Json(nullptr)},
        {"isBuiltin", skill.is_builtin},
        {"disabled", skill.disabled},
        {"metadata", Json(helpers::skill_loader::skill_metadata_json(skill.metadata))},
        {"watchFingerprint", skill.fingerprint},
        {"catalogFingerprint", snapshot.fingerprint},
        {"discoveryFingerprint", std::string(discovery_fingerprint)},
    };
    const auto& record = records[i];
    entry["folder"] = record.folder ? Json(*record.folder) : Json(nullptr);
    // A skill turned off because its text or folder changed without the user: what the
    // user had turned on beside what is there now (the texts only when the listing asks
    // for bodies), for them to look at before turning it on again.
    if (record.change) {
      Json change{{"kind", *record.change},
                  {"previousFolder", record.enabled_folder ? Json(*record.enabled_folder) : Json(nullptr)}};
      if (include_body) {
        change["previousBody"] = record.previous_body ? Json(*record.previous_body) : Json(nullptr);
        change["body"] = record.body;
      }
      entry["change"] = std::move(change);
    } else {
      entry["change"] = nullptr;
    }
    if (include_body) entry["body"] = record.body;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace vantor::skills::watcher
