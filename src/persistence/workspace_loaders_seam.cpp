/*
 * Loads the records of a workspace from its folders into vectors. Most loaders are thin calls to
 * one of two readers: one takes the elements of a list inside a single JSON file, the other takes
 * one file from each subfolder. Chat rooms, work items and the runner state have their own
 * handling on top of the same JSON reading and record conversion. What cannot be read or converted
 * is skipped, so a result may hold fewer records than the disk does. No state is kept between
 * calls, and each call reads the files again.
 */
#include "persistence/workspace_loaders_seam.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json_util.h"
#include "record_io/codec.h"

namespace vantor::persistence::workspace_loaders_seam {

namespace fs = std::filesystem;

namespace {

// An element that does not convert is dropped alone; the others keep their order in the file. A
// missing key and an empty list look the same to the caller.
template <class Record>
std::vector<Record> list_under(const fs::path& file, std::string_view key) {
  std::vector<Record> records;
  auto document = json_util::read_json_value(file);
  if (!document || !document->is_object()) return records;
  auto list = document->find(key);
  if (list == document->end() || !list->is_array()) return records;
  for (auto& item : *list) {
    if (auto record = record_io::from_value<Record>(item)) records.push_back(std::move(*record));
  }
  return records;
}

// A directory is walked in no specified order, so the paths are sorted to give the same result on
// each run. A folder that cannot be opened gives an empty list, and an error part way keeps the
// entries found so far.
std::vector<fs::path> sorted_entries(const fs::path& folder, bool folders) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Kept apart from `error`, so an entry whose kind cannot be told is left out without ending
    // the walk.
    std::error_code kind_error;
    if (folders ? it->is_directory(kind_error) : it->is_regular_file(kind_error)) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A subfolder without a readable `file_name` is passed over. Records come in the order of the
// subfolder paths, which callers that do not sort hand on as it is.
template <class Record>
std::vector<Record> one_per_folder(const fs::path& folder, std::string_view file_name) {
  std::vector<Record> records;
  for (const auto& sub : sorted_entries(folder, true)) {
    auto value = json_util::read_json_value(sub / std::string(file_name));
    if (!value) continue;
    if (auto record = record_io::from_value<Record>(std::move(*value))) records.push_back(std::move(*record));
  }
  return records;
}

// Pairs each parsed room with its path, since the path supplies an id when the file has none. The
// state file also has the .json extension and must be excluded by name.
std::vector<std::pair<fs::path, Json>> chat_room_files(const fs::path& folder) {
  std::vector<std::pair<fs::path, Json>> files;
  for (const auto& file : sorted_entries(folder, false)) {
    if (file.extension() != ".json" || file.filename() == ".system_rooms_state.json") continue;
    auto value = json_util::read_json_value(file);
    if (value && value->is_object()) files.emplace_back(file, std::move(*value));
  }
  return files;
}

}  // namespace

std::vector<SubjectCategory> load_subject_categories_from_fs(const Folder& folder) {
  return list_under<SubjectCategory>(folder / "categories.json", "categories");
}
std::vector<SubjectRecord> load_subjects_from_fs(const Folder& folder) {
  return list_under<SubjectRecord>(folder / "catalog.json", "subjects");
}
std::vector<AdvisorRecord> load_advisors_from_fs(const Folder& folder) {
  return one_per_folder<AdvisorRecord>(folder, "config.json");
}

std::vector<ChatRoomRecord> load_chat_rooms_from_fs(const Folder& folder) {
  std::vector<ChatRoomRecord> rooms;
  for (auto& [file, value] : chat_room_files(folder)) {
    // `contains` comes before the subscript because subscripting a missing key would insert a
    // null. A room in team-a.json without a string id gets "team-a".
    if (!value.contains("id") || !value["id"].is_string()) value["id"] = file.stem().string();
    if (!value.contains("name") || !value["name"].is_string()) value["name"] = "未命名团队";
    // Messages are taken from the same files by `load_chatroom_messages_from_fs`, so the room is
    // converted without them.
    value.erase("messages");
    if (auto room = record_io::from_value<ChatRoomRecord>(std::move(value))) rooms.push_back(std::move(*room));
  }
  return rooms;
}

// Messages come out room by room in path order, and within a room in the order of its list. They
// are not sorted by time across rooms.
std::vector<ChatRoomMessageRecord> load_chatroom_messages_from_fs(const Folder& folder) {
  std::vector<ChatRoomMessageRecord> messages;
  for (auto& [file, value] : chat_room_files(folder)) {
    auto list = value.find("messages");
    if (list == value.end() || !list->is_array()) continue;
    for (auto& item : *list) {
      if (auto message = record_io::from_value<ChatRoomMessageRecord>(item)) messages.push_back(std::move(*message));
    }
  }
  return messages;
}

std::vector<UserMemoryRecord> load_memories_from_fs(const Folder& folder) {
  return list_under<UserMemoryRecord>(folder / "catalog.json", "memories");
}
std::vector<MemoryHistoryRecord> load_memory_history_from_fs(const Folder& folder) {
  return list_under<MemoryHistoryRecord>(folder / "history.json", "items");
}
// Media and cover assets share the file name and the key, so only the folder passed in tells them
// apart.
std::vector<MediaAssetRecord> load_media_assets_from_fs(const Folder& folder) {
  return list_under<MediaAssetRecord>(folder / "catalog.json", "assets");
}
std::vector<CoverAssetRecord> load_cover_assets_from_fs(const Folder& folder) {
  return list_under<CoverAssetRecord>(folder / "catalog.json", "assets");
}

std::vector<KnowledgeNoteRecord> load_knowledge_notes_from_fs(const Folder& folder) {
  // Only the note's own meta.json: the real loader also files misplaced notes and
  // derives the media, transcript, cover and tag fields.
  std::vector<KnowledgeNoteRecord> notes;
  // This order shows in the result: the sort below is stable, so notes with equal created_at stay
  // in platform order, then in path order.
  for (const char* platform : {"redbook", "zhihu", "wechat"}) {
    auto found = one_per_folder<KnowledgeNoteRecord>(folder / platform, "meta.json");
    notes.insert(notes.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return notes;
}
std::vector<KnowledgeAuthorRecord> load_knowledge_authors_from_fs(const Folder& folder) {
  return one_per_folder<KnowledgeAuthorRecord>(folder / "authors", "meta.json");
}
std::vector<YoutubeVideoRecord> load_youtube_videos_from_fs(const Folder& folder) {
  return one_per_folder<YoutubeVideoRecord>(folder / "youtube", "meta.json");
}
std::vector<DocumentKnowledgeSourceRecord> load_document_sources_from_fs(const Folder& folder) {
  return list_under<DocumentKnowledgeSourceRecord>(folder / "docs" / "sources.json", "sources");
}

// Starts from the JSON of a default record and lays the file's values over it, so a key absent
// from the file keeps its default and a key the record does not have is ignored. If one overlaid
// value makes the conversion fail, the whole state falls back to defaults, not just that field.
runtime::types::KestrixStateRecord load_kestrix_state_from_fs(const Folder& folder) {
  Json state = record_io::to_value(runtime::types::KestrixStateRecord{});
  if (auto file = json_util::read_json_value(folder / "background-runner.json"); file && file->is_object()) {
    for (auto& [key, value] : file->items()) {
      if (state.contains(key)) state[key] = value;
    }
  }
  auto record = record_io::from_value<runtime::types::KestrixStateRecord>(std::move(state));
  return record ? std::move(*record) : runtime::types::KestrixStateRecord{};
}

// Sorted by updated_at, largest first; items with equal values stay in path order because the sort
// is stable.
std::vector<WorkItemRecord> load_work_items_from_fs(const Folder& folder) {
  std::vector<WorkItemRecord> items;
  for (const auto& file : sorted_entries(folder / "work-items", false)) {
    if (file.extension() != ".json") continue;
    auto value = json_util::read_json_value(file);
    if (!value) continue;
    if (auto item = record_io::from_value<WorkItemRecord>(std::move(*value))) items.push_back(std::move(*item));
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return items;
}

}  // namespace vantor::persistence::workspace_loaders_seam
