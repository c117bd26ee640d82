#include "persistence/store_load.h"

#include <fstream>
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/json_cursor.h"
#include "base/json_salvage.h"
#include "base/text_helpers.h"
#include "helpers/skill_loader.h"
#include "logging/logging.h"
#include "persistence/session_artifacts.h"
#include "persistence/save_ledger.h"
#include "persistence/session_index.h"
#include "persistence/session_retention.h"
#include "persistence/store_paths.h"
#include "persistence/store_journal.h"
#include "persistence/store_save.h"
#include "persistence/workspace_lists.h"
#include "persistence/written_files.h"
#include "platform/damaged_file.h"
#include "record_io/codec.h"
#include "workspace/workspace.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDaemonRunning = "Kestrix assistant daemon local listener is running.";
constexpr std::string_view kDaemonIdle = "Kestrix assistant daemon is idle.";

bool counts_as_builtin(const runtime_records::SkillRecord& skill) {
  return skill.is_builtin.value_or(false) || skill.source_scope == std::optional<std::string>("builtin");
}

bool same_as_discovered(const runtime_records::SkillRecord& stored,
                        const runtime_records::SkillRecord& discovered) {
  return stored.name == discovered.name && stored.description == discovered.description &&
         stored.location == discovered.location && stored.body == discovered.body &&
         stored.source_scope == discovered.source_scope && stored.is_builtin == discovered.is_builtin &&
         stored.disabled == std::optional<bool>(false);
}

}  // namespace

bool refresh_builtin_skills(std::vector<runtime_records::SkillRecord>& skills,
                            const std::vector<runtime_records::SkillRecord>& discovered) {
  std::set<std::string> builtin_names;
  for (const auto& skill : discovered) builtin_names.insert(ascii_lower(skill.name));
  bool changed = false;
  const std::size_t before = skills.size();
  std::erase_if(skills, [&](const auto& skill) {
    return counts_as_builtin(skill) && !builtin_names.contains(ascii_lower(skill.name));
  });
  changed = skills.size() != before;
  for (const auto& skill : discovered) {
    auto found = std::find_if(skills.begin(), skills.end(), [&](const auto& stored) {
      return equals_ignore_ascii_case(stored.name, skill.name);
    });
    if (found == skills.end()) {
      skills.push_back(skill);
      changed = true;
    } else if (!same_as_discovered(*found, skill)) {
      *found = skill;
      found->disabled = false;
      changed = true;
    }
  }
  return changed;
}

namespace {

// The members of the store's top-level object that stand whole in `text`, in file
// order, up to the first that does not (a file cut short ends there; of the settings,
// the values before the damage).
std::vector<std::pair<std::string, Json>> whole_members(std::string_view text) {
  std::vector<std::pair<std::string, Json>> members;
  JsonCursor cursor(text);
  cursor.skip_whitespace();
  if (cursor.at_end() || cursor.peek() != '{' || !cursor.enter()) return members;
  while (true) {
    cursor.skip_whitespace();
    if (cursor.at_end() || cursor.peek() != '"') break;
    std::string key;
    if (!cursor.parse_string(key)) break;
    cursor.skip_whitespace();
    if (cursor.at_end() || cursor.peek() != ':') break;
    cursor.advance();
    cursor.skip_whitespace();
    const std::size_t start = cursor.position();
    if (!cursor.skip_value()) {
      // The settings are a flat object of independent values: the ones that stand whole
      // before the damage are worth keeping (the workspace folder among them).
      if (key == "settings") {
        if (auto partial = salvage_json_prefix(text.substr(start)); partial && partial->is_object()) {
          members.emplace_back(std::move(key), std::move(*partial));
        }
      }
      break;
    }
    auto value = parse_json(text.substr(start, cursor.position() - start));
    if (!value) break;
    members.emplace_back(std::move(key), std::move(*value));
    cursor.skip_whitespace();
    if (cursor.at_end() || cursor.peek() != ',') break;
    cursor.advance();
  }
  return members;
}

struct SalvagedStore {
  store::AppStore store;
  std::vector<std::string> kept;  // the keys read from the damaged file
};

// What can be read of a damaged store file: every whole top-level member that reads as
// its part of the store, over the default store. Nothing when no member does.
std::optional<SalvagedStore> salvage_store_document(std::string_view text) {
  auto members = whole_members(text);
  if (members.empty()) return std::nullopt;
  auto base = parse_json(store::write_store_document(default_store()));
  if (!base || !base->is_object()) return std::nullopt;
  auto read_with = [&](const std::vector<const std::pair<std::string, Json>*>& chosen) -> Result<store::AppStore> {
    Json document = *base;
    for (const auto* member : chosen) document[member->first] = member->second;
    return store::read_store_document(dump_compact(document));
  };
  std::vector<const std::pair<std::string, Json>*> chosen;
  for (const auto& member : members) chosen.push_back(&member);
  auto whole = read_with(chosen);
  if (!whole) {
    // Some member is whole as JSON but not as its part of the store: keep each member
    // only when the store still reads with it.
    chosen.clear();
    for (const auto& member : members) {
      chosen.push_back(&member);
      if (!read_with(chosen)) chosen.pop_back();
    }
    if (chosen.empty()) return std::nullopt;
    whole = read_with(chosen);
    if (!whole) return std::nullopt;
  }
  SalvagedStore salvaged{std::move(*whole), {}};
  for (const auto* member : chosen) salvaged.kept.push_back(member->first);
  return salvaged;
}

// A store file we cannot use would be replaced by the next save: keep a copy first, and
// say what the program starts from instead.
void keep_unusable_store_file(const fs::path& store_path, std::string_view reason, std::string outcome) {
  platform::set_aside_and_report(store_path, platform::SetAside::copy,
                                 fmt::format("store file unusable ({})", reason), std::move(outcome));
}

std::string salvage_outcome(const SalvagedStore& salvaged) {
  std::string keys;
  for (std::size_t i = 0; i < salvaged.kept.size() && i < 8; ++i) keys += (i ? ", " : "") + salvaged.kept[i];
  if (salvaged.kept.size() > 8) keys += fmt::format(" and {} more", salvaged.kept.size() - 8);
  return fmt::format("kept the {} part{} that could be read ({}), the rest starts from the defaults",
                     salvaged.kept.size(), salvaged.kept.size() == 1 ? "" : "s", keys);
}

bool was_kept(const std::vector<std::string>& kept, std::string_view key) {
  return std::find(kept.begin(), kept.end(), key) != kept.end();
}

// The memories live in the workspace too: a store that lost them takes them back from
// the workspace's memory folder. Returns what to add to the outcome.
std::string memories_from_workspace(store::AppStore& store, const std::vector<std::string>& kept) {
  auto workspace = workspace::workspace_root_from_snapshot(store.settings, store.active_space_id);
  if (!workspace) return "";
  const fs::path folder = *workspace / "memory";
  std::string told;
  store::note_memory_lists_changed(store);
  if (!was_kept(kept, "memories") && store.memories.empty()) {
    store.memories = read_workspace_records<store::UserMemoryRecord>(folder / "catalog.json", "memories");
    told += fmt::format("; {} memor{} rebuilt from {}", store.memories.size(),
                        store.memories.size() == 1 ? "y" : "ies", (folder / "catalog.json").string());
  }
  if (!was_kept(kept, "memoryHistory") && store.memory_history.empty()) {
    store.memory_history = read_workspace_records<store::MemoryHistoryRecord>(folder / "history.json", "items");
  }
  return told;
}

std::optional<std::string> read_store_text(const fs::path& store_path, bool& existed) {
  std::error_code error;
  existed = fs::exists(store_path, error);
  auto text = read_file_bytes(store_path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

store::AppStore default_store() {
  store::AppStore store;
  store.settings = Json::object();
  store::SpaceRecord space;
  space.id = "default";
  space.name = "默认空间";
  space.created_at = now_iso();
  space.updated_at = space.created_at;
  store.spaces.push_back(std::move(space));
  store.active_space_id = "default";
  store.skills = helpers::skill_loader::discover_builtin_skill_records();
  store.assistant_state = store::AssistantStateRecord{};
  store.assistant_state.last_error = std::string(kDaemonIdle);
  store.kestrix_state = runtime_records::KestrixStateRecord{};
  return store;
}

store::AppStore load_store(const fs::path& store_path) {
  bool existed = false;
  auto text = read_store_text(store_path, existed);
  if (!text) {
    if (!existed) {
      store::AppStore store = default_store();
      // Changes journalled before the first save ever wrote the store file.
      if (fold_store_journal(store_path, store_journal_header(""), store) && persist_store(store_path, store)) {
        store_journal_folded_and_saved(store_path);
      }
      return store;
    }
    store::AppStore store = default_store();
    std::string outcome = "started from the default store";
    keep_unusable_store_file(store_path, "not readable as UTF-8 text", outcome + memories_from_workspace(store, {}));
    return store;
  }
  // The journal's first line names the store text by a hash of every byte of it, a tenth
  // of a second for a store of tens of MiB: it is taken beside the parse.
  auto header_of_text = [&] { return store_journal_header(*text); };
  auto header = base::spawn_blocking(header_of_text);
  const base::WaitOnExit hashed(header);
  store::AppStore store;
  if (auto parsed = store::read_store_document(*text)) {
    store = std::move(*parsed);
  } else {
    std::string outcome;
    std::vector<std::string> kept;
    if (auto salvaged = salvage_store_document(*text)) {
      outcome = salvage_outcome(*salvaged);
      kept = std::move(salvaged->kept);
      store = std::move(salvaged->store);
    } else {
      outcome = "started from the default store";
      store = default_store();
    }
    outcome += memories_from_workspace(store, kept);
    keep_unusable_store_file(store_path, parsed.error().message(), std::move(outcome));
  }

  // The changes answered from the journal since the store file was last written.
  const bool journal_folded = fold_store_journal(store_path, base::get_or_run_here(header, header_of_text), store);

  store.debug_logs.clear();
  store.assistant_state.listening = false;
  if (store.assistant_state.last_error == std::optional<std::string>(std::string(kDaemonRunning))) {
    store.assistant_state.last_error = std::string(kDaemonIdle);
  }

  std::vector<PersistedSessionArtifacts> inline_groups = take_session_artifacts_from_store(store);
  std::set<std::string> from_files;
  bool index_missing = false;
  bool inline_moved = false;
  auto folder = sessions_dir(store_path);
  std::error_code error;
  if (folder && fs::exists(fs::symlink_status(*folder / "index.json", error))) {
    auto index = read_session_index(store_path);
    if (!index && read_file_bytes(*folder / "index.json") &&
        recover_damaged_session_index(store_path, index.error().message())) {
      // Written anew from the session files: read back as any index, for the ledger.
      index = read_session_index(store_path);
    }
    if (index) {
      for (const auto& entry : index->entries) {
        if (!entry.archived) store.chat_sessions.push_back(session_from_index_entry(entry));
      }
      // What the index lists is what the last save wrote: the saves of this process
      // start from there instead of writing every session again.
      seed_save_ledger_from_index(store_path, std::move(*index));
    }
  } else {
    index_missing = true;
    // All or nothing: the store is only touched when every file could be read.
    if (auto applied = load_session_artifacts_from_disk(store_path, store)) from_files = std::move(*applied);
  }
  for (auto& group : inline_groups) {
    if (from_files.contains(group.session_id)) continue;
    apply_session_artifacts_to_store(store, std::move(group));
    inline_moved = true;
  }

  const bool skills_changed =
      refresh_builtin_skills(store.skills, helpers::skill_loader::discover_builtin_skill_records());

  bool daemon_enabled = false;
  const store::AssistantStateRecord& daemon = store.assistant_state;
  if (!daemon.enabled && daemon.auto_start && !daemon.listening && daemon.active_task_count == 0 &&
      daemon.queued_peer_count == 0 && daemon.in_flight_keys.empty() &&
      (!daemon.last_error || *daemon.last_error == kDaemonIdle)) {
    store.assistant_state.enabled = true;
    daemon_enabled = true;
  }

  (void)persistence::enforce_default_retention(store);
  if (index_missing || inline_moved || skills_changed || daemon_enabled || journal_folded) {
    if (persist_store(store_path, store) && journal_folded) store_journal_folded_and_saved(store_path);
  }
  return store;
}

}  // namespace vantor::persistence
