/*
 * Gathers everything a package folder holds into one JSON state: theme, pages and masters,
 * timeline, scene, editor project, manifest and asset lists. The public call reads the manifest
 * and the small side files, then fills the state in two sections, first the rich post and then the
 * media, which depend on the package kind. Callers that have just written pages or a manifest can
 * pass them in, and these are used instead of being read back. Page entries are built by one
 * function for both sources, so a page read from the plan and one just written have the same
 * shape. Missing files mostly become null or empty defaults; only an editor project that cannot be
 * provided for an audio package makes the whole call fail.
 */
#include "manuscript_package/package_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/theme/theme_store.h"
#include "manuscript_package/timeline.h"
#include "manuscript_package/video_project.h"
#include "workspace/json_util.h"
#include "workspace/local_files.h"

namespace vantor::manuscript_package {

namespace fs = std::filesystem;
using json_values::copy_member_or;
using json_values::text_member;

namespace {

constexpr std::string_view kMasterSuffix = ".master.html";

// File names may hold any bytes while JSON text has to be UTF-8, so the conversion is lossy. The
// result is for showing; the file itself is reached through the fs::path.
std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// Examines the entry itself, so a dangling symbolic link exists here although modified_at, which
// follows links, gives null for it.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

Json path_text_if_exists(const fs::path& path) { return path_exists(path) ? Json(path_text(path)) : Json(nullptr); }

Json modified_at(const fs::path& path) {
  auto millis = file_modified_at_ms(path);
  return millis ? Json(*millis) : Json(nullptr);
}

Json empty_scene_ui() {
  return Json{{"focusedGroupId", nullptr}, {"itemGroups", Json::object()}, {"itemLocks", Json::object()}};
}

Json empty_timeline_summary() {
  return Json{{"clipCount", 0},  {"clips", Json::array()},      {"sourceRefs", Json::array()},
              {"trackCount", 0}, {"trackNames", Json::array()}, {"trackUi", Json::object()}};
}

// "packageKind" (or "kind" when there is no "packageKind" key) as stored text, trimmed
// and lower-cased; otherwise what the manifest file gives; otherwise an article.
std::string package_kind(const Json& manifest, const fs::path& package_path) {
  // The presence of the key decides, not its type: a "packageKind" holding a number or null still
  // hides "kind", and the look-up goes on to the manifest file. A text such as " Video " gives
  // "video".
  const char* key = manifest.is_object() && manifest.contains("packageKind") ? "packageKind" : "kind";
  if (auto text = text_member(manifest, key)) return ascii_lower(trim_text(*text));
  return helpers::get_package_kind_from_manifest(package_path).value_or("article");
}

// The draft type shown when the manifest stores none. For the four kinds it matches what creation
// writes; any other kind gives "unknown".
std::string draft_type_for(std::string_view kind) {
  if (kind == "post") return "richpost";
  if (kind == "article") return "longform";
  if (kind == "video" || kind == "audio") return std::string(kind);
  return "unknown";
}

// A page id names a file inside the package's pages folder; one that could reach
// outside it (a separator, a NUL byte, a dot segment) is treated as a page without file.
bool page_id_is_safe(std::string_view id) {
  // The length 3 is given explicitly because a view made from the bare literal would end at the
  // NUL byte and leave it out of the search.
  return id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Adds the three file fields to an entry the caller has begun and hands it back. Without `look_up`
// the disk is not touched and all three are null.
Json file_entry_fields(Json entry, const fs::path& file, bool look_up) {
  const bool exists = look_up && path_exists(file);
  entry["file"] = exists ? Json(path_text(file)) : Json(nullptr);
  entry["fileUrl"] = exists ? Json(helpers::file_url_for_path(file)) : Json(nullptr);
  entry["updatedAt"] = look_up ? modified_at(file) : Json(nullptr);
  return entry;
}

// The pages folder held open while its entries are listed, so each page is looked up by
// its name alone (a long post has thousands).
struct PagesFolder {
  // O_PATH gives a handle that serves for look-ups by name but not for reading, so read permission
  // on the folder is not needed. It stays -1 when the folder is missing or is not a folder, and
  // page_file_fields then works with whole paths.
  int fd = -1;
  explicit PagesFolder(const fs::path& folder) : fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~PagesFolder() {
    if (fd >= 0) ::close(fd);
  }
  // The object owns its descriptor; a copy would close the same number a second time, perhaps
  // after it had been given to another file.
  PagesFolder(const PagesFolder&) = delete;
  PagesFolder& operator=(const PagesFolder&) = delete;
};

// The file fields of a page entry: the page file's path text and file URL when it
// exists, and its modification time.
struct PageFileFields {
  Json file;
  Json file_url;
  Json updated_at;
};

// The file fields of the page file named `name` in the open pages folder, from one
// look-up (two for a symbolic link, whose time is its target's). A page id that could
// reach outside the folder gives no file.
PageFileFields page_file_fields(const fs::path& file, const std::string& name, int folder, bool safe) {
  // A default Json is null, so the page keeps its entry but has no file, URL or time.
  if (!safe) return {};
  // Without an open folder the same answers come from the whole path, at the cost of separate
  // look-ups for existence and time.
  if (folder < 0) {
    const bool exists = path_exists(file);
    return {exists ? Json(path_text(file)) : Json(nullptr),
            exists ? Json(helpers::file_url_for_path(file)) : Json(nullptr), modified_at(file)};
  }
  struct stat info {};
  // Existence is judged without following links, as path_exists does, so both branches of this
  // function agree on a dangling link.
  const bool exists = ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  std::optional<std::int64_t> modified;
  if (exists && !S_ISLNK(info.st_mode)) {
    modified = modified_at_ms_of(info);
  } else if (::fstatat(folder, name.c_str(), &info, 0) == 0) {
    // Reached for a link, whose target's time is wanted. When the target is gone the time stays
    // empty and becomes null while the page still counts as existing.
    modified = modified_at_ms_of(info);
  }
  return {exists ? Json(path_text(file)) : Json(nullptr), exists ? Json(helpers::file_url_for_path(file)) : Json(nullptr),
          modified ? Json(*modified) : Json(nullptr)};
}

// One page entry for the plan element at `position` (from 1). Its keys go in in their
// sorted order, each at the end: a long post has thousands of entries.
Json page_entry(const Json& element, const std::string& id, std::size_t position, PageFileFields fields) {
  // Copies the member of the plan element or gives the fallback, without checking its type: what
  // the plan stores is passed on.
  const auto member_or = [&element](const char* key, Json fallback) {
    const Json* value = json_member(&element, key);
    return value != nullptr ? *value : std::move(fallback);
  };
  Json entry = Json::object();
  auto& object = entry.get_ref<Json::object_t&>();
  // Must be read before the file field is moved into the entry below.
  const bool exists = !fields.file.is_null();
  // A new key has to be inserted at its sorted place in this list. emplace_hint would still put it
  // right elsewhere, but the hint would be wrong and the insertion slower.
  object.emplace_hint(object.end(), "blockIds", member_or("blockIds", Json::array()));
  object.emplace_hint(object.end(), "exists", exists);
  object.emplace_hint(object.end(), "file", std::move(fields.file));
  object.emplace_hint(object.end(), "fileUrl", std::move(fields.file_url));
  object.emplace_hint(object.end(), "id", id);
  const Json* label = json_member(&element, "label");
  // An element without a label is named by its place: position 3 gives "第 3 页".
  object.emplace_hint(object.end(), "label", label != nullptr ? *label : Json("第 " + std::to_string(position) + " 页"));
  object.emplace_hint(object.end(), "summary", member_or("summary", nullptr));
  object.emplace_hint(object.end(), "template", member_or("template", "text-stack"));
  object.emplace_hint(object.end(), "title", member_or("title", nullptr));
  object.emplace_hint(object.end(), "updatedAt", std::move(fields.updated_at));
  return entry;
}

// The path text and file URL of the pages folder's files, worked out once: appending a
// name that neither form changes (ASCII letters, digits, "-" and "_", then ".html") to
// the folder's own gives what the whole path would.
struct PageFileNames {
  // Both prefixes end just before the file name, separator included, so a name can be appended
  // directly. They are meaningful only while `usable` is true.
  std::string path_prefix;
  std::string url_prefix;
  bool usable = false;

  explicit PageFileNames(const fs::path& package_path) {
    static constexpr std::string_view kProbe = "page-1.html";
    // A sample page is sent through the real helpers and its 11-character name is cut off the end,
    // so the folder layout and the URL escaping stay defined in one place.
    const fs::path probe = helpers::package_richpost_page_html_path(package_path, "page-1");
    std::string text = path_text(probe);
    std::string url = helpers::file_url_for_path(probe);
    // If either form does not end in the sample name, appending would not be reliable; `usable`
    // stays false and callers build each path in full.
    if (!text.ends_with(kProbe) || !url.ends_with(kProbe)) return;
    text.resize(text.size() - kProbe.size());
    url.resize(url.size() - kProbe.size());
    path_prefix = std::move(text);
    url_prefix = std::move(url);
    usable = true;
  }

  // Tells whether an id may be appended to the prefixes. "page-7" may; "page 7" may not, because a
  // space can look different in a URL. The check also rules out separators and dots, so an id that
  // passes stays inside the folder.
  bool plain(std::string_view id) const {
    return usable && !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
  }
  PageFileNames() = default;
};

// Builds the entries from the stored page plan. A plan that is missing, or whose "pages" is not an
// array, gives an empty list.
Json page_entries(const fs::path& package_path) {
  const Json plan =
      helpers::read_json_value_or(package_path / "richpost-page-plan.json", Json{{"pages", Json::array()}});
  Json pages = Json::array();
  const Json* list = json_values::array_member(plan, "pages");
  if (list == nullptr) return pages;
  const PagesFolder pages_folder(package_path / "pages");
  std::size_t position = 0;
  for (const Json& element : *list) {
    // Counted before the id check, so skipped elements still use up a number: if the second of
    // three has no id, the third keeps position 3 and the list holds two entries.
    ++position;
    const auto raw_id = text_member(element, "id");
    if (!raw_id || is_blank(*raw_id)) continue;
    // The trimmed id is used for the file name as well as the entry, so " page-2 " finds
    // "page-2.html".
    const std::string id(trim_text(*raw_id));
    const fs::path file = helpers::package_richpost_page_html_path(package_path, id);
    pages.push_back(
        page_entry(element, id, position, page_file_fields(file, id + ".html", pages_folder.fd, page_id_is_safe(id))));
  }
  return pages;
}

}  // namespace

// Plain members only: the names and the open folder are kept as the helpers above
// take them.
struct RichpostPageEntries::Parts {
  // Held for the lifetime of the RichpostPageEntries object, so the path prefixes are worked out
  // once and the folder is opened at most once, however many entries are asked for.
  fs::path package_path;
  std::string path_prefix;
  std::string url_prefix;
  bool usable = false;
  int pages_folder = -1;
  // Kept apart from the descriptor because -1 also stands for a failed open; with the flag, a
  // missing folder is tried once and not again for each page.
  bool pages_folder_opened = false;

  explicit Parts(const fs::path& path) : package_path(path) {
    PageFileNames names(path);
    path_prefix = std::move(names.path_prefix);
    url_prefix = std::move(names.url_prefix);
    usable = names.usable;
  }
  ~Parts() {
    if (pages_folder >= 0) ::close(pages_folder);
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
};

RichpostPageEntries::RichpostPageEntries(const fs::path& package_path)
    : parts_(std::make_unique<Parts>(package_path)) {}

RichpostPageEntries::~RichpostPageEntries() = default;

// The entry of a page just written, with the file fields taken from what the caller
// found of its file.
Json RichpostPageEntries::entry(const WrittenRichpostPage& page, std::size_t position) {
  // Stands in for a page without a plan element, so that page_entry fills in its fallbacks. It is
  // static because `element` refers to it.
  static const Json kNoElement = Json::object();
  // A ready-made entry is answered unchanged; neither the position nor the file is looked at.
  if (page.entry != nullptr) return *page.entry;
  const Json& element = page.element != nullptr ? *page.element : kNoElement;
  PageFileFields fields;
  PageFileNames names;
  // This local object only lends its plain() check, for which the flag is enough; the prefixes are
  // taken from `parts_`.
  names.usable = parts_->usable;
  // With a time from the caller and a plain id, the entry needs no disk access at all: the file
  // counts as existing, and "page-7" gives the stored prefix plus "page-7.html".
  if (page.modified_ms && names.plain(page.id)) {
    const std::string name = page.id + ".html";
    fields = {parts_->path_prefix + name, parts_->url_prefix + name, *page.modified_ms};
  } else {
    // The folder is opened only when the first page needs a look-up, so a run in which every page
    // takes the quick branch opens nothing.
    if (!parts_->pages_folder_opened) {
      parts_->pages_folder = ::open((parts_->package_path / "pages").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      parts_->pages_folder_opened = true;
    }
    const fs::path file = helpers::package_richpost_page_html_path(parts_->package_path, page.id);
    fields = page_file_fields(file, page.id + ".html", parts_->pages_folder, page_id_is_safe(page.id));
  }
  return page_entry(element, page.id, position, std::move(fields));
}

namespace {

// The page entries of pages the caller has just written.
Json written_page_entries(const fs::path& package_path, const std::vector<WrittenRichpostPage>& written) {
  Json pages = Json::array();
  pages.get_ref<Json::array_t&>().reserve(written.size());
  // One object serves the whole list, which is what makes its stored prefixes and open folder pay
  // off.
  RichpostPageEntries entries(package_path);
  std::size_t position = 0;
  // Positions start at 1 and follow the caller's order, matching the numbering used for the stored
  // plan.
  for (const WrittenRichpostPage& page : written) pages.push_back(entries.entry(page, ++position));
  return pages;
}

// Lists the master files of the package by id, the file name without its suffix:
// "cover.master.html" gives "cover".
Json master_entries(const fs::path& package_path) {
  const fs::path folder = package_path / "masters";
  std::vector<std::string> ids;
  std::error_code error;
  if (!path_exists(folder)) return Json::array();
  fs::directory_iterator it(folder, error);
  // Advancing with an error code keeps a folder that becomes unreadable from throwing; the loop
  // ends and the masters found so far are answered.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // A separate error code, so that one entry whose type cannot be found is skipped without
    // ending the whole listing.
    std::error_code type_error;
    if (!fs::is_regular_file(it->path(), type_error)) continue;
    std::string name = utf8_lossy(it->path().filename().string());
    if (!name.ends_with(kMasterSuffix)) continue;
    while (name.ends_with(kMasterSuffix)) name.resize(name.size() - kMasterSuffix.size());
    ids.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting gives the same state for the same files.
  std::stable_sort(ids.begin(), ids.end());
  Json masters = Json::array();
  for (const std::string& id : ids) {
    const fs::path file = helpers::package_richpost_master_path(package_path, id);
    masters.push_back(Json{{"file", path_text(file)},
                           {"fileUrl", helpers::file_url_for_path(file)},
                           {"id", id},
                           {"updatedAt", modified_at(file)}});
  }
  return masters;
}

// Writes three keys from one prefix: "contentMap" gives "contentMapExists", "contentMapFile" and
// "contentMapUpdatedAt".
void add_presence(Json& state, const std::string& prefix, const fs::path& file) {
  const bool exists = path_exists(file);
  state[prefix + "Exists"] = exists;
  state[prefix + "File"] = exists ? Json(path_text(file)) : Json(nullptr);
  state[prefix + "UpdatedAt"] = modified_at(file);
}

void add_richpost_section(Json& state, const fs::path& package_path, const std::string& kind, const Json& manifest,
                          const std::vector<WrittenRichpostPage>* written_pages, bool leave_out_page_entries) {
  // These presence keys are filled for every kind, not just for posts, because they come before
  // the return for other kinds.
  add_presence(state, "contentMap", package_path / "content-map.json");
  add_presence(state, "layoutTokens", package_path / "layout.tokens.json");
  add_presence(state, "richpostPagePlan", package_path / "richpost-page-plan.json");
  state["richpostPagesDir"] = path_text_if_exists(package_path / "pages");
  state["richpostMastersDir"] = path_text_if_exists(package_path / "masters");
  state["richpostThemesFile"] = path_text_if_exists(helpers::package_richpost_themes_path(package_path));
  state["richpostThemeTemplateFile"] = path_text_if_exists(helpers::package_richpost_theme_template_path(package_path));

  // Every theme key is set to null first, so the state has the same keys whatever the kind and
  // whichever steps below are skipped. A key added for posts further down belongs in this list
  // too.
  for (const char* key :
       {"richpostTheme", "richpostThemeId", "richpostThemeLabel", "richpostThemeDescription", "richpostThemesDir",
        "richpostThemeRoot", "richpostThemeConfigFile", "richpostThemeTokensFile", "richpostThemeAssetsDir",
        "richpostThemeMastersDir", "richpostThemeMasters", "richpostTypography", "richpostFontScale",
        "richpostLineHeightScale", "richpostThemeCatalog"}) {
    state[key] = nullptr;
  }
  state["richpostPages"] = Json::array();
  state["richpostPageCount"] = 0;
  state["richpostMasters"] = Json::array();
  state["richpostMasterCount"] = 0;
  if (kind != "post") return;

  const Json theme = theme::richpost_theme_state_value(package_path, manifest);
  state["richpostTheme"] = theme;
  state["richpostThemeId"] = copy_member_or(theme, "id", nullptr);
  state["richpostThemeLabel"] = copy_member_or(theme, "label", nullptr);
  state["richpostThemeDescription"] = copy_member_or(theme, "description", nullptr);
  state["richpostThemesDir"] = path_text(helpers::package_richpost_themes_path(package_path).parent_path());
  // Without a usable theme id there are no theme paths to work out, so the root, config, tokens,
  // assets and masters keys keep their null.
  if (auto id = text_member(theme, "id"); id && !is_blank(*id)) {
    const std::string theme_id(trim_text(*id));
    state["richpostThemeRoot"] = path_text_if_exists(helpers::package_richpost_theme_root_dir(package_path, theme_id));
    state["richpostThemeConfigFile"] =
        path_text_if_exists(helpers::package_richpost_theme_config_path(package_path, theme_id));
    state["richpostThemeTokensFile"] =
        path_text_if_exists(helpers::package_richpost_theme_tokens_path(package_path, theme_id));
    state["richpostThemeAssetsDir"] =
        path_text_if_exists(helpers::package_richpost_theme_assets_dir(package_path, theme_id));
    state["richpostThemeMastersDir"] =
        path_text_if_exists(helpers::package_richpost_theme_masters_dir(package_path, theme_id));
    Json theme_masters = Json::array();
    // The three roles are listed in this order even when a file is missing; its entry then has
    // null for file, URL and time.
    for (const char* name : {"cover", "body", "ending"}) {
      theme_masters.push_back(file_entry_fields(
          Json{{"id", name}}, helpers::package_richpost_theme_master_path(package_path, theme_id, name), true));
    }
    state["richpostThemeMasters"] = std::move(theme_masters);
  }
  // A manifest without typography gets a scale of 1.0 for both values. If the stored value lacks
  // one of them, or is not an object, the single keys below still fall back to 1.0 while
  // "richpostTypography" shows what is stored.
  const Json typography =
      copy_member_or(manifest, "richpostTypography", Json{{"fontScale", 1.0}, {"lineHeightScale", 1.0}});
  state["richpostTypography"] = typography;
  state["richpostFontScale"] = copy_member_or(typography, "fontScale", 1.0);
  state["richpostLineHeightScale"] = copy_member_or(typography, "lineHeightScale", 1.0);
  state["richpostThemeCatalog"] = theme::richpost_theme_catalog_value_for_manifest(package_path, manifest);
  // The caller asked for the count alone: "richpostPages" keeps the empty array from above, so
  // here the count and the array length differ on purpose.
  if (written_pages != nullptr && leave_out_page_entries) {
    state["richpostPageCount"] = written_pages->size();
  } else {
    Json pages = written_pages != nullptr ? written_page_entries(package_path, *written_pages)
                                          : page_entries(package_path);
    // The size is taken before the move, which leaves `pages` without its content.
    state["richpostPageCount"] = pages.size();
    state["richpostPages"] = std::move(pages);
  }
  Json masters = master_entries(package_path);
  state["richpostMasterCount"] = masters.size();
  state["richpostMasters"] = std::move(masters);
}

// Summarises the timeline file of a package without an editor project, using the same keys as
// empty_timeline_summary.
Json timeline_document_summary(const fs::path& package_path, const std::string& folder_name) {
  const Json timeline =
      helpers::read_json_value_or(package_path / "timeline.otio.json", create_empty_otio_timeline(folder_name));
  TimelineClipSummaries summaries = build_timeline_clip_summaries(timeline);
  Json track_names = Json::array();
  for (const Json& track : summaries.tracks) {
    // Tracks without a text name are left out, so "trackNames" can be shorter than "trackCount"
    // and must not be matched to tracks by index.
    if (auto name = text_member(track, "name")) track_names.push_back(*name);
  }
  // Counted first, because the clips are moved into the result below.
  const std::size_t clip_count = summaries.clips.size();
  return Json{{"clipCount", clip_count},
              {"clips", Json(std::move(summaries.clips))},
              {"sourceRefs", Json(std::move(summaries.source_refs))},
              {"trackCount", summaries.tracks.size()},
              {"trackNames", std::move(track_names)},
              {"trackUi", helpers::read_json_value_or(package_path / "track-ui.json", Json::object())}};
}

// Fills in scene, timeline summary, editor project and video project. It runs for posts and
// articles too, which have no project here and so get a stored or default scene. Each value feeds
// the next: project, then summary, then scene, then the video project, and the moves into the
// state come after the last use.
Result<void> add_media_section(Json& state, const fs::path& package_path, const std::string& folder_name,
                               const std::string& title, const std::string& kind, const Json& manifest,
                               const Json& assets) {
  std::optional<Json> project;
  if (kind == "video") {
    const fs::path file = package_path / "editor.project.json";
    // For a video the project is only read, and a missing one stays absent. A file that exists but
    // cannot be used counts as an empty project, so the branches for a project are still taken.
    if (path_exists(file)) project = helpers::read_json_value_or(file, Json::object());
  } else if (kind == "audio") {
    // For audio the project is required and may be created or repaired on disk here, so asking for
    // the state can write a file.
    auto ensured = ensure_editor_project(package_path);
    if (!ensured) return fail(ensured.error());
    project = std::move(*ensured);
  }

  Json summary;
  // The editor project takes precedence over the timeline file, which is not read when there is
  // one.
  if (project) {
    summary = build_timeline_summary_from_editor_project(*project);
  } else if (!path_exists(package_path / "timeline.otio.json")) {
    summary = empty_timeline_summary();
  } else {
    summary = timeline_document_summary(package_path, folder_name);
  }

  // The default scene is built only when the stored one cannot be used: from a large
  // editor project it costs as much as the rest of the state.
  std::optional<Json> stored_scene = workspace::read_json_value(package_path / "remotion.scene.json");
  Json scene;
  if (stored_scene) {
    scene = std::move(*stored_scene);
  } else if (project) {
    scene = build_remotion_config_from_editor_project(*project);
  } else {
    scene = build_default_remotion_scene(title, json_values::member_or_null(summary, "clips"));
  }
  // Applied to a stored scene as well as a built one, so a video's scene passes through the same
  // normalisation wherever it came from.
  if (kind == "video")
    scene = normalize_video_remotion_scene(title, manifest, assets, std::move(scene), project, summary);

  // The stage settings live inside the project when there is one; "scene-ui.json" is read only
  // without it.
  state["sceneUi"] = project ? copy_member_or(*project, "stage", editor_stage_default())
                             : helpers::read_json_value_or(package_path / "scene-ui.json", empty_scene_ui());
  state["videoProject"] = kind == "video"
                              ? get_video_project_state(package_path, manifest, assets, scene, project, summary)
                              : Json(nullptr);
  // Moved only now, since the scene, the stage and the video project above still read it.
  state["editorProject"] = project ? std::move(*project) : Json(nullptr);
  state["timelineSummary"] = std::move(summary);
  // Names the scene shown, which a scene save names as the one it replaces.
  state["remotionVersion"] = workspace::text_content_hash(dump_compact(scene));
  // The scene is moved after its text has been hashed; the other way round, the version would
  // describe an empty value.
  state["remotion"] = std::move(scene);
  return {};
}

Json default_bindings() {
  return Json{{"inspirations", Json::array()},
              {"media", Json::array()},
              {"publishedPosts", Json::array()},
              {"sources", Json::array()},
              {"targets", Json::array()}};
}

// The reduced state for a path that is_manuscript_package_path does not accept. It assumes a post,
// reads just the manifest and the bindings, and reports no pages, theme or content map without
// looking for them.
Json placeholder_state(const fs::path& package_path, const std::string& fallback_title) {
  const Json manifest = helpers::read_package_json_entry_or(package_path, "manifest.json", Json::object());
  const Json summary{{"draftType", copy_member_or(manifest, "draftType", "richpost")},
                     {"entry", copy_member_or(manifest, "entry", "content.md")},
                     {"kind", copy_member_or(manifest, "kind", "post")},
                     {"packageKind", copy_member_or(manifest, "packageKind", "post")},
                     {"schemaVersion", copy_member_or(manifest, "schemaVersion", 1)},
                     {"title", copy_member_or(manifest, "title", fallback_title)},
                     {"updatedAt", copy_member_or(manifest, "updatedAt", now_ms())}};
  return Json{{"assets", {{"items", Json::array()}}},
              {"bindings", helpers::read_package_json_entry_or(package_path, "bindings.json", default_bindings())},
              {"contentMapExists", false},
              {"cover", {{"assetId", nullptr}}},
              {"images", {{"items", Json::array()}}},
              {"manifest", summary},
              {"richpostPageCount", 0},
              {"richpostPagePlanExists", false},
              {"richpostPages", Json::array()},
              {"richpostTheme", nullptr},
              {"richpostThemeCatalog", nullptr},
              {"richpostThemeId", nullptr}};
}

}  // namespace

Result<Json> get_manuscript_package_state(const fs::path& package_path) {
  // An empty set of written files means that everything is read from disk.
  return get_manuscript_package_state(package_path, WrittenPackageFiles{});
}

Result<Json> get_manuscript_package_state(const fs::path& package_path, const WrittenPackageFiles& written) {
  const std::string folder_name = package_folder_name(package_path);
  // The title of last resort comes from the folder name without its last extension: "trip.draft"
  // gives "trip", and a path without a usable name gives "Untitled".
  const std::string stem = fs::path(folder_name).stem().string();
  const std::string fallback_title = stem.empty() ? "Untitled" : stem;
  if (!helpers::is_manuscript_package_path(package_path)) return placeholder_state(package_path, fallback_title);

  // The manifest file is read only when the caller passed none. The value is kept in a local of
  // its own because `manifest` below may refer to it until the end of the function.
  const Json read_manifest =
      written.manifest != nullptr ? Json() : helpers::read_json_value_or(package_path / "manifest.json", Json::object());
  const Json& manifest = written.manifest != nullptr ? *written.manifest : read_manifest;
  Json assets = helpers::read_json_value_or(package_path / "assets.json", Json{{"items", Json::array()}});
  Json cover = helpers::read_json_value_or(package_path / "cover.json", Json{{"assetId", nullptr}});
  Json images = helpers::read_json_value_or(package_path / "images.json", Json{{"items", Json::array()}});
  const std::string kind = package_kind(manifest, package_path);
  // This title is always text, as the scene builders need it; the manifest summary below shows the
  // stored title even when it is of another kind.
  const std::string title = text_member(manifest, "title").value_or(fallback_title);

  Json state = Json::object();
  add_richpost_section(state, package_path, kind, manifest, written.richpost_pages, written.leave_out_page_entries);
  // The assets are lent by reference here and moved into the state only afterwards. An error
  // discards the partly filled state.
  if (auto media = add_media_section(state, package_path, folder_name, title, kind, manifest, assets); !media) {
    return fail(media.error());
  }
  const bool media_kind = kind == "video" || kind == "audio";
  // Stored values win even when they disagree with the kind, except "packageKind", which is always
  // the trimmed and lower-cased kind worked out above.
  state["manifest"] = Json{{"draftType", copy_member_or(manifest, "draftType", draft_type_for(kind))},
                           {"entry", copy_member_or(manifest, "entry", media_kind ? "script.md" : "content.md")},
                           {"packageKind", kind},
                           {"title", copy_member_or(manifest, "title", title)},
                           {"updatedAt", copy_member_or(manifest, "updatedAt", now_ms())},
                           {"videoAi", copy_member_or(manifest, "videoAi", nullptr)},
                           {"videoEngine", copy_member_or(manifest, "videoEngine", nullptr)}};
  state["assets"] = std::move(assets);
  state["cover"] = std::move(cover);
  state["images"] = std::move(images);
  return state;
}

}  // namespace vantor::manuscript_package
