#include "chat_attachments/registry.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::chat_attachments {

namespace fs = std::filesystem;

namespace {

// One read-change-write cycle of the registry at a time, so two channel calls never
// lose each other's records.
std::mutex& chat_attachment_registry_lock() {
  static std::mutex lock;
  return lock;
}

// The trimmed text under "attachmentId", when it is a non-blank string.
std::optional<std::string> trimmed_attachment_id(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find("attachmentId");
  if (found == value.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool id_listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::binary_search(ids.begin(), ids.end(), id);
}

bool lifecycle_is_pending(const Json& record) {
  const auto found = record.find("lifecycle");
  return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == "pending";
}

Json copied_attachment_field(const Json& attachment, const char* key) {
  const auto found = attachment.find(key);
  return found == attachment.end() ? Json(nullptr) : *found;
}

// Deletes the staged copy a record names, but only when its relative path begins with
// the staging prefix and the file it resolves to (links and ".." resolved) lies inside
// the staging folder: the registry is a workspace file that other tools can rewrite.
void delete_staged_copy_of_record(const fs::path& workspace, const Json& record) {
  const auto found = record.find("workspaceRelativePath");
  if (found == record.end() || !found->is_string()) return;
  const std::string relative(trim_text(found->get_ref<const std::string&>()));
  if (!relative.starts_with(kChatAttachmentStagingPrefix)) return;
  std::error_code error;
  const fs::path staging = fs::weakly_canonical(workspace / ".vantor" / "chat-attachments", error);
  if (error) return;
  const fs::path target = fs::weakly_canonical(workspace / relative, error);
  if (error) return;
  const fs::path inside = target.lexically_relative(staging);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return;
  if (!fs::is_regular_file(fs::symlink_status(target, error))) return;
  fs::remove(target, error);
}

// One read-change-write cycle over the record objects: `change(record)` says whether it
// changed the record; the file is written only when one did.
template <class F>
Result<void> change_chat_attachment_records(AppState& state, F&& change) {
  std::lock_guard guard(chat_attachment_registry_lock());
  std::vector<Json> records = load_chat_attachment_registry(state);
  bool changed = false;
  for (Json& record : records) {
    if (record.is_object() && change(record)) changed = true;
  }
  if (!changed) return {};
  return save_chat_attachment_registry(state, records);
}

}  // namespace

Result<fs::path> chat_attachment_staging_dir(AppState& state) {
  Result<fs::path> workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  return *workspace / ".vantor" / "chat-attachments";
}

Result<fs::path> chat_attachment_registry_path(AppState& state) {
  Result<fs::path> folder = chat_attachment_staging_dir(state);
  if (!folder) return fail(folder.error());
  return *folder / "registry.json";
}

std::vector<Json> load_chat_attachment_registry(AppState& state) {
  Result<fs::path> path = chat_attachment_registry_path(state);
  if (!path) return {};
  std::optional<std::string> text = workspace::read_file_bytes(*path);
  if (!text) return {};
  Result<Json> parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

Result<void> save_chat_attachment_registry(AppState& state, const std::vector<Json>& records) {
  Result<fs::path> path = chat_attachment_registry_path(state);
  if (!path) return fail(path.error());
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return fail(os_error(error));
  Json array = Json::array();
  for (const Json& record : records) array.push_back(record);
  return platform::replace_file_atomically(*path, dump_pretty(array));
}

void register_pending_chat_attachment(AppState& state, const Json& attachment) {
  const std::optional<std::string> id = trimmed_attachment_id(attachment);
  if (!id) return;
  std::lock_guard guard(chat_attachment_registry_lock());
  std::vector<Json> records = load_chat_attachment_registry(state);
  const std::int64_t now = now_ms();
  Json record = Json{{"attachmentId", *id},
                     {"lifecycle", "pending"},
                     {"createdAtMs", now},
                     {"updatedAtMs", now},
                     {"name", copied_attachment_field(attachment, "name")},
                     {"kind", copied_attachment_field(attachment, "kind")},
                     {"workspaceRelativePath", copied_attachment_field(attachment, "workspaceRelativePath")},
                     {"absolutePath", copied_attachment_field(attachment, "absolutePath")},
                     {"mediaAssetId", copied_attachment_field(attachment, "mediaAssetId")}};
  auto existing = std::find_if(records.begin(), records.end(),
                               [&](const Json& entry) { return trimmed_attachment_id(entry) == id; });
  if (existing != records.end()) {
    *existing = std::move(record);
  } else {
    records.push_back(std::move(record));
  }
  (void)save_chat_attachment_registry(state, records);
}

Result<void> commit_chat_attachments_state(AppState& state, const std::optional<Json>& attachments,
                                           const std::optional<std::string>& session_id) {
  if (!attachments) return {};
  const std::vector<std::string> ids = attachment_ids_from_payload_value(*attachments);
  if (ids.empty()) return {};
  const std::int64_t now = now_ms();
  return change_chat_attachment_records(state, [&](Json& record) {
    const std::optional<std::string> id = trimmed_attachment_id(record);
    if (!id || !id_listed(ids, *id)) return false;
    record["lifecycle"] = "committed";
    record["updatedAtMs"] = now;
    if (session_id) record["sessionId"] = *session_id;
    return true;
  });
}

Result<void> discard_chat_attachments_state(AppState& state, const std::optional<Json>& attachments) {
  if (!attachments) return {};
  const std::vector<std::string> ids = attachment_ids_from_payload_value(*attachments);
  if (ids.empty()) return {};
  Result<fs::path> workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  const std::int64_t now = now_ms();
  return change_chat_attachment_records(state, [&](Json& record) {
    const std::optional<std::string> id = trimmed_attachment_id(record);
    if (!id || !id_listed(ids, *id) || !lifecycle_is_pending(record)) return false;
    delete_staged_copy_of_record(*workspace, record);
    record["lifecycle"] = "deleted";
    record["updatedAtMs"] = now;
    return true;
  });
}

void prune_stale_pending_chat_attachments(AppState& state, std::int64_t now) {
  Result<fs::path> workspace = workspace::workspace_root(state);
  if (!workspace) return;
  (void)change_chat_attachment_records(state, [&](Json& record) {
    if (!lifecycle_is_pending(record)) return false;
    const auto created = record.find("createdAtMs");
    if (created == record.end() || !created->is_number_integer()) return false;
    std::int64_t created_ms = 0;
    if (created->is_number_unsigned()) {
      const auto value = created->get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return false;
      created_ms = static_cast<std::int64_t>(value);
    } else {
      created_ms = created->get<std::int64_t>();
    }
    if (created_ms <= 0) return false;
    const std::int64_t age = now > created_ms ? now - created_ms : 0;
    if (age < kChatAttachmentPendingMaxAgeMs) return false;
    delete_staged_copy_of_record(*workspace, record);
    record["lifecycle"] = "orphaned";
    record["updatedAtMs"] = now;
    return true;
  });
}

std::vector<std::string> attachment_ids_from_payload_value(const Json& value) {
  std::vector<std::string> ids;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto id = trimmed_attachment_id(element)) ids.push_back(std::move(*id));
    }
  } else if (auto id = trimmed_attachment_id(value)) {
    ids.push_back(std::move(*id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace vantor::chat_attachments
