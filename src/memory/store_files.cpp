#include "memory/store_files.h"

#include <atomic>
#include <map>
#include <string_view>
#include <unordered_map>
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

// The pretty text of a list file ({"<key>": [...]}) as the last write of a folder made
// it, record by record. A write after one change differs from the last by a record or
// two, so the text of every record equal to the one written at the same place (or
// under the same id) is reused instead of being built and dumped again; the file's bytes
// are the same as dumping the whole value.
template <class Record>
class ListFileText {
 public:
  std::string text_of(std::string_view key, const std::vector<Record>& records) {
    std::unordered_map<std::string_view, std::size_t> earlier_by_id;
    std::vector<std::string> fragments;
    fragments.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      fragments.push_back(reused_or_new(i, records[i], earlier_by_id));
    }
    records_ = records;
    fragments_ = std::move(fragments);
    return assembled(key);
  }

 private:
  std::string reused_or_new(std::size_t position, const Record& record,
                            std::unordered_map<std::string_view, std::size_t>& earlier_by_id) {
    if (position < records_.size() && records_[position] == record) return fragments_[position];
    if (earlier_by_id.empty() && !records_.empty()) {
      earlier_by_id.reserve(records_.size());
      for (std::size_t i = records_.size(); i-- > 0;) earlier_by_id[records_[i].id] = i;
    }
    if (auto found = earlier_by_id.find(record.id); found != earlier_by_id.end() && records_[found->second] == record) {
      return fragments_[found->second];
    }
    // An element of the list sits four spaces in; JSON text holds no raw line feed
    // inside a string, so every line feed of the dump starts a line of the element.
    std::string dumped = dump_pretty(record_io::to_value(record));
    std::string fragment = "    ";
    fragment.reserve(dumped.size() + dumped.size() / 8);
    for (char c : dumped) {
      fragment += c;
      if (c == '\n') fragment += "    ";
    }
    return fragment;
  }

  std::string assembled(std::string_view key) const {
    std::string text = "{\n  \"";
    text += key;
    text += "\": [";
    if (fragments_.empty()) {
      text += "]\n}";
      return text;
    }
    std::size_t size = text.size() + 8;
    for (const auto& fragment : fragments_) size += fragment.size() + 2;
    text.reserve(size);
    text += '\n';
    for (std::size_t i = 0; i < fragments_.size(); ++i) {
      if (i > 0) text += ",\n";
      text += fragments_[i];
    }
    text += "\n  ]\n}";
    return text;
  }

  std::vector<Record> records_;
  std::vector<std::string> fragments_;
};

// What one memory folder's writers share: the lock over the post-lock half of a change,
// the sequence of the snapshot whose files were written last and the texts of the two
// list files as last written.
struct MemoryFolderWriters {
  std::recursive_mutex lock;
  std::uint64_t written_sequence = 0;
  ListFileText<UserMemoryRecord> catalog;
  ListFileText<MemoryHistoryRecord> history;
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

  if (auto written = helpers::replace_text_file_whole(*root / "catalog.json",
                                                     writers.catalog.text_of("memories", snapshot.memories));
      !written) {
    return written;
  }
  // From here on the catalog holds this snapshot; an older one must not replace it,
  // even when a later file of this write fails.
  if (snapshot.sequence > writers.written_sequence) writers.written_sequence = snapshot.sequence;
  root = memory_root(state);
  if (!root) return fail(root.error());
  if (auto written = helpers::replace_text_file_whole(*root / "history.json",
                                                     writers.history.text_of("items", snapshot.memory_history));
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
