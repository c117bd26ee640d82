#include "skills/store_sync.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/skill_loader.h"
#include "persistence/store_access.h"
#include "platform/dirs.h"
#include "workspace/workspace.h"

namespace vantor::skills::store_sync {

namespace fs = std::filesystem;
using vantor::runtime::types::SkillRecord;

namespace {

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_builtin_record(const SkillRecord& record) {
  return record.is_builtin.value_or(false) || record.source_scope == "builtin";
}

void discover_external_skill_records(std::vector<SkillRecord>& records, std::unordered_set<std::string>& seen,
                                     const fs::path& root, std::string_view scope) {
  for (auto& record : loader::discover_skill_records_from_root(root, scope, false)) {
    if (seen.insert(ascii_lower(record.name)).second) records.push_back(std::move(record));
  }
}

void sort_by_lower_name(std::vector<SkillRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
}

// Steps that depend on the stored list: disabled flags carried over and records no
// folder walk can find kept. Run again on the list found under the lock at write time,
// so a change made meanwhile by another caller is not lost.
std::vector<SkillRecord> merge_with_stored(std::vector<SkillRecord> discovered, const std::vector<SkillRecord>& old) {
  for (auto& record : discovered) {
    auto previous = std::find_if(old.begin(), old.end(), [&](const SkillRecord& o) {
      return same_name_ignoring_case(trim_text(o.name), record.name);
    });
    if (previous == old.end()) continue;
    if (is_builtin_record(record)) {
      record.disabled = false;
    } else if (previous->disabled) {
      record.disabled = previous->disabled;
    }
  }
  for (const auto& record : old) {
    const bool known = std::any_of(discovered.begin(), discovered.end(), [&](const SkillRecord& kept) {
      return same_name_ignoring_case(record.name, kept.name) ||
             same_name_ignoring_case(trim_text(record.name), kept.name);
    });
    if (known || record.is_builtin.value_or(false)) continue;
    if (record.source_scope == "user" || record.source_scope == "workspace" || record.source_scope == "builtin") {
      continue;
    }
    discovered.push_back(record);
  }
  sort_by_lower_name(discovered);
  return discovered;
}

}  // namespace

fs::path preferred_user_skill_root() {
  fs::path home = platform::dirs::home_dir();
  if (home.empty()) home = ".";
  return home / ".agents" / "skills";
}

Result<bool> refresh_skill_store_catalog(AppState& state) {
  auto old = persistence::with_store(state, [](const AppStore& store) { return store.skills; });
  if (!old) return fail(old.error());

  std::optional<fs::path> workspace;
  if (auto root = workspace_root(state)) workspace = std::move(*root);

  std::vector<SkillRecord> discovered;
  std::unordered_set<std::string> seen;
  if (workspace) discover_external_skill_records(discovered, seen, *workspace / "skills", "workspace");
  discover_external_skill_records(discovered, seen, preferred_user_skill_root(), "user");
  for (auto& record : loader::discover_builtin_skill_records()) {
    if (!seen.contains(ascii_lower(record.name))) discovered.push_back(std::move(record));
  }
  sort_by_lower_name(discovered);

  // Written only when the list really changes, so that a refresh per listing causes no
  // store saves; the write merges with the list found under the lock then.
  if (merge_with_stored(discovered, *old) == *old) return false;
  auto written = persistence::with_store_mut(state, [&](AppStore& store) {
    store.skills = merge_with_stored(std::move(discovered), store.skills);
  });
  if (!written) return fail(written.error());
  return true;
}

}  // namespace vantor::skills::store_sync
