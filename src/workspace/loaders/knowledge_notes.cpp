#include "workspace/loaders/knowledge_notes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "migration/legacy_import.h"
#include "workspace/app_shared.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace::loaders {

namespace fs = std::filesystem;

std::optional<std::string_view> platform_folder_of_redbook_kind(std::string_view kind) {
  if (kind == "wechat-article") return "wechat";
  if (kind == "zhihu-article" || kind == "zhihu-answer") return "zhihu";
  return std::nullopt;
}

namespace {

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

bool exists_quietly(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  return !error && fs::exists(status);
}

// The note folder's direct entries, read in one listing: a scan over thousands of notes
// probes the fixed file names and every candidate of its media values for each note,
// and most of those are not there.
struct NoteFolderEntries {
  enum class Kind { file, folder, other };
  struct Entry {
    std::string name;
    Kind kind;
  };
  std::string prefix;  // the folder's path with a trailing separator
  std::vector<Entry> entries;
  bool complete = true;  // false when the listing broke off: then every answer is asked

  const Entry* find(std::string_view name) const {
    auto found = std::ranges::find(entries, name, &Entry::name);
    return found == entries.end() ? nullptr : &*found;
  }
  bool holds_file(std::string_view name) const {
    if (!complete) return is_file_quietly(fs::path(prefix + std::string(name)));
    const Entry* entry = find(name);
    return entry != nullptr && entry->kind == Kind::file;
  }
  bool may_have_images() const { return !complete || find("images") != nullptr; }

  // Whether something exists at `path`. A path inside the folder whose first step is no
  // entry of it cannot exist, and a listed file or folder does; anything else (other
  // places, deeper paths, dangling links and other kinds, "." and ".." steps) is asked
  // of the file system.
  bool exists(const fs::path& path) const {
    const std::string& text = path.native();
    if (!complete || !text.starts_with(prefix)) return exists_quietly(path);
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    const std::size_t slash = rest.find(fs::path::preferred_separator);
    const std::string_view first = rest.substr(0, slash);
    if (first.empty() || first == "." || first == "..") return exists_quietly(path);
    const Entry* entry = find(first);
    if (entry == nullptr) return false;
    if (slash == std::string_view::npos && entry->kind != Kind::other) return true;
    return exists_quietly(path);
  }
};

// The whole text of a file of an open folder; none when it cannot be opened or read.
std::optional<std::string> read_file_in(int folder_fd, const char* name) {
  const int fd = ::openat(folder_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// One listing with the kinds the directory itself reports; an entry of unknown kind or a
// link is looked up (following the link) like the standard listing would. With `meta`,
// also reads the folder's "meta.json" as `read_json_file` would, through the open folder.
NoteFolderEntries note_folder_entries(const fs::path& folder, std::optional<Json>* meta = nullptr) {
  NoteFolderEntries listing;
  listing.prefix = folder.native();
  listing.prefix.push_back(fs::path::preferred_separator);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    listing.complete = false;
    if (meta != nullptr) *meta = read_json_file(folder / "meta.json");
    return listing;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    NoteFolderEntries::Kind kind = NoteFolderEntries::Kind::other;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat status {};
      type = ::fstatat(::dirfd(dir), entry->d_name, &status, 0) != 0 ? DT_UNKNOWN
             : S_ISREG(status.st_mode)                                 ? DT_REG
             : S_ISDIR(status.st_mode)                                 ? DT_DIR
                                                                       : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      kind = NoteFolderEntries::Kind::file;
    } else if (type == DT_DIR) {
      kind = NoteFolderEntries::Kind::folder;
    }
    listing.entries.push_back({std::string(name), kind});
    errno = 0;
  }
  listing.complete = errno == 0;
  if (meta != nullptr) {
    if (!listing.complete) {
      *meta = read_json_file(folder / "meta.json");
    } else if (listing.find("meta.json") != nullptr) {
      const std::optional<std::string> text = read_file_in(::dirfd(dir), "meta.json");
      *meta = text ? json_from_file_text(*text) : std::nullopt;
    }
  }
  ::closedir(dir);
  return listing;
}

std::optional<std::string> note_video(const fs::path& folder, const NoteFolderEntries& entries,
                                      const migration::PathExistsProbe& exists, const Json& meta) {
  for (std::string_view key : {"video", "videoFile", "video_file", "videoPath", "video_path", "videoLocalPath",
                               "video_local_path"}) {
    auto found = meta.find(key);
    if (found == meta.end()) continue;
    if (auto url = optional_note_asset_url(folder, *found, exists)) return url;
  }
  // Only a folder under the current workspace folder can have a previous-generation twin.
  const bool may_have_twin = folder.native().find("/.vantor") != std::string::npos;
  for (std::string_view name : {"video.mp4", "video.mov", "video.m4v", "video.webm", "video.mkv", "video.avi"}) {
    if (entries.holds_file(name)) return helpers::file_url_for_path(folder / name);
    if (!may_have_twin) continue;
    // The repair answers another path only when a previous-generation twin exists.
    const fs::path path = folder / name;
    const fs::path repaired = migration::normalize_legacy_workspace_path(path, exists);
    if (repaired != path) return helpers::file_url_for_path(repaired);
  }
  return std::nullopt;
}

std::optional<std::string> note_transcript(const fs::path& folder, const migration::PathExistsProbe& exists,
                                           const Json& meta) {
  if (auto stored = plain_text(meta, "transcript")) {
    const std::string_view trimmed = trim_text(*stored);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  auto name = meta_string(meta, {"transcriptFile", "transcript_file"});
  if (!name) return std::nullopt;
  auto file = file_inside_folder(folder, *name);
  if (!file) return std::nullopt;
  std::string text = workspace::read_text_file_or_empty(migration::normalize_legacy_workspace_path(*file, exists));
  if (trim_text(text).empty()) return std::nullopt;
  return text;
}

// A note folder as listed, with its meta document.
struct ListedNote {
  NoteFolderEntries entries;
  Json meta;
};

// Notes of other platforms captured into the Xiaohongshu folder move to their own.
// Gives what it listed and read of the notes that stay, by the folder path as listed, so
// the scan need not do it again.
std::unordered_map<std::string, ListedNote> relocate_misfiled_notes(const fs::path& knowledge_folder) {
  std::unordered_map<std::string, ListedNote> staying;
  std::error_code error;
  const fs::path redbook = knowledge_folder / "redbook";
  std::vector<std::pair<fs::path, std::string_view>> moves;
  for (fs::directory_iterator it(redbook, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    std::optional<Json> meta;
    NoteFolderEntries entries = note_folder_entries(it->path(), &meta);
    if (!meta) continue;
    const std::optional<std::string> kind = meta_string(*meta, {"captureKind", "capture_kind", "type"});
    if (auto root = kind ? platform_folder_of_redbook_kind(*kind) : std::nullopt) {
      moves.emplace_back(it->path(), *root);
    } else {
      staying.emplace(it->path().native(), ListedNote{std::move(entries), std::move(*meta)});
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

// Fills a fresh record, so a scan can build each note where it is kept.
void fill_note_from_meta(store::KnowledgeNoteRecord& note, const fs::path& folder, const NoteFolderEntries& entries,
                         const Json& document) {
  static const Json kEmptyObject = Json::object();
  const Json& meta = document.is_object() ? document : kEmptyObject;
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
    note.content = workspace::read_text_file_or_empty(folder / "content.md");
  }
  note.excerpt = plain_text(meta, "excerpt");
  note.site_name = first_present_text(meta, {"siteName", "site_name"});
  note.capture_kind = first_present_text(meta, {"captureKind", "capture_kind"});
  if (auto metadata = meta.find("metadata"); metadata != meta.end()) note.metadata = *metadata;
  const migration::PathExistsProbe exists = [&entries](const fs::path& path) { return entries.exists(path); };
  if (entries.holds_file("content.html")) {
    const fs::path html = folder / "content.html";
    note.html_file = utf8_lossy(html.string());
    note.html_file_url = helpers::file_url_for_path(html);
  }
  if (auto images = meta.find("images"); images != meta.end() && images->is_array()) {
    for (const Json& image : *images) {
      if (auto url = optional_note_asset_url(folder, image, exists)) note.images.push_back(std::move(*url));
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
  if (auto cover = meta.find("cover"); cover != meta.end()) note.cover = optional_note_asset_url(folder, *cover, exists);
  if (!note.cover) {
    if (entries.may_have_images() && is_file_quietly(folder / "images" / "cover.jpg")) {
      note.cover = helpers::file_url_for_path(folder / "images" / "cover.jpg");
    } else if (!note.images.empty()) {
      note.cover = note.images.front();
    }
  }
  note.video_url = meta_string(meta, {"videoUrl", "video_url", "sourceVideoUrl", "source_video_url"});
  note.video = note_video(folder, entries, exists, meta);
  if (!note.video) note.video = note.video_url;
  note.transcript = note_transcript(folder, exists, meta);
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
}

}  // namespace

std::optional<store::KnowledgeNoteRecord> load_knowledge_note_folder(const fs::path& folder) {
  std::optional<Json> meta;
  const NoteFolderEntries entries = note_folder_entries(folder, &meta);
  if (!meta) return std::nullopt;
  store::KnowledgeNoteRecord note;
  fill_note_from_meta(note, folder, entries, *meta);
  return note;
}

std::vector<store::KnowledgeNoteRecord> load_knowledge_notes_from_fs(const fs::path& knowledge_folder) {
  const std::unordered_map<std::string, ListedNote> already_read = relocate_misfiled_notes(knowledge_folder);
  std::vector<fs::path> folders;
  for (std::string_view root : kKnowledgeNoteRoots) {
    std::error_code error;
    for (fs::directory_iterator it(knowledge_folder / root, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind_error;
      if (it->is_directory(kind_error)) folders.push_back(it->path());
    }
  }
  std::vector<store::KnowledgeNoteRecord> notes;
  notes.reserve(folders.size());
  for (const fs::path& folder : folders) {
    if (auto found = already_read.find(folder.native()); found != already_read.end()) {
      fill_note_from_meta(notes.emplace_back(), folder, found->second.entries, found->second.meta);
      continue;
    }
    std::optional<Json> meta;
    const NoteFolderEntries entries = note_folder_entries(folder, &meta);
    if (meta) fill_note_from_meta(notes.emplace_back(), folder, entries, *meta);
  }
  // Sorted through their positions, then put in place cycle by cycle, so each record
  // moves about once.
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&notes](std::size_t a, std::size_t b) {
    return notes[a].created_at > notes[b].created_at;
  });
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    store::KnowledgeNoteRecord held = std::move(notes[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      notes[at] = std::move(notes[from]);
      order[at] = at;
      at = from;
    }
    notes[at] = std::move(held);
    order[at] = at;
  }
  return notes;
}

}  // namespace vantor::workspace::loaders
