#include "workspace/loaders/knowledge_notes.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace_loaders {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> note_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return utf8_lossy(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::optional<std::int64_t> note_count(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::vector<std::string> note_text_list(const Json& value) {
  std::vector<std::string> list;
  if (!value.is_array()) return list;
  for (const Json& item : value) {
    if (item.is_string()) list.push_back(item.get<std::string>());
  }
  return list;
}

// A stored video named relative to the note folder is given as its path there; web
// addresses and absolute paths stay as written.
std::string note_video_path(const fs::path& folder, const std::string& video) {
  if (video.find("://") != std::string::npos || video.starts_with("data:")) return video;
  const fs::path path(video);
  if (path.is_absolute()) return video;
  return utf8_lossy((folder / path).lexically_normal().string());
}

}  // namespace

std::optional<KnowledgeNoteRecord> load_knowledge_note_folder(const fs::path& folder) {
  std::optional<Json> read = read_json_file(folder / "meta.json");
  if (!read || !read->is_object()) return std::nullopt;
  const Json& meta = *read;
  KnowledgeNoteRecord note;
  const std::string folder_name = utf8_lossy(folder.filename().string());
  note.id = meta.contains("id") && meta["id"].is_string() ? meta["id"].get<std::string>() : folder_name;
  note.type = meta_string(meta, {"type"});
  note.source_domain = meta_string(meta, {"sourceDomain", "source_domain"});
  note.source_link = meta_string(meta, {"sourceLink", "source_link", "sourceUrl", "source_url", "source", "url"});
  note.source_url = meta_string(meta, {"sourceUrl", "source_url", "sourceLink", "source_link", "source", "url"});
  note.title = meta_string(meta, {"title"}).value_or("");
  note.author = meta_string(meta, {"author"}).value_or("");
  note.author_id = meta_string(meta, {"authorId", "author_id"});
  note.author_url = meta_string(meta, {"authorUrl", "author_url", "authorProfileUrl", "author_profile_url"});
  note.author_avatar_url = meta_string(meta, {"authorAvatarUrl", "author_avatar_url"});
  note.author_description = meta_string(meta, {"authorDescription", "author_description"});
  if (const Json& content = first_present(meta, {"content"}); content.is_string()) {
    note.content = content.get<std::string>();
  } else {
    note.content = note_file_text(folder / "content.md").value_or("");
  }
  note.excerpt = meta_string(meta, {"excerpt"});
  note.site_name = meta_string(meta, {"siteName", "site_name"});
  note.capture_kind = meta_string(meta, {"captureKind", "capture_kind"});
  if (const Json& metadata = first_present(meta, {"metadata"}); !metadata.is_null()) note.metadata = metadata;
  note.html_file = meta_string(meta, {"htmlFile", "html_file"});
  note.html_file_url = meta_string(meta, {"htmlFileUrl", "html_file_url"});
  note.images = note_text_list(first_present(meta, {"images"}));
  if (const Json& tags = first_present(meta, {"tags"}); tags.is_array()) note.tags = note_text_list(tags);
  note.cover = meta_string(meta, {"cover"});
  std::error_code error;
  if (!note.cover && fs::is_regular_file(folder / "images" / "cover.jpg", error)) note.cover = "images/cover.jpg";
  std::optional<std::string> video = meta_string(
      meta, {"video", "videoFile", "videoPath", "videoLocalPath", "video_file", "video_path", "video_local_path"});
  if (!video) {
    for (std::string_view name : {"video.mp4", "video.mov", "video.m4v", "video.webm", "video.mkv", "video.avi"}) {
      if (fs::is_regular_file(folder / name, error)) {
        video = std::string(name);
        break;
      }
    }
  }
  if (video) note.video = note_video_path(folder, *video);
  note.video_url = meta_string(meta, {"videoUrl", "video_url", "sourceVideoUrl", "source_video_url"});
  if (const Json& transcript = first_present(meta, {"transcript"}); transcript.is_string()) {
    note.transcript = transcript.get<std::string>();
  } else if (auto file = meta_string(meta, {"transcriptFile", "transcript_file"})) {
    // Only a file inside the note folder is read as its transcript.
    const fs::path named(*file);
    if (!named.is_absolute() && std::ranges::none_of(named, [](const fs::path& part) { return part == ".."; })) {
      note.transcript = note_file_text(folder / named);
    }
  }
  note.transcription_status = meta_string(meta, {"transcriptionStatus", "transcription_status"});
  const Json& stats = first_present(meta, {"stats"});
  const Json& likes = stats.is_object() && stats.contains("likes") ? stats["likes"] : first_present(meta, {"likes"});
  const Json& collects =
      stats.is_object() && stats.contains("collects") ? stats["collects"] : first_present(meta, {"collects"});
  note.stats.likes = note_count(likes).value_or(0);
  note.stats.collects = note_count(collects);
  note.created_at = meta_string(meta, {"createdAt", "created_at"}).value_or("0");
  note.folder_path = utf8_lossy(folder.string());
  return note;
}

std::vector<KnowledgeNoteRecord> load_knowledge_notes_from_fs(const fs::path& knowledge_folder) {
  std::vector<KnowledgeNoteRecord> notes;
  for (const char* platform : {"redbook", "zhihu", "wechat"}) {
    for (const fs::path& folder : sub_folders(knowledge_folder / platform)) {
      if (auto note = load_knowledge_note_folder(folder)) notes.push_back(std::move(*note));
    }
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return notes;
}

}  // namespace vantor::workspace_loaders
