/*
 * Turns cover template saves into catalogue records backed by image files under the cover folder,
 * and reads, writes and prunes that catalogue. A save usually runs as one pass: the catalogue is
 * read, a record is built from the input and the record being replaced, the list is written back,
 * and files no record refers to are removed. Building a record stores its images first, so the
 * record only receives paths relative to the cover folder. Those paths come from one mapping,
 * which reading, storing and pruning share, so a stored path and a file found on disk can be
 * compared as text. No state is held in memory between calls; the files are the only shared state,
 * which is why the pass needs the caller's lock.
 */
#include "library/cover_templates.h"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "http_utils/image_sources.h"
#include "base/clock.h"
#include "base/io_error.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "knowledge/meta_file_lock.h"
#include "migration/legacy_import.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/local_paths.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor {

// The order of the fields matters as well as their keys, because a record may also be read from an
// array by position. Inserting or moving a field here would shift the later values of such an
// array into the wrong members. A key marked required makes an entry without it unreadable, and
// the catalogue reader then skips that entry.
VANTOR_RECORD(library::CoverTemplateRecord, "CoverTemplateRecord",
    required("id", &R::id), required("name", &R::name),
    optional("templateImagePath", &R::template_image_path), required("styleHint", &R::style_hint),
    required("titleGuide", &R::title_guide), optional("promptSwitches", &R::prompt_switches),
    required("model", &R::model), required("quality", &R::quality), required("count", &R::count),
    required("updatedAt", &R::updated_at), optional("prompt", &R::prompt),
    required("referenceImagePaths", &R::reference_image_paths), optional("aspectRatio", &R::aspect_ratio),
    optional("size", &R::size), optional("projectId", &R::project_id),
    optional("titlePrefix", &R::title_prefix));

namespace library {

VANTOR_DEFINE_RECORD_IO(CoverTemplateRecord)

namespace fs = std::filesystem;

namespace {

// Used for reading and writing the catalogue and also by the pruning walk, which spares files of
// this name. Were the names to differ, pruning would delete the catalogue itself, since no
// template refers to it.
constexpr std::string_view kTemplateCatalogFileName = "catalog.json";
constexpr std::string_view kTemplateNameRequired = "模板名称不能为空";
constexpr std::string_view kTemplateImageMissing = "缺少模板图";
constexpr std::string_view kTemplateImagePathInvalid = "模板图路径无效";
constexpr std::string_view kTemplateImageOutsideWorkspace = "只能使用工作区内的文件作为模板图";

std::string fresh_template_stem() { return "template-" + std::to_string(unique_ms()); }

// The copy's extension: the source's, without dots, ASCII letters lower-cased; "png"
// when there is none to keep.
std::string copied_image_extension(const fs::path& source) {
  const std::string extension = source.extension().string();
  // The extension becomes part of a path that is kept as JSON text, so bytes that are not UTF-8
  // cannot be carried over.
  if (!is_valid_utf8(extension)) return "png";
  // ".JPG" becomes "jpg"; a name ending in a lone dot has the extension "." and falls back to
  // "png".
  std::string_view bare = trim_text(extension);
  while (!bare.empty() && bare.front() == '.') bare.remove_prefix(1);
  std::string lower = ascii_lower(bare);
  return lower.empty() ? "png" : lower;
}

bool is_stem_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The copy's stem from the name hint: its last path segment's stem with every character
// other than ASCII letters, digits, "-" and "_" turned into "-" and the "-" at both ends
// trimmed; a fresh "template-<ms>" when nothing usable is left.
std::string copied_image_stem(std::string_view name_hint) {
  const std::string hint(trim_text(name_hint));
  // Without a hint the name still has to be usable, so it is built from the clock alone.
  if (hint.empty()) return fresh_template_stem();
  std::string segment = fs::path(hint).filename().string();
  // A hint ending in a separator has an empty last segment; the whole hint then goes on to the
  // normalizing step below.
  if (segment.empty() || !is_valid_utf8(segment)) segment = hint;
  // Taking the stem drops what follows the last dot, so a hint "summer.v2" gives "summer".
  std::string stem = fs::path(helpers::normalize_relative_path(segment)).stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "template";
  std::string safe;
  for (const char byte : stem) {
    const auto c = static_cast<unsigned char>(byte);
    // Skipping the continuation bytes gives one "-" per character rather than one per byte. The
    // hint "封面 1" becomes "---1" here and "1" after the trimming below.
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    safe.push_back(is_stem_char(c) ? byte : '-');
  }
  const std::size_t first = safe.find_first_not_of('-');
  // Reached when no character survived, as with the name "封面", which turns into "--".
  if (first == std::string::npos) return fresh_template_stem();
  return safe.substr(first, safe.find_last_not_of('-') - first + 1);
}

Result<fs::path> template_assets_root(const fs::path& templates) {
  const fs::path assets = templates / "assets";
  std::error_code error;
  // Succeeds without an error when the folder already exists, so the error code is tested and not
  // the returned flag, which is false in that case.
  fs::create_directories(assets, error);
  if (error) return fail(os_error(error));
  return assets;
}

StoredCoverTemplateImage stored_template_image(const fs::path& cover, std::string relative) {
  // The URL has to be built before the relative path is moved into the result.
  std::string url = helpers::file_url_for_path(cover / relative);
  return StoredCoverTemplateImage{std::move(relative), std::move(url)};
}

// The input's non-blank text, else the value of the record found, else the fallback.
std::string template_text_or(const std::optional<std::string>& given, const std::string* existing,
                             std::string_view fallback) {
  // A blank text counts as not given, so a save cannot empty a stored text. An existing value wins
  // over the fallback even when it is itself empty; the fallback serves new templates only.
  if (auto text = normalize_optional_string(given)) return std::move(*text);
  if (existing) return *existing;
  return std::string(fallback);
}

std::optional<std::string> template_optional_text(const std::optional<std::string>& given,
                                                  const std::optional<std::string>& existing) {
  // Same precedence without a fallback: sending a blank or null leaves the stored value, and a new
  // template simply has none.
  if (auto text = normalize_optional_string(given)) return text;
  return existing;
}

// Whether a stored image path stays inside the cover folder once ".." parts are applied.
// A hand-edited or foreign catalogue may name any file; such a path is neither handed to
// the page as a file URL nor copied in by a later save of the same template.
bool stored_path_stays_in_cover(const fs::path& cover, const std::string& stored) {
  return relative_cover_path_from_absolute(cover, (cover / stored).lexically_normal().string()).has_value();
}

// Only the offending paths go; the template itself stays, without its template image or with a
// shorter list of references.
void drop_paths_leaving_cover(const fs::path& cover, CoverTemplateRecord& record) {
  if (record.template_image_path && !stored_path_stays_in_cover(cover, *record.template_image_path)) {
    record.template_image_path.reset();
  }
  std::erase_if(record.reference_image_paths,
                [&](const std::string& stored) { return !stored_path_stays_in_cover(cover, stored); });
}

// The file itself, links followed, when it lies inside the real workspace folder.
Result<fs::path> workspace_template_source(AppState& state, const fs::path& source) {
  Result<fs::path> root = workspace::workspace_root(state);
  if (!root) return fail(ErrorKind::refused, std::string(kTemplateImageOutsideWorkspace));
  // Both sides are resolved because the workspace may itself be reached through a link; comparing
  // a real path with an unresolved root would then refuse files that do lie inside. A link in the
  // workspace that points to a file elsewhere resolves to that file and is refused. A path that
  // cannot be resolved is refused too.
  const std::optional<fs::path> real_root = workspace::resolve_path_physically(*root);
  const std::optional<fs::path> real = workspace::resolve_path_physically(source);
  if (!real_root || !real || !workspace::path_is_within(*real, *real_root)) {
    return fail(ErrorKind::refused, std::string(kTemplateImageOutsideWorkspace));
  }
  // The resolved path is returned so that the caller copies exactly what was checked.
  return *real;
}

// Works depth first and stops at the first error, so files removed before a failure stay removed.
// Folders are walked but never deleted, even when they end up empty. The referenced set must hold
// paths relative to the cover folder, not to the folder being walked, because the same set is
// handed down through the recursion.
Result<void> prune_template_folder(const fs::path& cover, const fs::path& folder, const std::set<std::string>& referenced) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    // Links are judged by themselves (kept, or removed as links) and never followed, so
    // the walk cannot reach files outside the templates folder.
    const fs::file_type type = entry.symlink_status(error).type();
    if (error) break;
    if (type == fs::file_type::directory) {
      if (auto pruned = prune_template_folder(cover, entry.path(), referenced); !pruned) return pruned;
      continue;
    }
    if (entry.path().filename() == kTemplateCatalogFileName) continue;
    const std::optional<std::string> relative = relative_cover_path_from_absolute(cover, entry.path().string());
    // A file whose place under the cover folder cannot be worked out is kept, since it cannot be
    // compared with the references.
    if (!relative || referenced.contains(*relative)) continue;
    // An error here leaves the loop and is reported below, together with the errors of the walk
    // itself.
    if (fs::remove(entry.path(), error); error) break;
  }
  if (error) return fail(os_error(error));
  return {};
}

}  // namespace

Result<fs::path> cover_templates_root(AppState& state) {
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  const fs::path templates = *cover / "templates";
  std::error_code error;
  fs::create_directories(templates, error);
  if (error) return fail(os_error(error));
  return templates;
}

Result<std::vector<CoverTemplateRecord>> read_cover_template_catalog(AppState& state) {
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  Result<fs::path> templates = cover_templates_root(state);
  if (!templates) return fail(templates.error());
  Json document = helpers::read_json_value_or(*templates / kTemplateCatalogFileName, Json{{"templates", Json::array()}});
  std::vector<CoverTemplateRecord> records;
  // Valid JSON of another shape, such as a bare list, counts as an empty catalogue just like a
  // missing file.
  if (!document.is_object()) return records;
  auto list = document.find("templates");
  if (list == document.end() || !list->is_array()) return records;
  for (Json& element : *list) {
    // Arrays pass as well as objects because a record can be read by position.
    if (!element.is_object() && !element.is_array()) continue;
    Result<CoverTemplateRecord> record = record_io::from_value<CoverTemplateRecord>(std::move(element));
    // One unreadable entry does not hide the others. It is absent from the result, so a caller
    // that writes the list back also removes it from the file.
    if (!record) continue;
    drop_paths_leaving_cover(*cover, *record);
    records.push_back(std::move(*record));
  }
  return records;
}

// Writes the list as the complete new content: a template left out of it is gone from the
// catalogue. Image files are not touched here; the pruning does that separately and should follow
// a successful write, so that the file on disk never refers to images already deleted.
Result<void> persist_cover_template_catalog(AppState& state, const std::vector<CoverTemplateRecord>& templates) {
  Result<fs::path> folder = cover_templates_root(state);
  if (!folder) return fail(folder.error());
  Json list = Json::array();
  for (const CoverTemplateRecord& record : templates) list.push_back(write_record_value(record));
  return knowledge::write_json_file_atomically(*folder / kTemplateCatalogFileName,
                                               Json{{"templates", std::move(list)}, {"version", 1}});
}

std::optional<std::string> relative_cover_path_from_absolute(const fs::path& cover_folder, std::string_view path) {
  // Normalizing before the comparison is what makes the prefix test hold: with the cover folder
  // "/w/cover", the path "/w/cover/../x.png" becomes "/w/x.png" and fails at the second part.
  const fs::path repaired =
      migration::normalize_legacy_workspace_path(fs::path(std::string(path))).lexically_normal();
  auto part = repaired.begin();
  for (const fs::path& base_part : cover_folder.lexically_normal()) {
    if (base_part.empty()) continue;  // the trailing separator of "cover/"
    // Whole parts are compared rather than text, so "/w/cover2/a.png" does not pass as lying in
    // "/w/cover", while "/w/cover/templates/a.png" leaves "templates/a.png".
    if (part == repaired.end() || *part != base_part) return std::nullopt;
    ++part;
  }
  std::string rest;
  for (; part != repaired.end(); ++part) {
    if (!rest.empty()) rest.push_back('/');
    rest += part->string();
  }
  std::string relative = helpers::normalize_relative_path(utf8_lossy(rest));
  if (relative.empty()) return std::nullopt;  // the cover folder itself
  return relative;
}

Result<StoredCoverTemplateImage> persist_cover_template_image_source(AppState& state, std::string_view source,
                                                                     std::string_view name_hint,
                                                                     TemplateImageReach reach) {
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  Result<fs::path> templates = cover_templates_root(state);
  if (!templates) return fail(templates.error());
  Result<fs::path> assets = template_assets_root(*templates);
  if (!assets) return fail(assets.error());

  const std::string trimmed(trim_text(source));
  if (trimmed.empty()) return fail(std::string(kTemplateImageMissing));

  // A source that is not a local path, or names no existing file, goes on to the general image
  // handling further down.
  if (std::optional<std::string> local = workspace::resolve_local_path(trimmed)) {
    std::error_code error;
    if (fs::exists(fs::path(*local), error)) {
      const fs::path repaired = migration::normalize_legacy_workspace_path(fs::path(*local));
      // The file copied below is the one checked, not whatever a link on the way points
      // at by the time it is copied.
      fs::path copied_from = repaired;
      // This check comes before the test for files already in the cover folder, so a link inside
      // that folder which leads out of the workspace is refused as well instead of being used in
      // place.
      if (reach == TemplateImageReach::workspace_files_only) {
        Result<fs::path> inside = workspace_template_source(state, repaired);
        if (!inside) return fail(std::move(inside.error()));
        copied_from = std::move(*inside);
      }
      // Nothing is copied for a file already under the cover folder, so several templates may
      // refer to the same file. It survives pruning as long as one of them still does.
      if (auto relative = relative_cover_path_from_absolute(*cover, repaired.string())) {
        return stored_template_image(*cover, std::move(*relative));
      }
      // With the name "Summer sale" and the source "/p/A.JPG" the copy is called
      // "Summer-sale-<ms>.jpg". The extension comes from the path as it was named, not from the
      // file a link leads to.
      const fs::path copy =
          *assets / (copied_image_stem(name_hint) + "-" + std::to_string(unique_ms()) + "." +
                     copied_image_extension(repaired));
      // Never over an existing file: names are unique per process, and a clash with a
      // file of another process fails instead of replacing it.
      fs::copy_file(copied_from, copy, fs::copy_options::none, error);
      if (error) return fail(os_error(error));
      // The copy goes through the same mapping as any other path, so the stored text matches what
      // the pruning walk computes for the file.
      auto relative = relative_cover_path_from_absolute(*cover, copy.string());
      if (!relative) return fail(std::string(kTemplateImagePathInvalid));
      return stored_template_image(*cover, std::move(*relative));
    }
  }

  http_utils::ImageSourceLimits limits;
  limits.workspace_root = cover->parent_path();
  Result<std::string> materialized = http_utils::materialize_image_source(trimmed, *assets, limits);
  if (!materialized) return fail(materialized.error());
  const fs::path repaired = migration::normalize_legacy_workspace_path(fs::path(*materialized));
  auto relative = relative_cover_path_from_absolute(*cover, repaired.string());
  if (!relative) return fail(std::string(kTemplateImagePathInvalid));
  return stored_template_image(*cover, std::move(*relative));
}

// Images are stored while the record is being built, so a failure on a later image leaves the
// earlier ones on disk, unreferenced until a pruning pass removes them. The catalogue file is not
// written here; the caller places the returned record in its list and persists it.
Result<CoverTemplateRecord> cover_template_record_from_input(AppState& state, const CoverTemplateInput& input,
                                                             const std::optional<CoverTemplateRecord>& existing,
                                                             TemplateImageReach reach) {
  CoverTemplateRecord record;
  // An id in the input wins even over that of the existing record; a new one is made only when
  // neither is present.
  if (auto id = normalize_optional_string(input.id)) {
    record.id = std::move(*id);
  } else {
    record.id = existing ? existing->id : make_id("cover-template");
  }

  std::optional<std::string> name = normalize_optional_string(input.name);
  // The name is not taken from the existing record, so an update has to send it again. Checking it
  // before the images means a nameless save stores no files, and the name is needed below as the
  // hint for theirs.
  if (!name) return fail(std::string(kTemplateNameRequired));
  record.name = std::move(*name);

  if (auto source = normalize_optional_string(input.template_image)) {
    Result<StoredCoverTemplateImage> stored = persist_cover_template_image_source(state, *source, record.name, reach);
    if (!stored) return fail(stored.error());
    record.template_image_path = std::move(stored->relative_path);
  } else if (existing) {
    record.template_image_path = existing->template_image_path;
  }

  // A list that is present replaces the stored one as a whole, so an empty list, or one with only
  // blank texts, removes all references. Only an absent list keeps them.
  if (input.reference_images) {
    for (const std::string& element : *input.reference_images) {
      std::optional<std::string> source = normalize_optional_string(element);
      if (!source) continue;
      Result<StoredCoverTemplateImage> stored = persist_cover_template_image_source(state, *source, record.name, reach);
      if (!stored) return fail(stored.error());
      record.reference_image_paths.push_back(std::move(stored->relative_path));
    }
  } else if (existing) {
    record.reference_image_paths = existing->reference_image_paths;
  }

  std::int64_t count = input.count.value_or(existing ? existing->count : 1);
  // Applied to stored values as well as sent ones: 0 becomes 1, 9 becomes 4, and a count of 7 from
  // an edited catalogue is brought down to 4 on the next save.
  record.count = std::clamp<std::int64_t>(count, 1, 4);

  const CoverTemplateRecord* old = existing ? &*existing : nullptr;
  record.style_hint = template_text_or(input.style_hint, old ? &old->style_hint : nullptr, "");
  record.title_guide = template_text_or(input.title_guide, old ? &old->title_guide : nullptr, "");
  // Three cases need telling apart: a value replaces the switches, a null sent on purpose clears
  // them, and an absent key keeps them. Testing the value for null alone would make every save
  // that omits the key clear them.
  if (input.prompt_switches.given) {
    const Json& switches = input.prompt_switches.value;
    record.prompt_switches = switches.is_null() ? std::nullopt : std::optional<Json>(switches);
  } else if (existing) {
    record.prompt_switches = existing->prompt_switches;
  }
  record.model = template_text_or(input.model, old ? &old->model : nullptr, "gpt-image-1");
  record.quality = template_text_or(input.quality, old ? &old->quality : nullptr, "standard");
  // An update that sends no time keeps the template's place in the order.
  record.updated_at = old ? template_text_or(input.updated_at, &old->updated_at, "")
                          : template_text_or(input.updated_at, nullptr, now_iso());

  // An empty record stands in when there is none to update, so the optional texts below need no
  // case of their own for new templates.
  const CoverTemplateRecord none;
  const CoverTemplateRecord& kept = old ? *old : none;
  record.prompt = template_optional_text(input.prompt, kept.prompt);
  record.aspect_ratio = template_optional_text(input.aspect_ratio, kept.aspect_ratio);
  record.size = template_optional_text(input.size, kept.size);
  record.project_id = template_optional_text(input.project_id, kept.project_id);
  record.title_prefix = template_optional_text(input.title_prefix, kept.title_prefix);
  return record;
}

// The list must be the whole catalogue, not just the templates that changed: an image used only by
// a template missing from the list is deleted.
Result<void> prune_cover_template_assets(AppState& state, const std::vector<CoverTemplateRecord>& templates) {
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  Result<fs::path> folder = cover_templates_root(state);
  if (!folder) return fail(folder.error());
  std::set<std::string> referenced;
  for (const CoverTemplateRecord& record : templates) {
    // Normalized in the same way as the paths built during the walk; a stored path spelled
    // differently would otherwise fail to match and its image would be removed.
    if (record.template_image_path) referenced.insert(helpers::normalize_relative_path(*record.template_image_path));
    for (const std::string& path : record.reference_image_paths) {
      referenced.insert(helpers::normalize_relative_path(path));
    }
  }
  std::error_code error;
  if (!fs::exists(*folder, error)) return {};
  return prune_template_folder(*cover, *folder, referenced);
}

// The folder must be the one the stored paths are relative to, as they are joined to it without
// further checks; reading the catalogue has already dropped paths that leave it.
Json cover_template_public_value(const fs::path& cover_folder, const CoverTemplateRecord& record) {
  Json references = Json::array();
  for (const std::string& path : record.reference_image_paths) {
    references.push_back(helpers::file_url_for_path(cover_folder / path));
  }
  // An absent optional value is sent as null rather than left out, so the keys are the same for
  // every template.
  const auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  return Json{
      {"aspectRatio", text(record.aspect_ratio)},
      {"count", record.count},
      {"id", record.id},
      {"model", record.model},
      {"name", record.name},
      {"projectId", text(record.project_id)},
      {"prompt", text(record.prompt)},
      {"promptSwitches", record.prompt_switches ? *record.prompt_switches : Json(nullptr)},
      {"quality", record.quality},
      {"referenceImages", std::move(references)},
      {"size", text(record.size)},
      {"styleHint", record.style_hint},
      {"templateImage", record.template_image_path
                            ? Json(helpers::file_url_for_path(cover_folder / *record.template_image_path))
                            : Json(nullptr)},
      {"titleGuide", record.title_guide},
      {"titlePrefix", text(record.title_prefix)},
      {"updatedAt", record.updated_at},
  };
}

}  // namespace library
}  // namespace vantor
