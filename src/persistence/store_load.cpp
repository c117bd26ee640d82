#include "persistence/store_load.h"

#include <fstream>
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/skill_loader.h"
#include "logging/logging.h"
#include "persistence/session_artifacts.h"
#include "persistence/save_ledger.h"
#include "persistence/session_index.h"
#include "persistence/session_retention.h"
#include "persistence/store_paths.h"
#include "persistence/store_save.h"
#include "persistence/written_files.h"
#include "record_io/codec.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDaemonRunning = "Kestrix assistant daemon local listener is running.";
constexpr std::string_view kDaemonIdle = "Kestrix assistant daemon is idle.";

bool counts_as_builtin(const runtime::types::SkillRecord& skill) {
  return skill.is_builtin.value_or(false) || skill.source_scope == std::optional<std::string>("builtin");
}

bool same_as_discovered(const runtime::types::SkillRecord& stored,
                        const runtime::types::SkillRecord& discovered) {
  return stored.name == discovered.name && stored.description == discovered.description &&
         stored.location == discovered.location && stored.body == discovered.body &&
         stored.source_scope == discovered.source_scope && stored.is_builtin == discovered.is_builtin &&
         stored.disabled == std::optional<bool>(false);
}

}  // namespace

bool refresh_builtin_skills(std::vector<runtime::types::SkillRecord>& skills,
                            const std::vector<runtime::types::SkillRecord>& discovered) {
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

// A store file we cannot use would be replaced by the next save: keep a copy first.
void keep_unusable_store_file(const fs::path& store_path, std::string_view reason) {
  const fs::path copy = store_path.string() + ".corrupt-" + std::to_string(unique_ms());
  std::error_code error;
  fs::copy_file(store_path, copy, fs::copy_options::overwrite_existing, error);
  const std::string message =
      error ? fmt::format("store file unusable ({}); keeping a copy failed: {}", reason, io_error_text(error))
            : fmt::format("store file unusable ({}); kept a copy at {}", reason, copy.string());
  std::cerr << "[Vantor] " << message << "\n";
  Json fields = Json::object();
  fields["error"] = std::string(reason);
  fields["copy"] = copy.string();
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Warn,
                            "store", "store.unusable_file_kept", message, std::move(fields));
}

std::optional<std::string> read_store_text(const fs::path& store_path, bool& existed) {
  std::error_code error;
  existed = fs::exists(store_path, error);
  auto text = read_file_bytes(store_path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

AppStore default_store() {
  AppStore store;
  store.settings = Json::object();
  SpaceRecord space;
  space.id = "default";
  space.name = "默认空间";
  space.created_at = now_iso();
  space.updated_at = space.created_at;
  store.spaces.push_back(std::move(space));
  store.active_space_id = "default";
  store.skills = skills::loader::discover_builtin_skill_records();
  store.assistant_state = AssistantStateRecord{};
  store.assistant_state.last_error = std::string(kDaemonIdle);
  store.kestrix_state = runtime::types::KestrixStateRecord{};
  return store;
}

AppStore load_store(const fs::path& store_path) {
  bool existed = false;
  auto text = read_store_text(store_path, existed);
  if (!text) {
    if (existed) keep_unusable_store_file(store_path, "not readable as UTF-8 text");
    return default_store();
  }
  AppStore store;
  if (auto parsed = read_store_document(*text)) {
    store = std::move(*parsed);
  } else {
    keep_unusable_store_file(store_path, parsed.error());
    store = default_store();
  }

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
    std::uint64_t inode = 0;
    auto text = read_file_bytes(*folder / "index.json", &inode);
    auto index = text ? record_io::from_text<std::vector<SessionIndexEntry>>(*text)
                      : Result<std::vector<SessionIndexEntry>>(fail(text.error()));
    if (text && !index && recover_damaged_session_index(store_path, index.error())) {
      // Written anew from the session files: read back as any index, for the ledger.
      text = read_file_bytes(*folder / "index.json", &inode);
      index = text ? record_io::from_text<std::vector<SessionIndexEntry>>(*text)
                   : Result<std::vector<SessionIndexEntry>>(fail(text.error()));
    }
    if (index) {
      for (const auto& entry : *index) {
        if (!entry.archived) store.chat_sessions.push_back(session_from_index_entry(entry));
      }
      // What the index lists is what the last save wrote: the saves of this process
      // start from there instead of writing every session again.
      seed_save_ledger_from_index(store_path, std::move(*index), text->size(), inode);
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
      refresh_builtin_skills(store.skills, skills::loader::discover_builtin_skill_records());

  bool daemon_enabled = false;
  const AssistantStateRecord& daemon = store.assistant_state;
  if (!daemon.enabled && daemon.auto_start && !daemon.listening && daemon.active_task_count == 0 &&
      daemon.queued_peer_count == 0 && daemon.in_flight_keys.empty() &&
      (!daemon.last_error || *daemon.last_error == kDaemonIdle)) {
    store.assistant_state.enabled = true;
    daemon_enabled = true;
  }

  (void)session_manager::enforce_default_retention(store);
  if (index_missing || inline_moved || skills_changed || daemon_enabled) {
    (void)persist_store(store_path, store);
  }
  return store;
}

}  // namespace vantor::persistence
