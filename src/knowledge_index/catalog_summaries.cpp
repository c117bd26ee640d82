/*
 * Turns stored note, video and document-source records into catalog items and the file rows that
 * go with them, and finds the local images of notes and videos. A summarize function consumes a
 * record and fills an item except for its hash; the row builders then read the finished item's id
 * and its folder or root path, so they run after it. Hashing comes last, because it digests the
 * rows and falls back to the preview text. No state is kept between calls; the results depend on
 * the arguments and on the files on disk at that moment.
 */
#include "knowledge_index/catalog_summaries.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include <utf8proc.h>

#include "base/siphash.h"
#include "base/text_helpers.h"
#include "knowledge_index/fingerprint.h"
#include "knowledge_index/visual_rules.h"
#include "workspace/local_paths.h"

namespace vantor::knowledge_index::indexer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPreviewChars = 280;
// Bounds how many files of a directory source get a row, however many samples the item lists.
constexpr std::size_t kSampleFileRows = 6;

bool is_present_and_not_blank(const std::optional<std::string>& text) { return text && !is_blank(*text); }

// The error-code overload of status does not throw on a file system error: a missing or unreadable
// path simply counts as no regular file. Symbolic links are followed.
bool is_existing_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

// Rows come out in the order of `files`, and finalize_item_hash depends on that order, so
// reordering a list changes the hashes of items with several files. An item without a folder
// yields an empty list, not an error, while one failed fingerprint discards all rows gathered so
// far.
Result<std::vector<CatalogFileRow>> rows_of_folder(const KnowledgeCatalogSummary& summary,
                                                   const std::vector<std::pair<const char*, const char*>>& files) {
  std::vector<CatalogFileRow> rows;
  if (!summary.folder_path) return rows;
  const fs::path folder(*summary.folder_path);
  for (const auto& [name, role] : files) {
    auto row = file_row_for_path(summary.item_id, folder / name, role);
    if (!row) return fail(row.error());
    if (*row) rows.push_back(std::move(**row));
  }
  return rows;
}

}  // namespace

std::string catalog_digest(std::string_view bytes) {
  SipHasher hasher = SipHasher::sip13();
  hasher.write(bytes);
  return hex16(hasher.finish());
}

// The cut comes after the pieces are joined with single spaces, so the limit applies to the joined
// text and not to the raw input.
std::string preview_text(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_unicode_white_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  return std::string(take_chars(joined, kPreviewChars));
}

// Counts code points from U+4E00 to U+9FFF against ASCII letters. Digits, punctuation, kana and
// accented letters count for neither side, and text with none of the counted characters has no
// language.
std::optional<std::string> detect_language(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  std::size_t cjk = 0;
  std::size_t latin = 0;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    utf8proc_int32_t code = -1;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(trimmed.data() + pos),
                                   static_cast<utf8proc_ssize_t>(trimmed.size() - pos), &code);
    // An invalid byte gives a negative length and leaves the code at -1, which matches neither
    // range; stepping one byte keeps the loop moving past it.
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
    if (code >= 0x4E00 && code <= 0x9FFF) {
      ++cjk;
    } else if ((code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z')) {
      ++latin;
    }
  }
  if (cjk == 0 && latin == 0) return std::nullopt;
  // A tie goes to Chinese: "Hi 你好" counts 2 against 2 and gives "zh", while "hello 你好" counts 5
  // letters against 2 and gives "en".
  return cjk < latin ? "en" : "zh";
}

KnowledgeCatalogSummary summarize_note(store::KnowledgeNoteRecord note) {
  KnowledgeCatalogSummary summary;
  const auto& capture = note.capture_kind;
  // Any other capture kind, or none, is filed as "redbook-note"; the item's `capture_kind` still
  // keeps the record's own value. `capture` refers into the record, so this test must stay ahead
  // of the move of that field.
  const bool named_capture = capture && (*capture == "link-article" || *capture == "zhihu-answer" ||
                                         *capture == "zhihu-article" || *capture == "wechat-article");
  summary.kind = named_capture ? *capture : "redbook-note";
  summary.tags = note.tags.value_or(std::vector<std::string>{});
  // A usable excerpt is taken as it stands, neither shortened nor re-spaced; only the content goes
  // through preview_text.
  summary.preview_text = is_present_and_not_blank(note.excerpt) ? *note.excerpt : preview_text(note.content);
  // Tags count towards the language too: the preview "AI" with the tags "学习" and "笔记" gives 4
  // against 2, hence "zh".
  std::string language_text = summary.preview_text + " ";
  for (std::size_t i = 0; i < summary.tags.size(); ++i) {
    if (i > 0) language_text.push_back(' ');
    language_text += summary.tags[i];
  }
  summary.language = detect_language(language_text);
  summary.item_id = note.id;
  summary.note_type = std::move(note.type);
  summary.capture_kind = std::move(note.capture_kind);
  summary.title = std::move(note.title);
  summary.author = std::move(note.author);
  summary.author_id = std::move(note.author_id);
  summary.author_url = std::move(note.author_url);
  summary.site_name = std::move(note.site_name);
  summary.source_url = std::move(note.source_url);
  // Copied here and moved on the next line, as both fields need the value; the id and creation
  // time below follow the same copy-then-move order.
  summary.folder_path = note.folder_path;
  summary.root_path = std::move(note.folder_path);
  summary.cover_url = std::move(note.cover);
  summary.owner_type = summary.kind;
  summary.owner_id = std::move(note.id);
  summary.created_at = note.created_at;
  summary.updated_at = std::move(note.created_at);
  summary.has_video = note.video.has_value();
  summary.has_transcript = is_present_and_not_blank(note.transcript);
  summary.status = std::move(note.transcription_status);
  return summary;
}

KnowledgeCatalogSummary summarize_video(store::YoutubeVideoRecord video) {
  KnowledgeCatalogSummary summary;
  // A failed video previews its subtitle error in place of its summary. If the chosen text is
  // absent or blank, the description is used.
  const auto& candidate = video.status && *video.status == "failed" ? video.subtitle_error : video.summary;
  summary.preview_text = is_present_and_not_blank(candidate) ? *candidate : preview_text(video.description);
  summary.language = detect_language(summary.preview_text);
  summary.item_id = video.id;
  summary.kind = "youtube-video";
  summary.title = std::move(video.title);
  summary.author = "YouTube";
  summary.source_url = std::move(video.video_url);
  summary.folder_path = video.folder_path;
  summary.root_path = std::move(video.folder_path);
  summary.thumbnail_url = std::move(video.thumbnail_url);
  summary.owner_type = "youtube-video";
  summary.owner_id = std::move(video.id);
  summary.created_at = video.created_at;
  summary.updated_at = std::move(video.created_at);
  summary.has_video = true;
  summary.has_transcript = is_present_and_not_blank(video.subtitle_content);
  summary.status = std::move(video.status);
  return summary;
}

KnowledgeCatalogSummary summarize_document_source(store::DocumentKnowledgeSourceRecord source) {
  KnowledgeCatalogSummary summary;
  if (source.sample_files.empty()) {
    summary.preview_text = source.root_path;
  } else {
    std::string names;
    for (std::size_t i = 0; i < source.sample_files.size(); ++i) {
      if (i > 0) names.push_back(' ');
      names += source.sample_files[i];
    }
    summary.preview_text = preview_text(names);
  }
  summary.language = detect_language(summary.preview_text);
  // While indexing runs, the status is "indexing" even if the record also holds an error; the
  // error shows only once indexing is off.
  summary.status = source.indexing ? std::optional<std::string>("indexing") : std::move(source.index_error);
  summary.item_id = source.id;
  summary.kind = "document-source";
  summary.title = std::move(source.name);
  summary.root_path = std::move(source.root_path);
  summary.owner_type = "document-source";
  summary.owner_id = std::move(source.id);
  summary.created_at = std::move(source.created_at);
  summary.updated_at = std::move(source.updated_at);
  summary.sample_files = std::move(source.sample_files);
  summary.file_count = source.file_count;
  return summary;
}

// Images come first and the cover last, so a cover that repeats an image adds nothing. References
// that do not resolve to an existing local file of a visual kind are skipped silently.
std::vector<fs::path> note_visual_paths(const store::KnowledgeNoteRecord& note) {
  std::vector<std::string> candidates = note.images;
  if (note.cover) candidates.push_back(*note.cover);
  std::vector<fs::path> paths;
  for (const auto& reference : candidates) {
    auto local = workspace::resolve_local_path(reference);
    if (!local) continue;
    fs::path path(*local);
    if (!is_existing_regular_file(path) || !is_visual_candidate_path(path)) continue;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

// Returns at most one path. The folder's "thumbnail.jpg" is tried only when the record's own
// thumbnail does not resolve, does not exist or is no visual candidate.
std::vector<fs::path> video_visual_paths(const store::YoutubeVideoRecord& video) {
  if (auto local = workspace::resolve_local_path(video.thumbnail_url)) {
    fs::path path(*local);
    if (is_existing_regular_file(path) && is_visual_candidate_path(path)) return {path};
  }
  if (video.folder_path) {
    fs::path thumbnail = fs::path(*video.folder_path) / "thumbnail.jpg";
    if (is_existing_regular_file(thumbnail)) return {thumbnail};
  }
  return {};
}

// Has three outcomes: a row, an empty optional when the path is no regular file, or an error when
// fingerprinting fails. Callers must check the result first and then the optional.
Result<std::optional<CatalogFileRow>> file_row_for_path(const std::string& item_id, const fs::path& path,
                                                        const std::string& role) {
  if (!is_existing_regular_file(path)) return std::optional<CatalogFileRow>();
  auto fingerprint = fingerprint::fingerprint_file(path);
  if (!fingerprint) return fail(fingerprint.error());
  return std::optional<CatalogFileRow>(CatalogFileRow{path.string(), item_id, fingerprint->size_bytes,
                                                      fingerprint->mtime_ms, fingerprint->content_hash, role});
}

Result<std::vector<CatalogFileRow>> build_rows_for_note(const KnowledgeCatalogSummary& summary) {
  return rows_of_folder(summary, {{"meta.json", "meta"},
                                  {"content.md", "content"},
                                  {"content.html", "html"},
                                  {"transcript.txt", "transcript"},
                                  {"subtitle.txt", "subtitle"}});
}

Result<std::vector<CatalogFileRow>> build_rows_for_video(const KnowledgeCatalogSummary& summary) {
  return rows_of_folder(summary, {{"meta.json", "meta"},
                                  {"thumbnail.jpg", "thumb"},
                                  {"subtitle.txt", "subtitle"},
                                  {"subtitle.srt", "subtitle"},
                                  {"subtitle.vtt", "subtitle"}});
}

// On success there is at least one row. A root that is a file gives its own row; a directory gives
// rows for its leading samples, so 9 samples lead to 6 lookups, less those not found.
Result<std::vector<CatalogFileRow>> build_rows_for_doc_source(const KnowledgeCatalogSummary& summary) {
  std::vector<CatalogFileRow> rows;
  if (summary.root_path) {
    const fs::path root(*summary.root_path);
    std::error_code error;
    const auto status = fs::status(root, error);
    std::vector<fs::path> files;
    if (fs::is_regular_file(status)) {
      files.push_back(root);
    } else if (fs::is_directory(status)) {
      const std::size_t count = std::min(summary.sample_files.size(), kSampleFileRows);
      for (std::size_t i = 0; i < count; ++i) files.push_back(root / summary.sample_files[i]);
    }
    for (const auto& file : files) {
      auto row = file_row_for_path(summary.item_id, file, "asset");
      if (!row) return fail(row.error());
      if (*row) rows.push_back(std::move(**row));
    }
  }
  if (!rows.empty()) return rows;
  const std::string root_text = summary.root_path.value_or("");
  rows.push_back(CatalogFileRow{
      summary.root_path.value_or(summary.item_id), summary.item_id, summary.file_count, 0,
      catalog_digest(root_text + ":" + std::to_string(summary.file_count) + ":" + summary.updated_at), "asset"});
  return rows;
}

// Feeds role and content hash of each row into one running hasher per item, in row order; rows of
// different items may be interleaved. Titles, tags and other item fields are not hashed directly.
// An item without rows is hashed from its preview text, which must therefore be set beforehand.
void finalize_item_hash(std::vector<KnowledgeCatalogSummary>& items, const std::vector<CatalogFileRow>& rows) {
  std::map<std::string, SipHasher> by_item;
  for (const auto& row : rows) {
    auto [entry, added] = by_item.try_emplace(row.item_id, SipHasher::sip13());
    entry->second.write(row.role);
    entry->second.write(row.content_hash);
  }
  for (auto& item : items) {
    auto found = by_item.find(item.item_id);
    item.item_hash = found != by_item.end() ? hex16(found->second.finish()) : catalog_digest(item.preview_text);
  }
}

}  // namespace vantor::knowledge_index::indexer
