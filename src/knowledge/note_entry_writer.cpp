#include "knowledge/note_entry_writer.h"

#include <algorithm>
#include <system_error>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/relative_paths.h"
#include "knowledge/author_profiles.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/entry_identity.h"
#include "knowledge/meta_file_lock.h"
#include "knowledge/note_assets.h"
#include "knowledge/note_folder.h"
#include "knowledge/note_text.h"
#include "knowledge/note_transcription.h"
#include "knowledge/page_extraction.h"
#include "knowledge/projection.h"
#include "workspace/loaders/link_domain.h"
#include "workspace/loaders/readers.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::knowledge {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> trimmed_text_of(const std::optional<std::string>& value) {
  return normalize_optional_string(value);
}

std::string note_title(const KnowledgeEntryIngestRequest& request, std::string_view kind,
                       const std::optional<std::string>& link) {
  const KnowledgeEntryContentInput& content = request.content;
  if (auto title = normalize_optional_string(content.title)) return *title;
  for (const std::optional<std::string>* text :
       {&content.excerpt, &content.text, &content.description, &content.summary, &content.transcript}) {
    if (auto value = normalize_optional_string(*text)) return truncated_plain_text(*value, 48);
  }
  if (link) {
    if (auto parsed = boost::urls::parse_uri(*link)) {
      // The last segment that is not empty: trailing slashes do not count.
      std::string_view segment = parsed->encoded_path();
      while (segment.ends_with('/')) segment.remove_suffix(1);
      if (const std::size_t slash = segment.rfind('/'); slash != std::string_view::npos) {
        segment = segment.substr(slash + 1);
      }
      const std::size_t dot = segment.rfind('.');
      if (dot != std::string_view::npos && dot > 0) segment = segment.substr(0, dot);
      if (const std::string_view stem = trim_text(segment); !stem.empty()) return std::string(stem);
      if (auto host = workspace::loaders::domain_from_link(*link)) return *host;
    }
  }
  return kind == "text-note" ? "未命名文本摘录" : "未命名知识内容";
}

bool has_pictures(const KnowledgeEntryAssetsInput& assets) {
  if (!is_blank(assets.cover_url.value_or(""))) return true;
  for (const std::string& url : assets.image_urls) {
    if (!is_blank(url)) return true;
  }
  return false;
}

// The request's assets, completed from the note's page when the note is one of the
// platform's and lacks its pictures (or, for a video, its video).
KnowledgeEntryAssetsInput working_assets(const KnowledgeEntryIngestRequest& request, std::string_view kind,
                                         const std::optional<std::string>& link) {
  const KnowledgeEntryAssetsInput& own = request.assets;
  if ((kind != "xhs-note" && kind != "xhs-video") || !link || !is_xiaohongshu_page_link(*link)) return own;
  const bool pictures = has_pictures(own);
  const bool video = !is_blank(own.video_url.value_or(""));
  if (pictures && !(kind == "xhs-video" && !video)) return own;
  auto page = fetch_web_bytes(*link);
  if (!page) return own;
  const NotePageAssets found = extract_note_page_assets(utf8_lossy(*page));
  KnowledgeEntryAssetsInput assets;
  assets.cover_url = normalize_optional_string(own.cover_url);
  if (!assets.cover_url) assets.cover_url = found.cover_url;
  const bool own_images = std::any_of(own.image_urls.begin(), own.image_urls.end(),
                                      [](const std::string& url) { return !is_blank(url); });
  assets.image_urls = own_images ? own.image_urls : found.image_urls;
  assets.video_url = normalize_optional_string(own.video_url);
  if (!assets.video_url) assets.video_url = found.video_url;
  assets.thumbnail_url = normalize_optional_string(own.thumbnail_url);
  return assets;
}

// The id of a new note, which is also its folder's name under the entry root. A note the
// source names (its external id, dedupe key or link) keeps the id made from that name, so
// the same capture comes back to the same folder. Anything else, a title above all, says
// nothing about which note it is: two notes called the same are two notes, and neither
// may write into the other's folder. They get the program's own ids, as does a named one
// whose folder some other note already holds.
std::string note_id_for(const KnowledgeEntryIngestRequest& request, const fs::path& root) {
  const KnowledgeSourceInput& source = request.source;
  const auto taken = [&](const std::string& id) {
    std::error_code ignored;
    return fs::symlink_status(root / id, ignored).type() != fs::file_type::not_found;
  };
  for (const std::optional<std::string>* text : {&source.external_id, &request.options.dedupe_key, &source.source_link,
                                                  &source.source_url}) {
    if (auto seed = normalize_optional_string(*text)) {
      // A folder without a meta file holds no note (a write cut short): this one may
      // finish it.
      std::string id = "knowledge-" + helpers::storage_safe_file_stem(*seed);
      if (!taken(id + "/" + std::string(kNoteMetaFile))) return id;
      break;
    }
  }
  // Shaped as a note without any name always was: "knowledge-" before the made id.
  const auto made = [] { return "knowledge-" + make_id("knowledge"); };
  std::string id = made();
  while (taken(id)) id = made();
  return id;
}

Result<void> write_optional_text_file(const fs::path& file, const std::optional<std::string>& text) {
  if (!text) return {};
  return write_text_file_atomically(file, *text);
}

std::optional<std::string> existing_status_of(const std::optional<Json>& meta) {
  if (!meta || !meta->is_object()) return std::nullopt;
  auto found = meta->find("transcriptionStatus");
  if (found == meta->end()) found = meta->find("transcription_status");
  if (found == meta->end() || !found->is_string()) return std::nullopt;
  return normalize_optional_string(found->get<std::string>());
}

// The note's texts, trimmed; each one present is also its own file in the folder.
struct NoteTexts {
  std::optional<std::string> text;
  std::optional<std::string> description;
  std::optional<std::string> excerpt;
  std::optional<std::string> html;
  std::optional<std::string> transcript;
};

Result<NoteTexts> write_note_texts(const fs::path& folder, const KnowledgeEntryContentInput& content) {
  NoteTexts texts{trimmed_text_of(content.text), trimmed_text_of(content.description),
                  trimmed_text_of(content.excerpt), trimmed_text_of(content.html),
                  trimmed_text_of(content.transcript)};
  std::optional<std::string> body = texts.text ? texts.text : (texts.description ? texts.description : texts.excerpt);
  if (auto written = write_optional_text_file(folder / std::string(kNoteContentFile), body); !written) {
    return fail(written.error());
  }
  if (auto written = write_optional_text_file(folder / std::string(kNoteHtmlFile), texts.html); !written) {
    return fail(written.error());
  }
  if (auto written = write_optional_text_file(folder / std::string(kNoteTranscriptFile), texts.transcript);
      !written) {
    return fail(written.error());
  }
  return texts;
}

// The note's pictures stored in its folder, and its cover: one of them when the cover
// is one of their sources, else stored on its own; the first picture without a cover.
struct NotePictures {
  std::vector<std::string> images;
  std::optional<std::string> cover;
};

Result<NotePictures> store_note_pictures(const fs::path& folder, const KnowledgeEntryAssetsInput& assets) {
  std::vector<std::string> sources;
  for (const std::string& url : assets.image_urls) {
    if (const std::string_view trimmed = trim_text(url); !trimmed.empty()) sources.emplace_back(trimmed);
  }
  NotePictures pictures;
  for (std::size_t index = 0; index < sources.size(); ++index) {
    auto stored = materialize_note_asset_source(folder, sources[index], kNoteImagesFolder,
                                                fmt::format("image-{}", index + 1), "image");
    if (!stored) return fail(stored.error());
    pictures.images.push_back(std::move(*stored));
  }
  if (auto cover_url = normalize_optional_string(assets.cover_url)) {
    for (std::size_t index = 0; index < sources.size() && !pictures.cover; ++index) {
      if (sources[index] == *cover_url) pictures.cover = pictures.images[index];
    }
    if (!pictures.cover) {
      auto stored = materialize_note_asset_source(folder, *cover_url, kNoteImagesFolder, "cover", "image");
      if (!stored) return fail(stored.error());
      pictures.cover = std::move(*stored);
    }
  } else if (!pictures.images.empty()) {
    pictures.cover = pictures.images.front();
  }
  return pictures;
}

// The note's video: its address, the file stored in the folder and that file's path.
struct NoteVideo {
  std::optional<std::string> url;
  std::optional<std::string> file;
  std::optional<std::string> path;
};

Result<NoteVideo> store_note_video(const fs::path& folder, const KnowledgeEntryAssetsInput& assets) {
  NoteVideo video;
  video.url = normalize_optional_string(assets.video_url);
  if (!video.url) return video;
  auto stored = materialize_note_asset_source(folder, *video.url, ".", "video", "video");
  if (!stored) return fail(stored.error());
  video.path = (folder / *stored).string();
  video.file = std::move(*stored);
  return video;
}

std::vector<std::string> note_tags(const KnowledgeEntryContentInput& content) {
  std::string tag_text;
  for (const std::optional<std::string>* part : {&content.text, &content.excerpt, &content.description, &content.transcript}) {
    if (!*part) continue;
    if (!tag_text.empty()) tag_text += '\n';
    tag_text += **part;
  }
  return merge_tags_with_text(content.tags, tag_text);
}

// Everything the note's meta file is made of, besides the request itself.
struct NoteParts {
  std::string kind;
  std::string note_id;
  std::string title;
  std::optional<std::string> link;
  std::optional<std::string> source_domain;
  NoteTexts texts;
  NotePictures pictures;
  NoteVideo video;
  std::string author;
  std::optional<KnowledgeAuthorReference> profile;
  std::string note_time;
};

NoteFolderMeta note_meta_of(const KnowledgeEntryIngestRequest& request, const NoteParts& parts) {
  const KnowledgeEntryContentInput& content = request.content;
  NoteFolderMeta meta;
  meta.author = parts.author;
  if (parts.profile) {
    meta.author_avatar_url = parts.profile->avatar_url;
    meta.author_description = parts.profile->description;
    meta.author_id = parts.profile->author_id;
    meta.author_url = parts.profile->profile_url;
  }
  meta.capture_kind = parts.kind;
  meta.cover = parts.pictures.cover;
  meta.created_at = parts.note_time;
  meta.dedupe_key = request.options.dedupe_key;
  meta.description = parts.texts.description;
  meta.excerpt = parts.texts.excerpt;
  meta.external_id = request.source.external_id;
  if (parts.texts.html) meta.html_file = std::string(kNoteHtmlFile);
  meta.id = parts.note_id;
  meta.images = parts.pictures.images;
  meta.metadata = content.metadata;
  meta.site_name = content.site_name;
  meta.source_app_id = request.source.app_id;
  meta.source_domain = parts.source_domain;
  meta.source_link = parts.link;
  meta.source_plugin_id = request.source.plugin_id;
  if (content.stats) {
    meta.likes = content.stats->likes.value_or(0);
    meta.collects = content.stats->collects;
  }
  meta.tags = note_tags(content);
  meta.title = parts.title;
  meta.type = note_meta_type(parts.kind);
  meta.updated_at = now_iso();
  meta.video = parts.video.file;
  meta.video_url = parts.video.url;
  return meta;
}

// Writes the note's meta file; answers whether the video is to be transcribed now.
// The transcription job rewrites its keys of this file too: the carried-over state is
// read and the new file written under the same lock, so neither loses the other.
Result<bool> write_note_meta(const fs::path& folder, const KnowledgeEntryIngestRequest& request,
                             const NoteParts& parts, bool can_transcribe) {
  const fs::path meta_file = folder / std::string(kNoteMetaFile);
  MetaFileLock lock(meta_file);
  std::optional<Json> existing = workspace::loaders::read_json_file(meta_file);
  const std::optional<std::string> existing_file = existing ? note_transcript_file_from_meta(*existing) : std::nullopt;
  const std::optional<std::string> existing_status = existing_status_of(existing);
  const bool auto_transcribe = should_auto_transcribe_knowledge_video(parts.texts.transcript, parts.video.path,
                                                                      existing_file, existing_status, can_transcribe);
  NoteFolderMeta meta = note_meta_of(request, parts);
  if (parts.texts.transcript) {
    meta.transcription_status = "completed";
    meta.transcript_file = std::string(kNoteTranscriptFile);
  } else if (existing_file) {
    meta.transcription_status = "completed";
    meta.transcript_file = existing_file;
  } else if (auto_transcribe) {
    meta.transcription_status = "processing";
  } else {
    meta.transcription_status = existing_status;
  }
  if (auto written = write_json_file_atomically(meta_file, note_meta_json(meta)); !written) {
    return fail(written.error());
  }
  return auto_transcribe;
}

Json ingested_answer(const KnowledgeEntryIngestRequest& request, const NoteParts& parts,
                     const std::optional<DuplicateNoteMatch>& duplicate, bool auto_transcribe) {
  const bool updated = duplicate.has_value();
  return Json{{"authorId", parts.profile ? Json(parts.profile->author_id) : Json(nullptr)},
              {"duplicate", updated},
              {"duplicateBy", updated ? Json(duplicate->reason) : Json(nullptr)},
              {"entryId", parts.note_id},
              {"kind", parts.kind},
              {"requestedActions",
               {{"autoTranscribe", auto_transcribe},
                {"requestedTranscribe", request.options.transcribe},
                {"summarize", request.options.summarize},
                {"transcribe", auto_transcribe}}},
              {"success", true},
              {"updated", updated}};
}

}  // namespace

bool is_xiaohongshu_page_link(std::string_view link) {
  auto host = workspace::loaders::domain_from_link(trim_text(link));
  if (!host) return false;
  return *host == kXiaohongshuWebDomain ||
         (host->size() > kXiaohongshuWebDomain.size() && host->ends_with(kXiaohongshuWebDomain) &&
          (*host)[host->size() - kXiaohongshuWebDomain.size() - 1] == '.');
}

Result<Json> ingest_note_entry(const state::AppHandle* app, AppState& state, KnowledgeEntryIngestRequest request) {
  if (auto space = ensure_supported_space(state, request.space_id); !space) return fail(space.error());
  (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state);
  NoteParts parts;
  parts.kind = normalize_entry_kind(request.kind);
  auto duplicate = find_duplicate_note_entry(state, parts.kind, request);
  if (!duplicate) return fail(duplicate.error());
  if (*duplicate && !request.options.allow_update) {
    return Json{{"duplicate", true},       {"duplicateBy", (*duplicate)->reason}, {"entryId", (*duplicate)->entry_id},
                {"kind", request.kind},    {"success", true},                     {"updated", false}};
  }

  parts.link = source_link_of(request.source);
  parts.title = note_title(request, parts.kind, parts.link);
  parts.source_domain = source_domain_from_input(request.source);
  const KnowledgeEntryAssetsInput assets = working_assets(request, parts.kind, parts.link);
  auto root = knowledge_entry_root_for_kind(state, parts.kind);
  if (!root) return fail(root.error());
  parts.note_id = *duplicate ? (*duplicate)->entry_id : note_id_for(request, *root);
  const fs::path folder = *root / parts.note_id;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(error.message());

  auto texts = write_note_texts(folder, request.content);
  if (!texts) return fail(texts.error());
  parts.texts = std::move(*texts);
  auto pictures = store_note_pictures(folder, assets);
  if (!pictures) return fail(pictures.error());
  parts.pictures = std::move(*pictures);
  auto video = store_note_video(folder, assets);
  if (!video) return fail(video.error());
  parts.video = std::move(*video);

  parts.note_time = normalize_optional_string(request.source.captured_at).value_or(now_iso());
  parts.author = derive_note_author(request, parts.kind);
  auto profile = upsert_knowledge_author_profile(state, request, parts.kind, parts.note_id, parts.author,
                                                 parts.source_domain, parts.note_time);
  if (!profile) return fail(profile.error());
  parts.profile = std::move(*profile);

  auto auto_transcribe = write_note_meta(folder, request, parts, app != nullptr);
  if (!auto_transcribe) return fail(auto_transcribe.error());

  Json event = {{"hasTranscript", parts.texts.transcript.has_value()}, {"kind", parts.kind}, {"noteId", parts.note_id}};
  if (auto refreshed =
          refresh_note_projection_and_emit(app, state, folder, KnowledgeEvent{"knowledge:note-updated", event});
      !refreshed) {
    return fail(refreshed.error());
  }
  if (app && *auto_transcribe && parts.video.path) {
    spawn_note_transcription_processing(*app, parts.note_id, parts.title, *parts.video.path, folder.string());
  }
  return ingested_answer(request, parts, *duplicate, *auto_transcribe);
}

}  // namespace vantor::knowledge
