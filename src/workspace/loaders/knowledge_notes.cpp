#include "workspace/loaders/knowledge_notes.h"

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "migration/legacy_import.h"
#include "workspace/app_shared.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace_loaders {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kNoteRoots{"redbook", "zhihu", "wechat"};

bool is_file_quietly(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<std::int64_t> note_count(const Json& meta, std::string_view key) {
  auto found = meta.find(key);
  if (found == meta.end()) return std::nullopt;
  return whole_number(*found);
}

std::optional<std::int64_t> stat_count(const Json& meta, std::string_view key) {
  if (auto direct = note_count(meta, key)) return direct;
  auto stats = meta.find("stats");
  if (stats == meta.end() || !stats->is_object()) return std::nullopt;
  return note_count(*stats, key);
}

// The note folder's direct regular files and whether it has an "images" folder, read
// in one listing: a scan over thousands of notes probes these names for every note.
struct NoteFolderEntries {
  std::vector<std::string> files;
  bool has_images = false;

  bool holds_file(std::string_view name) const { return std::ranges::find(files, name) != files.end(); }
};

NoteFolderEntries note_folder_entries(const fs::path& folder) {
  NoteFolderEntries entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    std::string name = it->path().filename().string();
    if (it->is_regular_file(kind_error)) {
      entries.files.push_back(std::move(name));
    } else if (name == "images") {
      entries.has_images = true;
    }
  }
  return entries;
}

std::optional<std::string> note_video(const fs::path& folder, const NoteFolderEntries& entries, const Json& meta) {
  for (std::string_view key : {"video", "videoFile", "video_file", "videoPath", "video_path", "videoLocalPath",
                               "video_local_path"}) {
    auto found = meta.find(key);
    if (found == meta.end()) continue;
    if (auto url = optional_note_asset_url(folder, *found)) return url;
  }
  // Only a folder under the current workspace folder can have a previous-generation twin.
  const bool may_be_legacy = folder.string().find("/.vantor") != std::string::npos;
  for (std::string_view name : {"video.mp4", "video.mov", "video.m4v", "video.webm", "video.mkv", "video.avi"}) {
    if (entries.holds_file(name)) return helpers::file_url_for_path(folder / name);
    if (!may_be_legacy) continue;
    const fs::path repaired = legacy_import::normalize_legacy_workspace_path(folder / name);
    std::error_code error;
    if (repaired != folder / name && fs::exists(repaired, error)) return helpers::file_url_for_path(repaired);
  }
  return std::nullopt;
}

std::optional<std::string> note_transcript(const fs::path& folder, const Json& meta) {
  if (auto stored = plain_text(meta, "transcript")) {
    const std::string_view trimmed = trim_text(*stored);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto name = meta_string(meta, {"transcriptFile", "transcript_file"});
  if (!name) return std::nullopt;
  auto file = file_inside_folder(folder, *name);
  if (!file) return std::nullopt;
  std::string text = app_shared::read_text_file_or_empty(legacy_import::normalize_legacy_workspace_path(*file));
  if (trim_text(text).empty()) return std::nullopt;
  return text;
}

// Notes of other platforms captured into the Xiaohongshu folder move to their own.
// Gives the meta documents it read of the notes that stay, so the scan need not parse
// them again.
std::map<fs::path, Json> relocate_misfiled_notes(const fs::path& knowledge_folder) {
  std::map<fs::path, Json> staying;
  std::error_code error;
  const fs::path redbook = knowledge_folder / "redbook";
  std::vector<std::pair<fs::path, std::string_view>> moves;
  for (fs::directory_iterator it(redbook, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    auto meta = read_json_file(it->path() / "meta.json");
    if (!meta) continue;
    const std::optional<std::string> kind = meta_string(*meta, {"captureKind", "capture_kind", "type"});
    if (kind == "wechat-article") {
      moves.emplace_back(it->path(), "wechat");
    } else if (kind == "zhihu-article" || kind == "zhihu-answer") {
      moves.emplace_back(it->path(), "zhihu");
    } else {
      staying.emplace(it->path(), std::move(*meta));
    }
  }
  for (const auto& [folder, root] : moves) {
    const fs::path destination = knowledge_folder / std::string(root);
    const fs::path target = destination / folder.filename();
    std::error_code move_error;
    if (fs::exists(fs::symlink_status(target, move_error))) continue;
    fs::create_directories(destination, move_error);
    if (move_error) continue;
    fs::rename(folder, target, move_error);  // a failed move leaves it to be read in "redbook"
  }
  return staying;
}

}  // namespace

namespace {

KnowledgeNoteRecord note_from_meta(const fs::path& folder, const Json& document) {
  static const Json kEmptyObject = Json::object();
  const Json& meta = document.is_object() ? document : kEmptyObject;
  KnowledgeNoteRecord note;
  note.id = plain_text(meta, "id").value_or(utf8_lossy(folder.filename().string()));
  note.type = plain_text(meta, "type");
  note.source_link = first_present_text(meta, {"sourceLink", "source_link", "sourceUrl", "source_url", "source", "url"});
  note.source_url = first_present_text(meta, {"sourceUrl", "source_url", "sourceLink", "source_link", "source", "url"});
  note.source_domain = first_present_text(meta, {"sourceDomain", "source_domain"});
  if (!note.source_domain && note.source_link) note.source_domain = source_domain_from_link(*note.source_link);
  note.title = plain_text(meta, "title").value_or(note.id);
  note.author = plain_text(meta, "author").value_or("原文链接");
  note.author_id = first_present_text(meta, {"authorId", "author_id"});
  note.author_url = first_present_text(meta, {"authorUrl", "author_url", "authorProfileUrl", "author_profile_url"});
  note.author_avatar_url = first_present_text(meta, {"authorAvatarUrl", "author_avatar_url"});
  note.author_description = first_present_text(meta, {"authorDescription", "author_description"});
  if (auto content = plain_text(meta, "content")) {
    note.content = std::move(*content);
  } else {
    note.content = app_shared::read_text_file_or_empty(folder / "content.md");
  }
  note.excerpt = plain_text(meta, "excerpt");
  note.site_name = first_present_text(meta, {"siteName", "site_name"});
  note.capture_kind = first_present_text(meta, {"captureKind", "capture_kind"});
  if (auto metadata = meta.find("metadata"); metadata != meta.end()) note.metadata = *metadata;
  const NoteFolderEntries entries = note_folder_entries(folder);
  if (const fs::path html = folder / "content.html"; entries.holds_file("content.html")) {
    note.html_file = utf8_lossy(html.string());
    note.html_file_url = helpers::file_url_for_path(html);
  }
  if (auto images = meta.find("images"); images != meta.end() && images->is_array()) {
    for (const Json& image : *images) {
      if (auto url = optional_note_asset_url(folder, image)) note.images.push_back(std::move(*url));
    }
  }
  std::vector<std::string> tags;
  if (auto stored = meta.find("tags"); stored != meta.end() && stored->is_array()) {
    for (const Json& tag : *stored) {
      if (tag.is_string()) tags.push_back(tag.get<std::string>());
    }
  }
  tags = merge_text_tags(std::move(tags), note.content);
  if (!tags.empty()) note.tags = std::move(tags);
  if (auto cover = meta.find("cover"); cover != meta.end()) note.cover = optional_note_asset_url(folder, *cover);
  if (!note.cover) {
    if (const fs::path cover = folder / "images" / "cover.jpg"; entries.has_images && is_file_quietly(cover)) {
      note.cover = helpers::file_url_for_path(cover);
    } else if (!note.images.empty()) {
      note.cover = note.images.front();
    }
  }
  note.video_url = meta_string(meta, {"videoUrl", "video_url", "sourceVideoUrl", "source_video_url"});
  note.video = note_video(folder, entries, meta);
  if (!note.video) note.video = note.video_url;
  note.transcript = note_transcript(folder, meta);
  note.transcription_status = first_present_text(meta, {"transcriptionStatus", "transcription_status"});
  if (!note.transcription_status && note.transcript) note.transcription_status = "completed";
  if (!note.capture_kind) {
    if (note.type == "link-article") {
      note.capture_kind = "link-article";
    } else if (note.video) {
      note.capture_kind = "xhs-video";
    } else if (!note.images.empty()) {
      note.capture_kind = "xhs-image";
    }
  }
  note.stats.likes = stat_count(meta, "likes").value_or(0);
  note.stats.collects = stat_count(meta, "collects");
  note.created_at = first_present_text(meta, {"createdAt", "created_at"}).value_or("0");
  note.folder_path = utf8_lossy(folder.string());
  return note;
}

}  // namespace

std::optional<KnowledgeNoteRecord> load_knowledge_note_folder(const fs::path& folder) {
  std::optional<Json> meta = read_json_file(folder / "meta.json");
  if (!meta) return std::nullopt;
  return note_from_meta(folder, *meta);
}

std::vector<KnowledgeNoteRecord> load_knowledge_notes_from_fs(const fs::path& knowledge_folder) {
  const std::map<fs::path, Json> already_read = relocate_misfiled_notes(knowledge_folder);
  std::vector<KnowledgeNoteRecord> notes;
  for (std::string_view root : kNoteRoots) {
    std::error_code error;
    for (fs::directory_iterator it(knowledge_folder / root, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind_error;
      if (!it->is_directory(kind_error)) continue;
      if (auto read = already_read.find(it->path()); read != already_read.end()) {
        notes.push_back(note_from_meta(it->path(), read->second));
      } else if (auto note = load_knowledge_note_folder(it->path())) {
        notes.push_back(std::move(*note));
      }
    }
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return notes;
}

}  // namespace vantor::workspace_loaders
