#pragma once

// Tells whether the skill catalog or the skill files on disk changed since the last
// listing, and writes the JSON entries of the catalog listing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "helpers/skill_loader.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::skills::watcher {

// What the skills listing last saw of the catalog. Empty until the first listing.
struct SkillWatcherSnapshot {
  std::string fingerprint;            // the records' watch fingerprints, then the discovery one
  std::string discovery_fingerprint;  // of the skill files on disk
  std::uint64_t skill_count = 0;

  bool operator==(const SkillWatcherSnapshot&) const = default;
};

// A hash of the paths, sizes and modification times of the SKILL.md files and the
// "references" and "scripts" files of the workspace and user skill folders (at most 256
// entries per listed folder). Reads metadata only.
std::string compute_skill_discovery_fingerprint(const std::optional<std::filesystem::path>& workspace);

// The records' fingerprints joined by ":", then ":" and the discovery fingerprint when
// it is not blank.
SkillWatcherSnapshot build_skill_watcher_snapshot_with_discovery(const std::vector<helpers::skill_loader::LoadedSkillRecord>& skills,
                                                                 std::string_view discovery_fingerprint);

bool skill_catalog_changed(const SkillWatcherSnapshot& previous, const SkillWatcherSnapshot& next);

// The listing entries of the visible skills, store and loaded records paired by
// position; "body" (the stored SKILL.md text) only when asked for.
std::vector<Json> skill_catalog_entry_values(const std::vector<vantor::runtime_records::SkillRecord>& records,
                                             const std::vector<helpers::skill_loader::LoadedSkillRecord>& skills,
                                             const SkillWatcherSnapshot& snapshot,
                                             std::string_view discovery_fingerprint, bool include_body);

}  // namespace vantor::skills::watcher
