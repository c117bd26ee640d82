#include "persistence/store_save.h"

#include <sys/stat.h>

#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "auth/settings_projection.h"
#include "base/async.h"
#include "base/io_error.h"
#include "official_support/settings_data.h"
#include "persistence/session_file.h"
#include "persistence/session_files.h"
#include "persistence/session_index.h"
#include "persistence/store_paths.h"
#include "platform/atomic_file.h"
#include "session_manager/session_manager.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

// One save at a time writes the session files, the index, the artifacts and the store
// file: the synchronous save and the background job would otherwise interleave.
std::mutex& save_files_lock() {
  static std::mutex lock;
  return lock;
}

// The session files of one save, in store order.
void write_session_files(const fs::path& store_path, const std::vector<ChatSessionRecord>& sessions,
                         const std::vector<PersistedSessionArtifacts>& groups,
                         const std::vector<ChatSessionContextRecord>& contexts) {
  std::unordered_map<std::string_view, const PersistedSessionArtifacts*> group_by_id;
  for (const auto& group : groups) group_by_id[group.session_id] = &group;
  std::unordered_map<std::string_view, std::vector<const ChatSessionContextRecord*>> contexts_by_id;
  for (const auto& context : contexts) contexts_by_id[context.session_id].push_back(&context);

  // The folder is made once for the whole save; a session file whose write fails is
  // written again by the next save.
  auto folder = sessions_dir(store_path);
  if (!folder) return;
  std::string text;
  for (const auto& session : sessions) {
    text.clear();
    append_session_file_line(text, session);
    const std::size_t session_line_end = text.size();
    if (auto group = group_by_id.find(session.id); group != group_by_id.end()) {
      const PersistedSessionArtifacts& records = *group->second;
      for (const auto& r : records.chat_messages) append_session_file_line(text, r);
      for (const auto& r : records.session_transcript_records) append_session_file_line(text, r);
      for (const auto& r : records.session_checkpoints) append_session_file_line(text, r);
      for (const auto& r : records.session_tool_results) append_session_file_line(text, r);
    }
    if (auto found = contexts_by_id.find(session.id); found != contexts_by_id.end()) {
      for (const auto* context : found->second) append_session_file_line(text, *context);
    }
    const fs::path path = *folder / session_file_name(session.id);
    if (text.size() == session_line_end) {
      // A file may hold history that was never loaded into the store: keep it.
      std::error_code error;
      if (fs::exists(path, error) && !error) continue;
    }
    (void)write_session_file_text_at(path, text);
  }
}

Result<void> create_store_folder(const fs::path& store_path) {
  const fs::path folder = store_path.parent_path();
  if (folder.empty()) return {};
  std::error_code error;
  const bool created = fs::create_directories(folder, error);
  if (error) return fail(io_error_text(error));
  // The store file holds API keys: a folder made here is private to the user.
  if (created) ::chmod(folder.c_str(), 0700);
  return {};
}

void report(std::string_view message) {
  std::cerr << "[Vantor async persist] " << message << "\n";
}

}  // namespace

std::vector<PersistedSessionArtifacts> prepare_store_copy(const fs::path& store_path, AppStore& copy) {
  (void)session_manager::enforce_default_retention(copy);
  const std::optional<Json> session = official_support::official_settings_session(copy.settings);
  auth::clear_persisted_auth_fields(copy.settings, session);

  std::vector<PersistedSessionArtifacts> groups = take_session_artifacts_from_store(copy);
  for (auto& group : groups) dedupe_session_artifacts(group);
  std::vector<ChatSessionRecord> sessions = std::exchange(copy.chat_sessions, {});
  std::vector<ChatSessionContextRecord> contexts = std::exchange(copy.session_context_records, {});
  copy.debug_logs.clear();

  write_session_files(store_path, sessions, groups, contexts);
  {
    std::lock_guard lock(session_index_update_lock());
    auto previous = load_session_index(store_path);
    const std::vector<SessionIndexEntry> old_entries =
        previous ? std::move(*previous) : std::vector<SessionIndexEntry>{};
    (void)write_session_index(store_path, derive_session_index_entries(sessions, groups, old_entries));
  }
  enforce_disk_retention(store_path);
  return groups;
}

Result<void> persist_store(const fs::path& store_path, const AppStore& store) {
  AppStore copy = store;
  std::lock_guard lock(save_files_lock());
  std::vector<PersistedSessionArtifacts> groups = prepare_store_copy(store_path, copy);
  if (auto written = write_session_artifacts_to_disk(store_path, groups); !written) return written;
  const std::string text = write_store_document(copy);
  if (auto folder = create_store_folder(store_path); !folder) return folder;
  return replace_file_atomically(store_path, text);
}

void run_background_save_job(const BackgroundSaveTarget& target) {
  auto end_job = [&] { target.pending->store(false); };
  while (true) {
    const std::uint64_t revision = target.revision->load();
    std::this_thread::sleep_for(kSaveQuietPeriod);
    if (target.revision->load() != revision) continue;

    auto copied = target.store->with([](const AppStore& store) { return store; }, "poisoned");
    if (!copied) {
      report("store lock poisoned");
      return end_job();
    }
    AppStore copy = std::move(*copied);
    std::unique_lock files(save_files_lock());
    std::vector<PersistedSessionArtifacts> groups = prepare_store_copy(target.store_path, copy);
    const std::string text = write_store_document(copy);
    if (target.revision->load() != revision) continue;
    if (auto written = write_session_artifacts_to_disk(target.store_path, groups); !written) {
      report(fmt::format("session artifact write failed: {}", written.error()));
      return end_job();
    }
    if (auto folder = create_store_folder(target.store_path); !folder) {
      report(fmt::format("create dir failed: {}", folder.error()));
      return end_job();
    }
    auto writer = AtomicFileWriter::open(target.store_path);
    if (!writer) {
      report(fmt::format("temp write failed: {}", writer.error()));
      return end_job();
    }
    if (auto written = writer->write(text); !written) {
      report(fmt::format("temp write failed: {}", written.error()));
      return end_job();
    }
    // A newer state is waiting: replacing the file with this one would only be undone.
    if (target.revision->load() != revision) {
      writer->abandon();
      continue;
    }
    if (auto renamed = writer->commit(); !renamed) {
      report(fmt::format("rename failed: {}", renamed.error()));
      return end_job();
    }
    files.unlock();
    target.pending->store(false);
    if (target.revision->load() == revision) return;
    // A change arrived after the rename: save again unless another job took over.
    if (target.pending->exchange(true)) return;
  }
}

void start_background_save_job(BackgroundSaveTarget target) {
  runtime::post_blocking([target = std::move(target)] {
    try {
      run_background_save_job(target);
    } catch (const std::exception& error) {
      report(fmt::format("save failed: {}", error.what()));
      target.pending->store(false);
    }
  });
}

}  // namespace vantor::persistence
