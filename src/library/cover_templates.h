#pragma once

// The cover template catalogue: saved presets for making covers, kept in
// "cover/templates/catalog.json" of the workspace with their images in
// "cover/templates/assets". Image paths are stored relative to the cover folder and handed
// to the front end as "file://" URLs.
//
// The functions here work on the file and the folder as they find them; callers that read,
// change and write the catalogue back hold the catalogue's lock (cover_template_channels)
// across the whole pass, the pruning included.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/given_value.h"
#include "record_io/record_io.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// One cover template. Read from an object (all keys but the optional ones required) or
// from an array of its sixteen fields in this order.
struct CoverTemplateRecord {
  std::string id;
  std::string name;
  std::optional<std::string> template_image_path;  // relative to the cover folder
  std::string style_hint;
  std::string title_guide;
  std::optional<Json> prompt_switches;  // kept as the front end sent it
  std::string model;
  std::string quality;
  std::int64_t count = 1;
  std::string updated_at;  // epoch milliseconds as decimal text
  std::optional<std::string> prompt;
  std::vector<std::string> reference_image_paths;  // relative to the cover folder
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> size;
  std::optional<std::string> project_id;
  std::optional<std::string> title_prefix;

  bool operator==(const CoverTemplateRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(CoverTemplateRecord);

// What a save names of a template, as the request gave it (texts not yet trimmed):
// missing keys, nulls and blank texts leave the stored value or the default, except for
// the prompt switches, which any value sent replaces.
struct CoverTemplateInput {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> template_image;  // an image source to store
  std::optional<std::vector<std::string>> reference_images;  // image sources; blank ones are skipped
  std::optional<std::int64_t> count;
  std::optional<std::string> style_hint;
  std::optional<std::string> title_guide;
  // Any value, kept as it is; null too, which clears the stored switches.
  record_io::GivenValue prompt_switches;
  std::optional<std::string> model;
  std::optional<std::string> quality;
  std::optional<std::string> updated_at;
  std::optional<std::string> prompt;
  std::optional<std::string> aspect_ratio;
  std::optional<std::string> size;
  std::optional<std::string> project_id;
  std::optional<std::string> title_prefix;
};

// Which local files a call may have copied in as a template image. The user picks any
// file of the machine; the agent and other programs on this machine act on what someone
// else may have written, so only files that lie inside the workspace once every link is
// followed.
enum class TemplateImageReach { any_local_file, workspace_files_only };

// A stored template image: its path relative to the cover folder and its "file://" URL.
struct StoredCoverTemplateImage {
  std::string relative_path;
  std::string preview_url;
};

// "templates" in the cover folder, created with its parents.
Result<std::filesystem::path> cover_templates_root(AppState& state);

// The templates of the catalogue file in file order. A missing or unreadable file is an
// empty catalogue and entries that do not read as templates are dropped; so are stored
// image paths that lead out of the cover folder, which are never listed or copied in.
// Fails only when the templates folder cannot be had.
Result<std::vector<CoverTemplateRecord>> read_cover_template_catalog(AppState& state);

// Replaces the catalogue file with {"templates": [...], "version": 1}, in list order,
// through a temporary sibling so a reader never meets half a file.
Result<void> persist_cover_template_catalog(AppState& state, const std::vector<CoverTemplateRecord>& templates);

// Builds a template from what a save names over the record the caller found (if any):
// the input's non-blank texts win, then the existing values, then the defaults. Images
// the input names (the template image, the reference images) are stored first. Fails
// with "模板名称不能为空" without a name, or with the text of an image that cannot be stored
// (of kind `refused` for a local file the reach does not allow).
Result<CoverTemplateRecord> cover_template_record_from_input(AppState& state, const CoverTemplateInput& input,
                                                             const std::optional<CoverTemplateRecord>& existing,
                                                             TemplateImageReach reach);

// Makes sure the image named by the source (a path, a "file://" URL, a data URL or an
// http(s) URL) lies under the cover folder: a file already there is used in place, a
// local file elsewhere is copied into the templates' "assets" folder under a name made
// from the hint, and anything else is decoded or downloaded there. A local file the reach
// does not allow fails with "只能使用工作区内的文件作为模板图" (kind `refused`) before
// anything is copied.
Result<StoredCoverTemplateImage> persist_cover_template_image_source(AppState& state, std::string_view source,
                                                                     std::string_view name_hint,
                                                                     TemplateImageReach reach);

// The path relative to the cover folder ("/"-separated, normal form) of a file under it;
// none for a path elsewhere. ".." parts are resolved first, so they cannot lead out.
std::optional<std::string> relative_cover_path_from_absolute(const std::filesystem::path& cover_folder,
                                                             std::string_view path);

// Deletes every file under the templates folder, other than files named "catalog.json",
// that none of the templates references. Links are removed as links, never followed.
Result<void> prune_cover_template_assets(AppState& state, const std::vector<CoverTemplateRecord>& templates);

// What the front end is shown of a template: its values with "templateImage" and
// "referenceImages" as "file://" URLs in place of the relative paths.
Json cover_template_public_value(const std::filesystem::path& cover_folder, const CoverTemplateRecord& record);

}  // namespace vantor::library
