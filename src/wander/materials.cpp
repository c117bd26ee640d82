/*
 * Writes the material part of a wander prompt in two forms: a bundle with excerpts read ahead from
 * disk, and a guide that gives a title and path per item. For the bundle, each item's metadata
 * names a root, which must exist inside the workspace and outside the store folder before anything
 * is read from it. A root file is excerpted directly; a folder contributes its meta.json and one
 * body file chosen by the kind of material. Excerpts pass through one normalization that drops
 * blank lines and limits length. A file that cannot be read leaves its section out instead of
 * failing the prompt.
 */
#include "wander/materials.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "workspace/physical_paths.h"
#include "workspace/local_files.h"

namespace fs = std::filesystem;

namespace vantor::wander {

namespace {

// The limits apply to separate excerpts, so they add up: a folder item with everything present can
// bring about 260 + 6 × 420 + 900 + 1200 = 4880 characters, labels not counted.
constexpr std::size_t kContentSummaryChars = 260;
constexpr std::size_t kRootFileExcerptChars = 700;
constexpr std::size_t kMetaSummaryChars = 900;
constexpr std::size_t kBodyExcerptChars = 1200;
constexpr std::size_t kMetaFieldChars = 260;
constexpr std::size_t kMetaStatsChars = 120;
constexpr std::size_t kVisualBlockChars = 420;
constexpr std::size_t kVisualBlocksPerItem = 6;

// Accepts null and non-objects, so lookups can be nested without a test at each level. The result
// points into `value` and lives no longer than it.
const Json* material_member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

const std::string* material_text(const Json* value, std::string_view key) {
  const Json* member = material_member(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// The path with every symbolic link resolved; absent when it does not exist.
std::optional<fs::path> canonical_existing(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// True when `path` exists and, links resolved, is `base` or lies below it.
bool lies_within(const fs::path& path, const fs::path& base) {
  auto resolved = canonical_existing(path);
  auto resolved_base = canonical_existing(base);
  if (!resolved || !resolved_base) return false;
  // Compares whole path components, not characters, so /ws/notes-old does not count as lying in
  // /ws/notes. Both sides are resolved first; otherwise a base reached through a link would not
  // match its own files.
  auto mismatch = std::mismatch(resolved_base->begin(), resolved_base->end(), resolved->begin(), resolved->end());
  return mismatch.first == resolved_base->end();
}

// True when `path`, links followed, lies in the program's own store folder (`hidden`,
// when the workspace holds it): its chats, settings and keys are never the creator's
// material, whatever an item names.
bool in_hidden_folder(const std::optional<fs::path>& hidden, const fs::path& path) {
  return hidden && workspace::in_folder(*hidden, path);
}

// Whether a file named by the material of the folder `root` may be read: inside that
// folder and not in the store folder.
bool readable_in(const fs::path& path, const fs::path& root, const std::optional<fs::path>& hidden) {
  return lies_within(path, root) && !in_hidden_folder(hidden, path);
}

// Follows links and tests only the kind of file. Where the file lies has to be checked separately.
bool is_regular_file_at(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && !error;
}

// The label goes into the prompt text, so a name that is not valid UTF-8 is replaced.
std::string material_file_label(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "file";
  return name;
}

// An unreadable file, invalid UTF-8 and broken JSON all give the same empty result. The value need
// not be an object; the lookup helpers cope with other kinds.
std::optional<Json> read_meta_json(const fs::path& path) {
  auto bytes = workspace::read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Exact names are tried first, in order. The hints are searched for inside lower-cased file names,
// so they must be written in lower case.
struct BodyRoute {
  std::vector<std::string> names;
  std::vector<std::string> hints;
};

const BodyRoute kDocumentRoute{{"content.md", "README.md", "index.md"},
                               {"content", "article", "note", "body", "readme"}};
// The order decides between files that are both present: a folder with transcript.txt and
// content.md gives the transcript here, but content.md on the general route.
const BodyRoute kTranscriptRoute{{"transcript.txt", "subtitle.txt", "content.md"},
                                 {"transcript", "subtitle", "caption", "content", "description"}};
const BodyRoute kGeneralRoute{{"content.md", "content.txt", "note.md"},
                              {"content", "article", "body", "note", "description"}};

// The body file of a folder root, inside that folder only and never in the store folder.
std::optional<fs::path> wander_body_file(const Json& item, const fs::path& root, std::string_view type,
                                         std::string_view source_type, const std::optional<fs::path>& hidden) {
  const Json* meta = material_member(&item, "meta");
  const BodyRoute* route = &kGeneralRoute;
  std::optional<fs::path> named;
  // Tested first, so an item of type "video" whose source is a document is still handled as a
  // document.
  if (source_type == "document") {
    route = &kDocumentRoute;
    if (const std::string* relative = material_text(meta, "relativePath")) {
      named = root / helpers::normalize_relative_path(*relative);
    }
  } else if (type == "video" || source_type == "xhs-video" || source_type == "youtube") {
    route = &kTranscriptRoute;
    fs::path meta_file = root / "meta.json";
    // meta.json may itself be a link leading elsewhere, so it is checked before it is opened.
    if (readable_in(meta_file, root, hidden)) {
      auto meta_json = read_meta_json(meta_file);
      if (const std::string* transcript = meta_json ? material_text(&*meta_json, "transcriptFile") : nullptr) {
        // Joining an absolute path replaces `root` altogether, so the result may lie anywhere
        // until the check below.
        named = root / fs::path(*transcript);
      }
    }
  }
  // A named file that does not exist falls through to the search by route. The list of allowed
  // extensions is applied in that search only, not to a named file.
  if (named && is_regular_file_at(*named)) {
    // A named file that leads out of the item's folder is left out, not replaced.
    if (!readable_in(*named, root, hidden)) return std::nullopt;
    return named;
  }
  auto found = find_first_matching_wander_file(root, route->names, route->hints);
  // Only the first match is considered: if it leads out of the folder, there is no body, and no
  // other file is tried.
  if (found && !readable_in(*found, root, hidden)) return std::nullopt;
  return found;
}

}  // namespace

// Splits at "\n", "\r" or "\r\n", trims each line and drops the empty ones: "  a \r\n\r\n b"
// becomes "a\nb". The length limit is applied last, so removed blanks do not count towards it.
std::string normalize_wander_bundle_text(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    std::string_view line = trim_text(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    if (end == std::string_view::npos) break;
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return truncate_chars(joined, max_chars);
}

// Does not check where the path lies; callers must have done that. The whole file is read and must
// be valid UTF-8, even though only its beginning is kept. An empty excerpt counts as absent, so no
// heading is printed without text under it.
std::optional<std::string> read_wander_text_excerpt(const fs::path& path, std::size_t max_chars) {
  if (!is_regular_file_at(path)) return std::nullopt;
  auto bytes = workspace::read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string excerpt = normalize_wander_bundle_text(*bytes, max_chars);
  if (excerpt.empty()) return std::nullopt;
  return excerpt;
}

// The first string found wins, even an empty one, in the order materialRef.folderPath,
// meta.folderPath, meta.filePath. The result may name a file or a folder and is not checked here.
std::optional<std::string> resolve_wander_item_root(const Json& item) {
  const Json* meta = material_member(&item, "meta");
  if (meta == nullptr || !meta->is_object()) return std::nullopt;
  const Json* ref = material_member(meta, "materialRef");
  if (ref != nullptr && ref->is_object()) {
    if (const std::string* folder = material_text(ref, "folderPath")) return *folder;
  }
  if (const std::string* folder = material_text(meta, "folderPath")) return *folder;
  if (const std::string* file = material_text(meta, "filePath")) return *file;
  return std::nullopt;
}

// Ignores ASCII case, so "notes.TXT" passes. A file named just ".md" has no extension in the
// filesystem library's sense and is refused.
bool has_allowed_wander_text_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return false;
  std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  for (std::string_view allowed : {"md", "txt", "htm", "html", "srt", "vtt", "json", "markdown"}) {
    if (lowered == allowed) return true;
  }
  return false;
}

// Looks at the folder's direct entries only. The hints come into play when none of the exact names
// is present.
std::optional<fs::path> find_first_matching_wander_file(const fs::path& folder, const std::vector<std::string>& names,
                                                        const std::vector<std::string>& hints) {
  for (const std::string& name : names) {
    fs::path candidate = folder / name;
    if (is_regular_file_at(candidate) && has_allowed_wander_text_extension(candidate)) return candidate;
  }
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> kept;
  // The error-code form of the increment avoids an exception. If listing fails partway, the
  // matches collected so far are still used.
  for (auto it = fs::begin(entries); it != fs::end(entries); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (!is_regular_file_at(path) || !has_allowed_wander_text_extension(path)) continue;
    std::string file_name = path.filename().string();
    // A name that is not valid UTF-8 becomes empty text, which contains none of the hints.
    std::string lowered = is_valid_utf8(file_name) ? ascii_lower(file_name) : std::string();
    bool matches = std::any_of(hints.begin(), hints.end(),
                               [&](const std::string& hint) { return lowered.find(hint) != std::string::npos; });
    if (matches) kept.push_back(path);
  }
  if (kept.empty()) return std::nullopt;
  // Directory order is not specified, so the smallest path is taken to get the same file each
  // time.
  return *std::min_element(kept.begin(), kept.end());
}

// Fields are written in a fixed order and the joined text is cut at the end, so the later ones are
// lost first. With the caller's 900, a full-length title, author and content take about 806
// characters and the next field is already cut. The caller checks the path beforehand.
std::optional<std::string> summarize_wander_meta_file(const fs::path& path, std::size_t max_chars) {
  auto meta = read_meta_json(path);
  if (!meta) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string_view key : {"title", "author", "content", "description", "summary", "excerpt", "transcript"}) {
    const std::string* value = material_text(&*meta, key);
    if (value == nullptr || is_blank(*value)) continue;
    lines.push_back(fmt::format("{}: {}", key, normalize_wander_bundle_text(trim_text(*value), kMetaFieldChars)));
  }
  const Json* stats = material_member(&*meta, "stats");
  // Any value other than null is accepted, and it is shown as JSON on a single line.
  if (stats != nullptr && !stats->is_null()) {
    std::string compact = truncate_chars(dump_compact(*stats), kMetaStatsChars);
    std::replace(compact.begin(), compact.end(), '\n', ' ');
    std::replace(compact.begin(), compact.end(), '\r', ' ');
    lines.push_back("stats: " + compact);
  }
  if (lines.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return truncate_chars(joined, max_chars);
}

// Each block becomes a line such as "  [3] scan.png page=2 blockId=b7: text". The heading is added
// only when at least one block has text.
std::optional<std::string> format_wander_visual_blocks_for_prompt(const Json& item) {
  const Json* blocks = material_member(material_member(&item, "meta"), "wanderVisualBlocks");
  if (blocks == nullptr || !blocks->is_array() || blocks->empty()) return std::nullopt;
  std::string lines;
  // The limit counts blocks looked at, not lines written. If the second of eight is empty, the
  // lines are numbered 1, 3, 4, 5 and 6, and the last two blocks are not reached.
  for (std::size_t index = 0; index < blocks->size() && index < kVisualBlocksPerItem; ++index) {
    const Json& block = (*blocks)[index];
    const std::string* raw_text = material_text(&block, "text");
    if (raw_text == nullptr) continue;
    std::string text = normalize_wander_bundle_text(*raw_text, kVisualBlockChars);
    if (text.empty()) continue;
    const std::string* raw_path = material_text(&block, "path");
    std::string label = raw_path != nullptr && !is_blank(*raw_path) ? std::string(trim_text(*raw_path)) : "image";
    std::string page;
    const Json* page_value = material_member(&block, "page");
    // An unsigned value above the signed 64-bit range is left out, since the conversion below
    // could not hold it.
    if (page_value != nullptr && page_value->is_number_integer() &&
        (!page_value->is_number_unsigned() || page_value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
      page = fmt::format(" page={}", page_value->get<std::int64_t>());
    }
    std::string block_id;
    const std::string* raw_id = material_text(&block, "blockId");
    if (raw_id != nullptr && !is_blank(*raw_id)) block_id = fmt::format(" blockId={}", trim_text(*raw_id));
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("  [{}] {}{}{}: {}", index + 1, label, page, block_id, text);
  }
  if (lines.empty()) return std::nullopt;
  return "- 图片文字摘录:\n" + lines;
}

// The heading lines come from the item alone and are written in every case; file content follows
// only when the root passes the checks. A missing or refused root ends the block with a note.
std::string wander_material_block(const Json& item, std::size_t number, const fs::path& workspace_root,
                                  const std::optional<fs::path>& hidden) {
  const Json* meta = material_member(&item, "meta");
  const std::string* title = material_text(&item, "title");
  const std::string* type = material_text(&item, "type");
  const std::string* source_type = material_text(meta, "sourceType");
  // Only a missing type becomes "note"; a blank one stays blank.
  std::string_view trimmed_type = type != nullptr ? trim_text(*type) : std::string_view("note");
  std::string_view trimmed_source = source_type != nullptr ? trim_text(*source_type) : std::string_view();

  std::vector<std::string> lines;
  lines.push_back(fmt::format("素材 {} | 标题: {}", number, title != nullptr ? trim_text(*title) : "Untitled"));
  lines.push_back(fmt::format("- 类型: {}", trimmed_type));
  lines.push_back(fmt::format("- sourceType: {}", trimmed_source));
  if (const std::string* content = material_text(&item, "content")) {
    std::string summary = normalize_wander_bundle_text(*content, kContentSummaryChars);
    if (!summary.empty()) lines.push_back("- 现有摘要: " + summary);
  }
  if (auto visual = format_wander_visual_blocks_for_prompt(item)) lines.push_back(std::move(*visual));

  // Captures the list by reference, so each return below yields exactly the lines gathered up to
  // that point.
  auto join_lines = [&lines] {
    std::string text;
    for (const std::string& line : lines) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    return text;
  };

  auto root_text = resolve_wander_item_root(item);
  if (!root_text) {
    lines.push_back("- 宿主预读: 未定位到素材根路径。");
    return join_lines();
  }
  fs::path root(*root_text);
  std::error_code error;
  // Follows links, and the same status later decides whether the root is handled as a single file
  // or as a folder. An empty workspace root makes the test below treat every item as missing.
  fs::file_status status = fs::status(root, error);
  // Material outside the workspace is reported as missing: the item came from the
  // request, and nothing outside the workspace may reach the model. Nor may the store
  // folder, though a workspace such as the home folder holds it.
  if (error || !fs::exists(status) || workspace_root.empty() || !lies_within(root, workspace_root) ||
      in_hidden_folder(hidden, root)) {
    lines.push_back(fmt::format("- 宿主预读: 素材路径不存在 ({})", *root_text));
    return join_lines();
  }
  // The root was already checked against the workspace and the store folder, so the file can be
  // read directly. Its extension is not tested.
  if (fs::is_regular_file(status)) {
    if (auto excerpt = read_wander_text_excerpt(root, kRootFileExcerptChars)) {
      lines.push_back(fmt::format("- 预读正文({}):\n{}", material_file_label(root), *excerpt));
    }
    return join_lines();
  }
  fs::path meta_file = root / "meta.json";
  // Checked again against the item's own folder: the root check says nothing about where a link
  // inside it leads.
  if (readable_in(meta_file, root, hidden)) {
    if (auto summary = summarize_wander_meta_file(meta_file, kMetaSummaryChars)) {
      lines.push_back("- 预读 meta.json:\n" + *summary);
    }
  }
  // wander_body_file returns only paths that passed readable_in, so the excerpt needs no further
  // check.
  if (auto body = wander_body_file(item, root, trimmed_type, trimmed_source, hidden)) {
    if (auto excerpt = read_wander_text_excerpt(*body, kBodyExcerptChars)) {
      lines.push_back(fmt::format("- 预读正文({}):\n{}", material_file_label(*body), *excerpt));
    }
  }
  return join_lines();
}

// Gives the path as the item states it, without testing that it exists or lies in the workspace;
// only the store folder is held back.
std::string wander_guide_entry(const Json& item, std::size_t number, const std::optional<fs::path>& hidden) {
  const Json* meta = material_member(&item, "meta");
  const Json* ref = material_member(meta, "materialRef");
  const std::string* title = material_text(&item, "title");
  const std::string* source_type = material_text(meta, "sourceType");
  std::string path;
  if (source_type != nullptr && *source_type == "document") {
    const std::string* folder = ref != nullptr && ref->is_object() && !ref->empty() ? material_text(ref, "folderPath") : nullptr;
    if (folder != nullptr) {
      path = *folder;
    } else if (const std::string* file = material_text(meta, "filePath")) {
      path = *file;
    }
  } else {
    const std::string* workspace_path = material_text(ref, "workspacePath");
    // A blank workspacePath falls through to the folder paths. meta.filePath is used for documents
    // only, so another item that has nothing else gets no path.
    if (workspace_path != nullptr && !is_blank(*workspace_path)) {
      path = *workspace_path;
    } else if (const std::string* ref_folder = material_text(ref, "folderPath")) {
      path = *ref_folder;
    } else if (const std::string* folder = material_text(meta, "folderPath")) {
      path = *folder;
    }
  }
  // The model is not pointed at the store folder to read it with its own tools.
  if (!path.empty() && in_hidden_folder(hidden, fs::path(std::string(trim_text(path))))) path.clear();
  // Without a path, the last line ends after its label.
  return fmt::format("素材 {} | 标题: {}\n- 仅在 bundle 不足时再补读\n- workspace 路径: {}", number,
                     title != nullptr ? *title : "Untitled", trim_text(path));
}

// Numbering starts at 1, as in build_wander_materials_guide, so the same list passed to both gives
// an item the same number in each text.
std::string build_wander_material_bundle(const std::vector<Json>& items, const fs::path& workspace_root,
                                         const std::optional<fs::path>& hidden) {
  std::string bundle;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (index > 0) bundle += "\n\n";
    bundle += wander_material_block(items[index], index + 1, workspace_root, hidden);
  }
  return bundle;
}

// An empty list gives an empty text, without a heading.
std::string build_wander_materials_guide(const std::vector<Json>& items, const std::optional<fs::path>& hidden) {
  std::string guide;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (index > 0) guide += "\n\n";
    guide += wander_guide_entry(items[index], index + 1, hidden);
  }
  return guide;
}

}  // namespace vantor::wander
