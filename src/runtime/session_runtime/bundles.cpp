#include "runtime/session_runtime/bundles.h"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "runtime/session_runtime/runtime_files.h"
#include "runtime/session_runtime/storage_names.h"
#include "workspace/workspace.h"

namespace vantor::runtime::session_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBundleFolder = "session-bundles";
constexpr std::string_view kIndexFile = "index.json";
constexpr std::size_t kSummaryChars = 80;

// Serialises every load-change-write of the index, so two saves at the same time
// cannot drop each other's entry. Never held while the store lock is taken.
std::mutex& index_mutex() {
  static std::mutex mutex;
  return mutex;
}

SessionRuntimeBundleIndex rebuild_index(const fs::path& folder) {
  SessionRuntimeBundleIndex index;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return index;
  for (const auto& entry : entries) {
    const fs::path& path = entry.path();
    if (path.filename() == kIndexFile || path.extension() != ".json") continue;
    auto text = read_utf8_file(path);
    if (!text || !text->has_value()) continue;
    auto bundle = read_session_runtime_bundle(**text);
    if (!bundle) continue;
    update_session_bundle_index(index, *bundle);
  }
  return index;
}

Result<SessionRuntimeBundleIndex> load_index_unlocked(const AppState& state) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  const fs::path index_path = *folder / kIndexFile;
  auto text = read_utf8_file(index_path);
  if (!text) return fail(text.error());
  if (!text->has_value()) return SessionRuntimeBundleIndex{};
  auto index = read_session_runtime_bundle_index(**text);
  if (index) return index;

  // Damaged: keep the file for inspection under a new name and rebuild from the bundles.
  std::error_code error;
  if (fs::exists(fs::symlink_status(index_path, error))) {
    const fs::path aside = *folder / (std::string(kIndexFile) + ".corrupt-" + std::to_string(unique_ms()));
    fs::rename(index_path, aside, error);
    if (error) return fail(io_error_text(error));
  }
  return rebuild_index(*folder);
}

Result<void> persist_index_unlocked(const AppState& state, const SessionRuntimeBundleIndex& index) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  return replace_file_text(*folder / kIndexFile, session_runtime_bundle_index_text(index));
}

}  // namespace

Result<fs::path> session_runtime_bundle_dir(const AppState& state) {
  auto root = store_root(state);
  if (!root) return fail(root.error());
  return ensure_folder(*root / kBundleFolder);
}

Result<fs::path> session_runtime_bundle_path(const AppState& state, std::string_view session_id) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  return resolve_storage_file_path(*folder, session_id, "json");
}

Result<std::optional<SessionRuntimeBundle>> load_session_runtime_bundle(const AppState& state,
                                                                        std::string_view session_id) {
  auto path = session_runtime_bundle_path(state, session_id);
  if (!path) return fail(path.error());
  auto text = read_utf8_file(*path);
  if (!text) return fail(text.error());
  if (!text->has_value()) return std::optional<SessionRuntimeBundle>{};
  auto bundle = read_session_runtime_bundle(**text);
  if (!bundle) return fail(bundle.error());
  return std::optional<SessionRuntimeBundle>(std::move(*bundle));
}

Result<void> persist_session_runtime_bundle(const AppState& state, const SessionRuntimeBundle& bundle) {
  auto folder = session_runtime_bundle_dir(state);
  if (!folder) return fail(folder.error());
  auto path = resolve_storage_file_path(*folder, bundle.session_id, "json");
  if (!path) return fail(path.error());

  std::lock_guard lock(index_mutex());
  if (auto written = replace_file_text(*path, session_runtime_bundle_text(bundle)); !written) {
    return written;
  }
  auto index = load_index_unlocked(state);
  if (!index) return fail(index.error());
  const auto pushed_out = update_session_bundle_index(*index, bundle);
  if (auto written = persist_index_unlocked(state, *index); !written) return written;

  for (const auto& entry : pushed_out) {
    auto pushed_path = session_runtime_bundle_path(state, entry.session_id);
    if (!pushed_path) return fail(pushed_path.error());
    (void)delete_file(*pushed_path, true);
    auto pushed_folder = session_runtime_bundle_dir(state);
    if (!pushed_folder) return fail(pushed_folder.error());
    const fs::path legacy = legacy_storage_file_path(*pushed_folder, entry.session_id, "json");
    if (is_usable_legacy_path(legacy)) (void)delete_file(legacy, true);
  }
  return {};
}

Result<SessionRuntimeBundleIndex> load_session_runtime_bundle_index(const AppState& state) {
  std::lock_guard lock(index_mutex());
  return load_index_unlocked(state);
}

Result<void> persist_session_runtime_bundle_index(const AppState& state,
                                                  const SessionRuntimeBundleIndex& index) {
  std::lock_guard lock(index_mutex());
  return persist_index_unlocked(state, index);
}

std::vector<SessionRuntimeBundleMeta> update_session_bundle_index(SessionRuntimeBundleIndex& index,
                                                                  const SessionRuntimeBundle& bundle) {
  SessionRuntimeBundleMeta entry{
      .session_id = bundle.session_id,
      .created_at = bundle.created_at,
      .updated_at = bundle.updated_at,
      .protocol = bundle.protocol,
      .runtime_mode = bundle.runtime_mode,
      .model_name = bundle.model_name,
      .summary = session_bundle_summary_from_messages(bundle.messages),
      .message_count = bundle.message_count,
  };
  auto& sessions = index.sessions;
  auto existing = std::find_if(sessions.begin(), sessions.end(),
                               [&](const auto& meta) { return meta.session_id == entry.session_id; });
  if (existing != sessions.end()) {
    *existing = std::move(entry);
  } else {
    sessions.push_back(std::move(entry));
  }
  stable_sort_by_timestamp(sessions, [](const SessionRuntimeBundleMeta& meta) -> std::string_view {
    return meta.updated_at;
  });
  std::vector<SessionRuntimeBundleMeta> pushed_out;
  if (sessions.size() > kBundleIndexCap) {
    const auto excess = static_cast<std::ptrdiff_t>(sessions.size() - kBundleIndexCap);
    pushed_out.assign(std::make_move_iterator(sessions.begin()),
                      std::make_move_iterator(sessions.begin() + excess));
    sessions.erase(sessions.begin(), sessions.begin() + excess);
  }
  return pushed_out;
}

Result<void> remove_session_bundle_meta(const AppState& state, std::string_view session_id) {
  std::lock_guard lock(index_mutex());
  auto index = load_index_unlocked(state);
  if (!index) return fail(index.error());
  const auto removed = std::erase_if(
      index->sessions, [&](const auto& meta) { return meta.session_id == session_id; });
  if (removed == 0) return {};
  return persist_index_unlocked(state, *index);
}

Result<std::string> resolve_session_id_or_latest(const AppState& state, std::string_view session_id) {
  const std::string_view trimmed = trim_text(session_id);
  if (trimmed != "latest") return std::string(trimmed);
  auto index = load_session_runtime_bundle_index(state);
  if (!index) return fail(index.error());
  if (index->sessions.empty()) return fail(kNoSessionBundlesFound);
  return index->sessions.back().session_id;
}

Result<std::vector<Json>> load_session_bundle_messages(const AppState& state,
                                                       std::string_view session_id) {
  auto resolved = resolve_session_id_or_latest(state, session_id);
  if (!resolved) return fail(resolved.error());
  auto bundle = load_session_runtime_bundle(state, *resolved);
  if (!bundle) return fail(bundle.error());
  if (!bundle->has_value()) return std::vector<Json>{};
  return std::move((*bundle)->messages);
}

std::string session_bundle_summary_from_messages(const std::vector<Json>& messages) {
  for (const Json& message : messages) {
    if (!message.is_object()) continue;
    auto role = message.find("role");
    if (role == message.end() || !role->is_string() || role->get_ref<const std::string&>() != "user") {
      continue;
    }
    auto content = message.find("content");
    if (content == message.end() || !content->is_string()) return {};
    return snippet(content->get_ref<const std::string&>(), kSummaryChars);
  }
  return {};
}

}  // namespace vantor::runtime::session_runtime
