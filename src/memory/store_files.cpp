#include "memory/store_files.h"

#include <atomic>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "memory/records.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::memory::store {

namespace {

constexpr std::size_t kMarkdownMemoryLimit = 80;
constexpr std::size_t kMarkdownContentChars = 220;

// Sequence numbers of snapshots; the first one handed out is 1.
std::atomic<std::uint64_t> snapshot_sequence{0};

// What one memory folder's writers share: the lock over the post-lock half of a change
// and the sequence of the snapshot whose files were written last.
struct MemoryFolderWriters {
  std::recursive_mutex lock;
  std::uint64_t written_sequence = 0;
};

MemoryFolderWriters& writers_of(const std::filesystem::path& memory_folder) {
  static std::mutex registry_lock;
  static std::map<std::filesystem::path, MemoryFolderWriters> registry;
  std::lock_guard guard(registry_lock);
  // Entries are never erased, so the reference stays valid.
  return registry[memory_folder.lexically_normal()];
}

}  // namespace

Result<std::filesystem::path> memory_root(const AppState& state) {
  auto workspace = vantor::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  std::filesystem::path root = *workspace / "memory";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(io_error_text(error));
  return root;
}

MemoryWorkspaceSnapshot take_memory_workspace_snapshot(const AppStore& store) {
  return MemoryWorkspaceSnapshot{store.memories, store.memory_history, snapshot_sequence.fetch_add(1) + 1};
}

Json memory_catalog_value(const std::vector<UserMemoryRecord>& memories) {
  Json list = Json::array();
  for (const auto& memory : memories) list.push_back(record_io::to_value(memory));
  return Json{{"memories", std::move(list)}};
}

Json memory_history_value(const std::vector<MemoryHistoryRecord>& history) {
  Json list = Json::array();
  for (const auto& entry : history) list.push_back(record_io::to_value(entry));
  return Json{{"items", std::move(list)}};
}

std::string memory_markdown_text(const std::vector<UserMemoryRecord>& memories, std::string_view generated_at) {
  std::string text = "# MEMORY.md\n\n自动生成时间：";
  text += generated_at;
  text += "\n\n## Active Memories";
  const auto active = active_memories_of(memories);
  if (active.empty()) text += "\n- （暂无）";
  for (std::size_t i = 0; i < active.size() && i < kMarkdownMemoryLimit; ++i) {
    text += "\n- [";
    text += active[i].type;
    text += "] ";
    text += truncate_chars(trim_text(active[i].content), kMarkdownContentChars);
  }
  return text;
}

std::unique_lock<std::recursive_mutex> lock_memory_workspace(const std::filesystem::path& memory_folder) {
  return std::unique_lock(writers_of(memory_folder).lock);
}

Result<void> persist_memory_workspace_state(const AppState& state, const MemoryWorkspaceSnapshot& snapshot) {
  auto root = memory_root(state);
  if (!root) return fail(root.error());
  MemoryFolderWriters& writers = writers_of(*root);
  std::lock_guard guard(writers.lock);
  // A newer state is already on disk: writing this one would bring back what the later
  // change replaced, and the next workspace load would read it into the store.
  if (snapshot.sequence != 0 && snapshot.sequence < writers.written_sequence) return {};

  if (auto written = helpers::write_json_value(*root / "catalog.json", memory_catalog_value(snapshot.memories));
      !written) {
    return written;
  }
  // From here on the catalog holds this snapshot; an older one must not replace it,
  // even when a later file of this write fails.
  if (snapshot.sequence > writers.written_sequence) writers.written_sequence = snapshot.sequence;
  root = memory_root(state);
  if (!root) return fail(root.error());
  if (auto written = helpers::write_json_value(*root / "history.json", memory_history_value(snapshot.memory_history));
      !written) {
    return written;
  }
  root = memory_root(state);
  if (!root) return fail(root.error());
  if (auto written =
          helpers::replace_text_file_whole(*root / "MEMORY.md", memory_markdown_text(snapshot.memories, now_iso()));
      !written) {
    return written;
  }
  return {};
}

}  // namespace vantor::memory::store
