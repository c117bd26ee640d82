#include "workspace/loaders/knowledge_loaders.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "workspace/app_shared.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;
using workspace::loaders::first_present;
using workspace::loaders::first_present_text;
using workspace::loaders::plain_text;
using workspace::loaders::read_json_file;

namespace {

bool knowledge_flag(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The folder's direct sub-folders that hold a parsable meta.json, in listing order,
// with that document (an object; anything else reads as an object without keys).
template <class Visit>
void for_each_meta_folder(const fs::path& parent, Visit visit) {
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    auto meta = read_json_file(it->path() / "meta.json");
    if (!meta) continue;
    visit(it->path(), meta->is_object() ? std::move(*meta) : Json::object());
  }
}

template <class Record>
void newest_first(std::vector<Record>& records, std::string Record::* key) {
  std::stable_sort(records.begin(), records.end(), [key](const Record& a, const Record& b) { return a.*key > b.*key; });
}

store::YoutubeVideoRecord youtube_video_from_meta(const fs::path& folder, const Json& meta) {
  store::YoutubeVideoRecord video;
  const std::string folder_name = utf8_lossy(folder.filename().string());
  video.id = plain_text(meta, "id").value_or(folder_name);
  video.video_id = first_present_text(meta, {"videoId", "video_id"}).value_or("");
  video.video_url = first_present_text(meta, {"videoUrl", "video_url"}).value_or("");
  video.title = plain_text(meta, "title").value_or("YouTube 视频");
  video.original_title = first_present_text(meta, {"originalTitle", "original_title"});
  video.description = plain_text(meta, "description").value_or("");
  video.summary = plain_text(meta, "summary");
  const Json& thumbnail = first_present(meta, {"thumbnailUrl", "thumbnail_url"});
  if (auto url = workspace::loaders::optional_note_asset_url(folder, thumbnail)) {
    video.thumbnail_url = std::move(*url);
  } else {
    const fs::path file = folder / "thumbnail.jpg";
    std::error_code error;
    if (fs::exists(file, error)) video.thumbnail_url = helpers::file_url_for_path(file);
  }
  if (auto name = first_present_text(meta, {"subtitleFile", "subtitle_file"})) {
    // The subtitle is read only from inside the video's own folder.
    if (auto file = workspace::loaders::file_inside_folder(folder, *name)) {
      std::string text = workspace::read_text_file_or_empty(*file);
      if (!trim_text(text).empty()) video.subtitle_content = std::move(text);
    }
  }
  const Json& has_subtitle = first_present(meta, {"hasSubtitle", "has_subtitle"});
  video.has_subtitle = has_subtitle.is_boolean() ? has_subtitle.get<bool>() : video.subtitle_content.has_value();
  video.subtitle_error = first_present_text(meta, {"subtitleError", "subtitle_error"});
  video.status = plain_text(meta, "status");
  video.created_at = first_present_text(meta, {"createdAt", "created_at"}).value_or("0");
  video.folder_path = utf8_lossy(folder.string());
  return video;
}

std::optional<store::DocumentKnowledgeSourceRecord> document_source_from_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = plain_text(entry, "id");
  if (!id) return std::nullopt;
  store::DocumentKnowledgeSourceRecord source;
  source.id = std::move(*id);
  source.kind = plain_text(entry, "kind").value_or("docs");
  source.name = plain_text(entry, "name").value_or("文档源");
  source.root_path = first_present_text(entry, {"rootPath", "root_path"}).value_or("");
  source.locked = knowledge_flag(entry, "locked");
  source.indexing = knowledge_flag(entry, "indexing");
  source.index_error = first_present_text(entry, {"indexError", "index_error"});
  source.file_count = workspace::loaders::first_present_integer(entry, {"fileCount", "file_count"}).value_or(0);
  source.sample_files = workspace::loaders::first_present_texts(entry, {"sampleFiles", "sample_files"});
  source.created_at = first_present_text(entry, {"createdAt", "created_at"}).value_or("0");
  source.updated_at = first_present_text(entry, {"updatedAt", "updated_at"}).value_or("0");
  return source;
}

// Copied sources whose registry is missing or empty are found by their folders.
std::vector<store::DocumentKnowledgeSourceRecord> imported_document_sources(const fs::path& imported) {
  std::vector<store::DocumentKnowledgeSourceRecord> sources;
  std::error_code error;
  for (fs::directory_iterator it(imported, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    store::DocumentKnowledgeSourceRecord source;
    const std::string name = utf8_lossy(it->path().filename().string());
    source.id = helpers::slug_from_relative_path(name);
    source.kind = "docs";
    source.name = name;
    source.root_path = utf8_lossy(it->path().string());
    std::error_code count_error;
    for (fs::directory_iterator entry(it->path(), count_error), last; !count_error && entry != last;
         entry.increment(count_error)) {
      ++source.file_count;
    }
    source.sample_files = workspace::loaders::list_files_relative(it->path(), 8);
    source.created_at = now_iso();
    source.updated_at = now_iso();
    sources.push_back(std::move(source));
  }
  return sources;
}

store::KnowledgeAuthorRecord knowledge_author_from_meta(const fs::path& folder, const Json& meta) {
  store::KnowledgeAuthorRecord author;
  const std::string folder_name = utf8_lossy(folder.filename().string());
  author.id = plain_text(meta, "id").value_or(folder_name);
  author.type = plain_text(meta, "type").value_or("knowledge-author");
  author.name = plain_text(meta, "name").value_or(folder_name);
  author.platform = plain_text(meta, "platform").value_or("web");
  author.platform_user_id = first_present_text(meta, {"platformUserId", "platform_user_id"});
  author.handle = plain_text(meta, "handle");
  author.profile_url = first_present_text(meta, {"profileUrl", "profile_url"});
  author.avatar_url = first_present_text(meta, {"avatarUrl", "avatar_url"});
  author.description = plain_text(meta, "description");
  author.source_domain = first_present_text(meta, {"sourceDomain", "source_domain"});
  author.linked_note_ids = workspace::loaders::first_present_texts(meta, {"linkedNoteIds", "linked_note_ids"});
  author.note_count = workspace::loaders::first_present_integer(meta, {"noteCount", "note_count"})
                          .value_or(static_cast<std::int64_t>(author.linked_note_ids.size()));
  author.first_seen_at = first_present_text(meta, {"firstSeenAt", "first_seen_at"}).value_or("0");
  author.latest_note_at = first_present_text(meta, {"latestNoteAt", "latest_note_at"});
  author.created_at = first_present_text(meta, {"createdAt", "created_at"}).value_or("0");
  author.updated_at = first_present_text(meta, {"updatedAt", "updated_at"}).value_or("0");
  author.folder_path = utf8_lossy(folder.string());
  return author;
}

}  // namespace

std::vector<store::YoutubeVideoRecord> load_youtube_videos_from_fs(const fs::path& knowledge_folder) {
  std::vector<store::YoutubeVideoRecord> videos;
  for_each_meta_folder(knowledge_folder / "youtube", [&](const fs::path& folder, const Json& meta) {
    videos.push_back(youtube_video_from_meta(folder, meta));
  });
  newest_first(videos, &store::YoutubeVideoRecord::created_at);
  return videos;
}

std::vector<store::DocumentKnowledgeSourceRecord> load_document_sources_from_fs(const fs::path& knowledge_folder) {
  std::vector<store::DocumentKnowledgeSourceRecord> sources;
  const fs::path docs = knowledge_folder / "docs";
  if (auto document = read_json_file(docs / "sources.json")) {
    const Json* entries = nullptr;
    if (document->is_array()) {
      entries = &*document;
    } else if (auto list = document->find("sources"); document->is_object() && list != document->end() &&
                                                       list->is_array()) {
      entries = &*list;
    }
    if (entries) {
      for (const Json& entry : *entries) {
        if (auto source = document_source_from_entry(entry)) sources.push_back(std::move(*source));
      }
    }
  }
  if (!sources.empty()) return sources;
  return imported_document_sources(docs / "imported");
}

std::vector<store::KnowledgeAuthorRecord> load_knowledge_authors_from_fs(const fs::path& knowledge_folder) {
  std::vector<store::KnowledgeAuthorRecord> authors;
  for_each_meta_folder(knowledge_folder / "authors", [&](const fs::path& folder, const Json& meta) {
    authors.push_back(knowledge_author_from_meta(folder, meta));
  });
  newest_first(authors, &store::KnowledgeAuthorRecord::updated_at);
  return authors;
}

}  // namespace vantor::workspace::loaders
