#include "knowledge/meta_file_lock.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <unordered_map>

#include "platform/atomic_file.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

// The locks of the files in use. An entry lives while a holder keeps its mutex; expired
// entries are dropped whenever the table has doubled since the last sweep.
struct LockTable {
  std::mutex guard;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
  std::size_t sweep_at = 64;
};

// Never destroyed: background writers (transcriptions, subtitle jobs) may still take a
// lock while the process exits.
LockTable& lock_table() {
  static LockTable& table = *new LockTable;
  return table;
}

std::string lock_key(const fs::path& file) {
  std::error_code error;
  fs::path absolute = fs::absolute(file, error);
  if (error) absolute = file;
  return absolute.lexically_normal().string();
}

std::shared_ptr<std::mutex> mutex_for(const fs::path& file) {
  LockTable& table = lock_table();
  const std::string key = lock_key(file);
  std::lock_guard hold(table.guard);
  if (table.locks.size() >= table.sweep_at) {
    std::erase_if(table.locks, [](const auto& entry) { return entry.second.expired(); });
    table.sweep_at = std::max<std::size_t>(64, table.locks.size() * 2);
  }
  std::weak_ptr<std::mutex>& slot = table.locks[key];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  return created;
}

}  // namespace

MetaFileLock::MetaFileLock(const fs::path& file) : mutex_(mutex_for(file)), hold_(*mutex_) {}

Result<void> write_text_file_atomically(const fs::path& file, std::string_view text) {
  std::error_code error;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), error);
    if (error) return fail(error.message());
  }
  // Workspace files are shared with the user's other tools: ordinary read rights, and
  // flushed (not synced) like the rest of the workspace; a kill cannot tear them.
  auto writer = platform::AtomicFileWriter::open(file, platform::Durability::flushed, 0644);
  if (!writer) return fail(writer.error());
  if (auto written = writer->write(text); !written) return written;
  return writer->commit();
}

Result<void> write_json_file_atomically(const fs::path& file, const Json& value) {
  return write_text_file_atomically(file, dump_pretty(value));
}

}  // namespace vantor::knowledge
