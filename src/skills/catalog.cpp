#include "skills/catalog.h"

#include <functional>
#include <unordered_map>

#include "base/text_helpers.h"

namespace vantor::skills::catalog {

namespace {

using vantor::runtime_records::SkillRecord;

// Every turn loads the whole store list more than once (tool plan, chat runtime), and
// the list rarely changes between turns. Loading is a pure function of the record, so
// each thread remembers the loaded form of the records it met last; a hit is checked
// against the whole record, so the result is always what loading would give.
class LoadedSkillMemo {
 public:
  helpers::skill_loader::LoadedSkillRecord load(const SkillRecord& record) {
    if (record.body.size() > kMaxBodyBytes) return helpers::skill_loader::load_skill_record(record);
    auto& bucket = entries_[quick_key(record)];
    for (const auto& [stored, loaded] : bucket) {
      if (stored == record) return loaded;
    }
    if (size_ >= kMaxEntries || bytes_ + record.body.size() > kMaxBodyBytes) {
      entries_.clear();
      size_ = 0;
      bytes_ = 0;
    }
    helpers::skill_loader::LoadedSkillRecord loaded = helpers::skill_loader::load_skill_record(record);
    entries_[quick_key(record)].emplace_back(record, loaded);
    ++size_;
    bytes_ += record.body.size();
    return loaded;
  }

 private:
  // Bounds per thread; past them the memo starts afresh. A record whose body alone is
  // larger than the byte bound is loaded without being kept.
  static constexpr std::size_t kMaxEntries = 1024;
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

  // Cheap to compute: the short fields, the body's length and its two ends.
  static std::size_t quick_key(const SkillRecord& record) {
    const std::string_view body = record.body;
    const std::size_t edge = std::min<std::size_t>(body.size(), 64);
    std::size_t key = std::hash<std::string_view>{}(record.name);
    auto mix = [&key](std::size_t value) { key ^= value + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2); };
    mix(std::hash<std::string_view>{}(record.location));
    mix(body.size());
    mix(std::hash<std::string_view>{}(body.substr(0, edge)));
    mix(std::hash<std::string_view>{}(body.substr(body.size() - edge)));
    return key;
  }

  std::unordered_map<std::size_t, std::vector<std::pair<SkillRecord, helpers::skill_loader::LoadedSkillRecord>>> entries_;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace

SkillCatalogSnapshot build_skill_catalog_snapshot(const std::vector<SkillRecord>& skills) {
  thread_local LoadedSkillMemo memo;
  SkillCatalogSnapshot snapshot;
  snapshot.skills.reserve(skills.size());
  for (const auto& record : skills) snapshot.skills.push_back(memo.load(record));
  return snapshot;
}

std::optional<helpers::skill_loader::LoadedSkillRecord> find_skill_catalog_entry_by_name(const SkillCatalogSnapshot& snapshot,
                                                                          std::string_view name) {
  const std::string_view wanted = trim_text(name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& skill : snapshot.skills) {
    if (equals_ignore_ascii_case(skill.name, wanted)) return skill;
  }
  return std::nullopt;
}

}  // namespace vantor::skills::catalog
