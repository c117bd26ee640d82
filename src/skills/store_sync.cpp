#include "skills/store_sync.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "helpers/relative_paths.h"
#include "helpers/skill_loader.h"
#include "persistence/store_access.h"
#include "platform/dirs.h"
#include "workspace/chat_helpers.h"
#include "workspace/workspace.h"

namespace vantor::skills::store_sync {

namespace fs = std::filesystem;
using vantor::runtime::types::SkillRecord;

namespace {

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  return equals_ignore_ascii_case(a, b);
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

// Lower-cased names of skills the app wrote into a skill folder for the user and that
// no refresh has taken into the store yet.
struct WrittenForTheUser {
  std::mutex mutex;
  std::unordered_set<std::string> names;
};

WrittenForTheUser& written_for_the_user() {
  static WrittenForTheUser written;
  return written;
}

std::unordered_set<std::string> names_written_for_the_user() {
  std::lock_guard lock(written_for_the_user().mutex);
  return written_for_the_user().names;
}

void forget_names_written_for_the_user(const std::vector<SkillRecord>& stored) {
  std::lock_guard lock(written_for_the_user().mutex);
  for (const auto& record : stored) written_for_the_user().names.erase(ascii_lower(trim_text(record.name)));
}

// Skills the app itself wrote for something the user made: the member skill of each of
// the user's advisors.
std::unordered_set<std::string> member_skill_names(const AppStore& store) {
  std::unordered_set<std::string> names;
  for (const auto& advisor : store.advisors) {
    if (advisor.member_skill_ref && !is_blank(*advisor.member_skill_ref)) {
      names.insert(ascii_lower(trim_text(*advisor.member_skill_ref)));
    }
  }
  return names;
}

// Steps that depend on the stored list: disabled flags carried over and records no
// folder walk can find kept. A skill the folders show for the first time, which anyone
// able to write a file there could have put there (the model's own shell included),
// stays off until the user turns it on, unless the app wrote it for the user (`own`).
// Run again on the list found under the lock at write time, so a change made meanwhile
// by another caller is not lost.
std::vector<SkillRecord> merge_with_stored(std::vector<SkillRecord> discovered, const std::vector<SkillRecord>& old,
                                           const std::unordered_set<std::string>& own) {
  for (auto& record : discovered) {
    auto previous = std::find_if(old.begin(), old.end(), [&](const SkillRecord& o) {
      return same_name_ignoring_case(trim_text(o.name), record.name);
    });
    if (previous == old.end()) {
      if (!is_builtin_record(record) && !own.contains(ascii_lower(trim_text(record.name)))) record.disabled = true;
      continue;
    }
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

fs::path skill_file_path_for_root(const fs::path& root, std::string_view name) {
  return root / helpers::slug_from_relative_path(name) / "SKILL.md";
}

std::optional<fs::path> resolve_skill_file_path(const SkillRecord& record, const std::optional<fs::path>& workspace) {
  if (record.source_scope == "builtin") return skill_file_path_for_root(helpers::vantor_builtin_skills_root(), record.name);
  if (record.source_scope == "workspace") {
    if (!workspace) return std::nullopt;
    return skill_file_path_for_root(*workspace / "skills", record.name);
  }
  return skill_file_path_for_root(preferred_user_skill_root(), record.name);
}

void note_skill_written_for_the_user(std::string_view name) {
  if (is_blank(name)) return;
  std::lock_guard lock(written_for_the_user().mutex);
  written_for_the_user().names.insert(ascii_lower(trim_text(name)));
}

Result<void> write_skill_record_to_path(const SkillRecord& record, const fs::path& path) {
  note_skill_written_for_the_user(record.name);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(io_error_text(error));
  // Through a hidden temporary sibling and a rename, synced (a link written through, the
  // mode kept): a crash or a full disk leaves the skill as it was instead of cut off, and
  // the saved skill survives a power cut.
  return chat_helpers::write_text_file(path, record.body);
}

namespace {

// A new enabled user skill whose body opens with the given front-matter settings.
SkillRecord new_user_skill_record(std::string_view name, std::string description, std::string location,
                                  std::string_view hook_mode, std::string_view context_note,
                                  std::string_view instructions) {
  SkillRecord record;
  record.name = std::string(name);
  record.description = std::move(description);
  record.location = std::move(location);
  record.body = "---\nallowedRuntimeModes: []\nallowedTools: []\nblockedTools: []\nhookMode: " + std::string(hook_mode) +
                "\nautoActivate: false\nactivationScope: turn\ncontextNote: " + std::string(context_note) +
                "\n---\n# " + std::string(name) + "\n\n" + std::string(instructions);
  record.source_scope = "user";
  record.is_builtin = false;
  record.disabled = false;
  return record;
}

}  // namespace

SkillRecord build_user_skill_record(std::string_view name) {
  return new_user_skill_record(name, std::string(name) + " skill", "skills://" + helpers::slug_from_relative_path(name),
                               "inline", "",
                               "Describe this skill's runtime rules, prompt patches, and execution contract here.");
}

SkillRecord build_workspace_skill_record(std::string_view name) {
  SkillRecord record = build_user_skill_record(name);
  record.source_scope = "workspace";
  return record;
}

SkillRecord build_market_skill_record(std::string_view name) {
  return new_user_skill_record(
      name, "Market placeholder skill: " + std::string(name), "skills://market/" + std::string(name), "forked",
      "Registered as a market placeholder. This does not provision CLI tools or external runtimes.",
      "This skill entry was registered from the market installer as a placeholder only.\n\n"
      "It does not install upstream toolchains, npm packages, binaries, or other external runtimes.\n"
      "Use the CLI runtime control plane to provision required tools, then replace this body with the upstream "
      "skill contract or runtime modifiers.");
}

SkillRecord build_market_file_skill_record(std::string_view name) {
  SkillRecord record = build_market_skill_record(name);
  record.source_scope = "market";
  return record;
}

Result<bool> refresh_skill_store_catalog(AppState& state) {
  auto snapshot = persistence::with_store(state, [](const AppStore& store) {
    return std::pair{store.skills, member_skill_names(store)};
  });
  if (!snapshot) return fail(snapshot.error());
  const std::vector<SkillRecord>& old = snapshot->first;
  std::unordered_set<std::string> own = names_written_for_the_user();
  own.insert(snapshot->second.begin(), snapshot->second.end());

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
  if (merge_with_stored(discovered, old, own) == old) return false;
  auto written = persistence::with_store_mut(state, [&](AppStore& store) {
    store.skills = merge_with_stored(std::move(discovered), store.skills, own);
    return store.skills;
  });
  if (!written) return fail(written.error());
  // Once stored, a skill keeps the flag it was given; the note has served.
  forget_names_written_for_the_user(*written);
  return true;
}

}  // namespace vantor::skills::store_sync
