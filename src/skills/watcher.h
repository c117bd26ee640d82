#pragma once

#include <cstdint>
#include <string>

namespace vantor::skills::watcher {

// What the skills listing last saw of the catalog, to tell whether it changed. Empty
// until the first listing; the fingerprinting that fills it comes with the listing.
struct SkillWatcherSnapshot {
  std::string fingerprint;            // the records' watch fingerprints, then the discovery one
  std::string discovery_fingerprint;  // of the skill files on disk
  std::uint64_t skill_count = 0;

  bool operator==(const SkillWatcherSnapshot&) const = default;
};

}  // namespace vantor::skills::watcher
