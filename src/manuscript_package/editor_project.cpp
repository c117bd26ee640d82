/*
 * Loads, repairs or assembles the editor project JSON of a manuscript package, and flattens such a
 * project into a timeline summary. When editor.project.json is absent, the project is put together
 * from the package's separate manifest, timeline, scene, UI and asset files; otherwise the stored
 * document is parsed, given missing defaults and written back only if it changed. The summary code
 * works on an already loaded project: it indexes assets by id, groups items by track and walks the
 * tracks in order. The lookup helpers return pointers into the caller's Json, so that project must
 * stay alive and unmodified while they are in use.
 */
#include "manuscript_package/editor_project.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/timeline.h"
#include "workspace/json_util.h"
#include "workspace/local_files.h"

namespace vantor::manuscript_package {

namespace fs = std::filesystem;
using json_values::copy_member_or;
using json_values::text_member;

namespace {

Json default_track(std::string_view id, std::string_view kind, int order) {
  return Json{{"id", id}, {"kind", kind}, {"name", id}, {"order", order}, {"ui", editor_track_ui_default()}};
}

// The comparison is case-sensitive, so infer_editor_asset_kind lower-cases the file name before
// calling this.
bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view ending) { return text.ends_with(ending); });
}

// Signed overflow is undefined behaviour, so each bound is tested by subtraction before anything
// is added. With a = max - 10 and b = 20, a exceeds max - 20 and the result is max; the second
// test mirrors this for a negative b.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// Only absence counts as missing: a member stored as null, or with an unexpected type, is left
// untouched.
void add_if_missing(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

// Fills what older or hand-edited documents lack; existing members stay as they are.
void repair_ai_defaults(Json& project) {
  // A document whose root is an array or a scalar passes through unchanged, because the member
  // accesses below would throw on it.
  if (!project.is_object()) return;
  // A wrongly typed "ai" is replaced by an empty object, since the fills below need one;
  // "scriptApproval" gets the same treatment.
  if (!project.contains("ai") || !project["ai"].is_object()) project["ai"] = Json::object();
  Json& ai = project["ai"];
  add_if_missing(ai, "motionPrompt", kDefaultMotionPrompt);
  add_if_missing(ai, "lastEditBrief", nullptr);
  add_if_missing(ai, "lastMotionBrief", nullptr);
  if (!ai.contains("scriptApproval") || !ai["scriptApproval"].is_object()) ai["scriptApproval"] = Json::object();
  Json& approval = ai["scriptApproval"];
  add_if_missing(approval, "status", "pending");
  add_if_missing(approval, "lastScriptUpdateAt", nullptr);
  add_if_missing(approval, "lastScriptUpdateSource", nullptr);
  add_if_missing(approval, "confirmedAt", nullptr);
}

// Either sign of motion is enough: a non-empty "animationLayers" array or a single item of type
// "motion". ensure_editor_project_file uses the answer to leave existing motion alone and hydrate
// from the Remotion scene only when there is none.
bool has_motion(const Json& project) {
  if (const Json* layers = json_values::array_member(project, "animationLayers");
      layers != nullptr && !layers->empty()) {
    return true;
  }
  const Json* items = json_values::array_member(project, "items");
  return items != nullptr && std::any_of(items->begin(), items->end(),
                                         [](const Json& item) { return text_member(item, "type") == "motion"; });
}

// Keeps a file the loader could not read: the repaired document would otherwise
// replace the only copy of the user's timeline.
Result<void> move_damaged_aside(const fs::path& path) {
  fs::path aside = path;
  // The suffix is appended to the full file name, so the renamed copy stays in the same folder and
  // the rename never has to cross file systems.
  aside += ".damaged-" + std::to_string(unique_ms());
  std::error_code error;
  fs::rename(path, aside, error);
  if (error) return fail(os_error(error));
  return {};
}

// Turns one entry of assets.json into a project asset. The location and binding members move under
// "metadata", and an entry without an "assetId" gets a freshly made id.
Json legacy_asset(const Json& element) {
  std::string src;
  // The order is the preference: the first of these members that yields text becomes "src", and
  // the same value feeds the kind inference when the MIME type doesn't settle it.
  for (const char* key : {"absolutePath", "mediaPath", "relativePath"}) {
    if (auto text = text_member(element, key)) {
      src = *text;
      break;
    }
  }
  const auto mime = text_member(element, "mimeType");
  return Json{{"durationMs", nullptr},
              {"id", json_values::copy_member_or_make(element, "assetId", [] { return Json(make_id("asset")); })},
              {"kind", infer_editor_asset_kind(mime, src)},
              {"metadata",
               {{"absolutePath", copy_member_or(element, "absolutePath", nullptr)},
                {"boundManuscriptPath", copy_member_or(element, "boundManuscriptPath", nullptr)},
                {"exists", copy_member_or(element, "exists", true)},
                {"previewUrl", copy_member_or(element, "previewUrl", nullptr)},
                {"relativePath", copy_member_or(element, "relativePath", nullptr)}}},
              {"mimeType", mime ? Json(*mime) : Json(nullptr)},
              {"src", src},
              {"title", copy_member_or(element, "title", "素材")}};
}

// Turns one timeline clip summary into a project item. Text and subtitle clips carry their own
// text and style, while the other kinds become "media" items that refer to an asset and keep their
// trims.
Json legacy_item(const Json& summary) {
  const std::string kind = text_member(summary, "assetKind").value_or("video");
  Json item{{"enabled", copy_member_or(summary, "enabled", true)},
            {"fromMs", copy_member_or(summary, "startMs", 0)},
            {"id", json_values::copy_member_or_make(summary, "clipId", [] { return Json(make_id("item")); })}};
  if (kind == "text" || kind == "subtitle") {
    const bool text = kind == "text";
    item["type"] = kind;
    // The summary's own "track" is ignored here: text goes to T1 and subtitles to S1.
    // build_editor_project_from_legacy adds those two track ids whenever it sees such clips, so
    // the items land on a track that exists.
    item["trackId"] = text ? "T1" : "S1";
    item["text"] = copy_member_or(summary, "name", text ? "文本" : "字幕");
    // Fallback lengths differ by kind: 2500 ms for text, 2000 ms for subtitles and, further down,
    // 3000 ms for media.
    item["durationMs"] = copy_member_or(summary, "durationMs", text ? 2500 : 2000);
    item["style"] = copy_member_or(summary, text ? "textStyle" : "subtitleStyle", Json::object());
    return item;
  }
  item["type"] = "media";
  item["trackId"] = text_member(summary, "track").value_or("V1");
  item["assetId"] = copy_member_or(summary, "assetId", nullptr);
  item["durationMs"] = copy_member_or(summary, "durationMs", 3000);
  item["trimInMs"] = copy_member_or(summary, "trimInMs", 0);
  item["trimOutMs"] = copy_member_or(summary, "trimOutMs", 0);
  return item;
}

// The project's assets by text "id", pointing into the project (a later duplicate wins).
std::map<std::string, const Json*> editor_asset_index(const Json& project) {
  std::map<std::string, const Json*> assets;
  if (const Json* list = json_values::array_member(project, "assets")) {
    for (const Json& asset : *list) {
      if (const Json* id = json_member(&asset, "id"); id != nullptr && id->is_string()) {
        assets[id->get<std::string>()] = &asset;
      }
    }
  }
  return assets;
}

// A missing or non-integer value sorts as 0, so it comes level with an explicit 0 and ahead of
// positive values.
bool by_integer_key(const char* key, const Json* a, const Json* b) {
  return json_whole_i64(json_member(a, key)).value_or(0) < json_whole_i64(json_member(b, key)).value_or(0);
}

// The non-motion items grouped by track id ("V1" without a text "trackId"), in
// array order within each group.
std::map<std::string, std::vector<const Json*>, std::less<>> items_by_track(const Json& project) {
  std::map<std::string, std::vector<const Json*>, std::less<>> groups;
  if (const Json* list = json_values::array_member(project, "items")) {
    for (const Json& item : *list) {
      const Json* type = json_member(&item, "type");
      // Motion items are dropped here, so neither editor_track_items nor the timeline summary
      // reports them.
      if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "motion") continue;
      const Json* track = json_member(&item, "trackId");
      groups[track != nullptr && track->is_string() ? track->get<std::string>() : "V1"].push_back(&item);
    }
  }
  return groups;
}

// Stable by "fromMs"; each key is read once, not once per comparison.
void sort_by_start(std::vector<const Json*>& items) {
  // Items with equal starts keep their array order: starts of 500, 0 and 500 come out as the
  // second, first and third item. A start that is missing or not a whole number counts as 0.
  std::vector<std::pair<std::int64_t, const Json*>> keyed;
  keyed.reserve(items.size());
  for (const Json* item : items) keyed.emplace_back(json_whole_i64(json_member(item, "fromMs")).value_or(0), item);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) items[i] = keyed[i].second;
}

}  // namespace

Json editor_track_ui_default() {
  return Json{{"collapsed", false}, {"hidden", false}, {"locked", false},
              {"muted", false},     {"solo", false},   {"volume", 1.0}};
}

Json editor_stage_default() {
  return Json{{"focusedGroupId", nullptr},  {"itemGroups", Json::object()},     {"itemLocks", Json::object()},
              {"itemOrder", Json::array()}, {"itemTransforms", Json::object()}, {"itemVisibility", Json::object()}};
}

// Builds a complete, empty project with the five standard tracks. Each call makes a new project id
// and stamps the current time as the last script update, so two calls with equal arguments give
// different documents.
Json build_default_editor_project(std::string_view title, std::string_view script_body, std::int64_t width,
                                  std::int64_t height, std::int64_t fps) {
  // The ratio preset only tells portrait from the rest: 1080 by 1920 gives "9:16", and a square
  // 1080 by 1080 gives "16:9" because its width is not less than its height.
  return Json{{"ai",
               {{"lastEditBrief", nullptr},
                {"lastMotionBrief", nullptr},
                {"motionPrompt", kDefaultMotionPrompt},
                {"scriptApproval",
                 {{"confirmedAt", nullptr},
                  {"lastScriptUpdateAt", now_ms()},
                  {"lastScriptUpdateSource", "system"},
                  {"status", "pending"}}}}},
              {"animationLayers", Json::array()},
              {"assets", Json::array()},
              {"items", Json::array()},
              {"project",
               {{"backgroundColor", "#05070b"},
                {"fps", fps},
                {"height", height},
                {"id", make_id("editor-project")},
                {"ratioPreset", width < height ? "9:16" : "16:9"},
                {"title", title},
                {"width", width}}},
              {"script", {{"body", script_body}}},
              {"stage", editor_stage_default()},
              {"tracks", Json::array({default_track("V1", "video", 0), default_track("A1", "audio", 1),
                                      default_track("S1", "subtitle", 2), default_track("T1", "text", 3),
                                      default_track("M1", "motion", 4)})},
              {"version", 1}};
}

// Lays the stored UI entry for this track over the defaults, so a partial entry still yields a
// full object and members unknown to the defaults are kept.
Json track_ui_value(std::string_view key, const Json& stored, std::string_view kind) {
  Json result = editor_track_ui_default();
  if (const Json* entry = json_member(&stored, key); entry != nullptr && entry->is_object()) {
    for (const auto& [name, value] : entry->items()) result[name] = value;
  }
  // Mute, solo and volume are kept for audio tracks only. A stored volume of 0.3 survives on an
  // "audio" track but returns to 1.0 on a "video" one, whatever was stored.
  if (kind != "audio") {
    result["muted"] = false;
    result["solo"] = false;
    result["volume"] = 1.0;
  }
  return result;
}

// Derives a track kind from the first letter of its name, ignoring case and surrounding space: "
// s2" and "C1" are both "subtitle", while an empty name or another letter such as the B in "B2"
// gives "video".
std::string editor_track_kind_for_name(std::string_view name) {
  const std::string_view trimmed = trim_text(name);
  if (trimmed.empty()) return "video";
  char first = trimmed.front();
  // Full upper-casing turns a few non-ASCII lower-case letters into text that begins with
  // an ASCII letter: sharp s, long s and the st ligatures give "S", t with diaeresis "T",
  // a with right half ring "A".
  for (const auto& [prefix, letter] : {std::pair<std::string_view, char>{"\xC3\x9F", 'S'},
                                       {"\xC5\xBF", 'S'},
                                       {"\xEF\xAC\x85", 'S'},
                                       {"\xEF\xAC\x86", 'S'},
                                       {"\xE1\xBA\x97", 'T'},
                                       {"\xE1\xBA\x9A", 'A'}}) {
    if (trimmed.starts_with(prefix)) first = letter;
  }
  // Only ASCII letters are shifted. The first byte of a multi-byte character lies outside a to z,
  // so it stays as it is and reaches the default case unless the table above matched.
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  switch (first) {
    case 'A':
      return "audio";
    case 'C':
    case 'S':
      return "subtitle";
    case 'T':
      return "text";
    case 'M':
      return "motion";
    default:
      return "video";
  }
}

// The MIME type decides when it starts with a known media family; otherwise the file extension
// does. "application/octet-stream" with "Song.MP3" is therefore "audio", and a pair that matches
// nothing falls back to "video".
std::string infer_editor_asset_kind(const std::optional<std::string>& mime_type,
                                    const std::optional<std::string>& path) {
  const std::string mime = ascii_lower(trim_text(mime_type.value_or("")));
  if (mime.starts_with("video/")) return "video";
  if (mime.starts_with("audio/")) return "audio";
  if (mime.starts_with("image/")) return "image";
  const std::string file = ascii_lower(trim_text(path.value_or("")));
  // The shortest endings listed below have four characters, so a shorter name cannot match one.
  if (file.size() < 4) return "video";
  if (ends_with_any(file, {".mp4", ".mov", ".webm", ".m4v", ".mkv"})) return "video";
  if (ends_with_any(file, {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac"})) return "audio";
  if (ends_with_any(file, {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp", ".svg"})) return "image";
  return "video";
}

// Returns copies, unlike editor_asset_index, so the result stays usable after the project is
// changed or destroyed.
std::map<std::string, Json> editor_project_assets_map(const Json& project) {
  std::map<std::string, Json> assets;
  for (const auto& [id, asset] : editor_asset_index(project)) assets.emplace(id, *asset);
  return assets;
}

// Returns the project together with the exact text that stands on disk for it. It takes one of
// three routes: build a missing file, set an unreadable one aside and start from an empty object,
// or repair a readable one. A failure while building, renaming, hydrating or writing is passed to
// the caller.
Result<EditorProjectFile> ensure_editor_project_file(const fs::path& package_folder) {
  const fs::path path = package_folder / "editor.project.json";
  // The document is serialized once and that same string is both written and returned, so the two
  // cannot differ. The project is moved into the result only after the write has succeeded.
  const auto write = [&](Json project) -> Result<EditorProjectFile> {
    std::string text = dump_pretty(project);
    if (auto written = helpers::replace_text_file_whole(path, text); !written) return fail(written.error());
    return EditorProjectFile{std::move(project), std::move(text)};
  };
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    const std::string name = package_folder_name(package_folder);
    auto built = build_editor_project_from_legacy(package_folder, name.empty() ? "Untitled" : name);
    if (!built) return fail(built.error());
    return write(std::move(*built));
  }
  // One read stands for both the project and its text, so the text answered is the one
  // the project came from even when another program rewrites the file meanwhile.
  std::optional<std::string> bytes = workspace::read_file_bytes(path);
  // Stays empty if the file can't be read, isn't valid UTF-8 or doesn't parse; the three cases are
  // then handled alike.
  std::optional<Json> read;
  if (bytes && is_valid_utf8(*bytes)) {
    if (auto parsed = parse_json(*bytes)) read = std::move(*parsed);
  }
  if (!read) {
    // This has to come before any write to the path. If the rename fails, the function stops here
    // and the damaged file remains where it was.
    if (auto moved = move_damaged_aside(path); !moved) return fail(moved.error());
  }
  Json project = read ? std::move(*read) : Json::object();
  // Moving the value out on the line above leaves the optional engaged, so it still tells whether
  // parsing succeeded. After a failed parse the original is null, which never equals the object
  // the project starts as, and that forces a write below.
  const Json original = read ? project : Json();
  repair_ai_defaults(project);
  if (!has_motion(project)) {
    auto hydrated = hydrate_editor_project_motion_from_remotion(project, package_folder);
    if (!hydrated) return fail(hydrated.error());
  }
  // An unchanged project is returned with the bytes as read, so the file is neither rewritten nor
  // reformatted. Reaching the last return implies a successful parse, which is why dereferencing
  // the bytes there is valid.
  if (project != original) return write(std::move(project));
  return EditorProjectFile{std::move(project), std::move(*bytes)};
}

Result<Json> ensure_editor_project(const fs::path& package_folder) {
  auto ensured = ensure_editor_project_file(package_folder);
  if (!ensured) return fail(std::move(ensured.error()));
  return std::move(ensured->project);
}

// Tracks without a text "id" are left out, and of several with the same id the last one counts.
// The map yields them sorted by id and the sort is stable, so tracks with equal "order" values
// come out in id order.
std::vector<const Json*> ordered_editor_tracks(const Json& project) {
  std::map<std::string, const Json*> by_id;
  if (const Json* tracks = json_values::array_member(project, "tracks")) {
    for (const Json& track : *tracks) {
      if (const Json* id = json_member(&track, "id"); id != nullptr && id->is_string()) {
        by_id[id->get<std::string>()] = &track;
      }
    }
  }
  std::vector<const Json*> ordered;
  ordered.reserve(by_id.size());
  for (const auto& [id, track] : by_id) ordered.push_back(track);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Json* a, const Json* b) { return by_integer_key("order", a, b); });
  return ordered;
}

// Returns the track's non-motion items by start time, or an empty vector for an unknown track. The
// grouping is local, but the pointers in it refer to the project and so outlive this call.
std::vector<const Json*> editor_track_items(const Json& project, std::string_view track_id) {
  auto groups = items_by_track(project);
  auto group = groups.find(track_id);
  if (group == groups.end()) return {};
  sort_by_start(group->second);
  return std::move(group->second);
}

// Lists clips track by track, then by start time. Items are grouped once up front, because calling
// editor_track_items for each track would scan the whole item array every time. An item whose
// track id isn't among the project's tracks gets no clip.
Json build_timeline_summary_from_editor_project(const Json& project) {
  const auto assets = editor_asset_index(project);
  const std::vector<const Json*> tracks = ordered_editor_tracks(project);
  auto groups = items_by_track(project);
  Json track_names = Json::array();
  Json clips = Json::array();
  for (const Json* track_value : tracks) {
    const Json& track = *track_value;
    const std::string track_id = text_member(track, "id").value_or("");
    const std::string track_kind = text_member(track, "kind").value_or("video");
    track_names.push_back(track_id);
    auto group = groups.find(track_id);
    // A track without items has already added its name, so it still counts in "trackNames" and
    // "trackCount".
    if (group == groups.end()) continue;
    sort_by_start(group->second);
    // Restarts at 0 on each track, so "order" is a position within the track and not within the
    // whole clip list.
    std::uint64_t order = 0;
    for (const Json* item_value : group->second) {
      const Json& item = *item_value;
      const std::string type = text_member(item, "type").value_or("media");
      const Json* asset = nullptr;
      if (auto asset_id = text_member(item, "assetId")) {
        if (auto found = assets.find(*asset_id); found != assets.end()) asset = found->second;
      }
      // The item's own type wins for text and subtitles, then the asset's kind, then the track's
      // kind. A media item on an audio track whose asset id isn't found is thus reported as
      // "audio".
      std::string asset_kind;
      if (type == "text" || type == "subtitle") {
        asset_kind = type;
      } else if (asset != nullptr) {
        asset_kind = text_member(*asset, "kind").value_or("video");
      } else {
        asset_kind = track_kind;
      }
      // A media clip is named after its asset's title and any other clip after its own text, each
      // with a fixed fallback label.
      Json name = type == "media" ? (asset != nullptr ? copy_member_or(*asset, "title", "素材") : Json("素材"))
                                  : copy_member_or(item, "text", "文本");
      // A start of 1500 with no usable duration gets the default of 3000 and so ends at 4500,
      // reported as 4.5 seconds. The saturating sum keeps extreme stored values from overflowing.
      const std::int64_t start = json_whole_i64(json_member(&item, "fromMs")).value_or(0);
      const std::int64_t duration = json_whole_i64(json_member(&item, "durationMs")).value_or(3000);
      const std::int64_t end = saturating_add(start, duration);
      const Json* enabled = json_member(&item, "enabled");
      const Json* id = json_member(&item, "id");
      // Keys are added in ascending order, so a new one belongs in its sorted place. The item's
      // single "style" is reported under both style keys, whatever the clip's kind. An item
      // without an "id" gets a new clip id on every call, so such ids can't be compared between
      // two summaries.
      clips.push_back(
          json_values::SortedObjectBuilder()
              .add("assetId", copy_member_or(item, "assetId", nullptr))
              .add("assetKind", std::move(asset_kind))
              .add("clipId", id != nullptr ? *id : Json(make_id("clip")))
              .add("durationMs", duration)
              .add("enabled", enabled != nullptr && enabled->is_boolean() ? *enabled : Json(true))
              .add("endMs", end)
              .add("endSeconds", static_cast<double>(end) / 1000.0)
              .add("mediaPath", asset != nullptr ? copy_member_or(*asset, "src", nullptr) : Json(nullptr))
              .add("mimeType", asset != nullptr ? copy_member_or(*asset, "mimeType", nullptr) : Json(nullptr))
              .add("name", std::move(name))
              .add("order", order)
              .add("startMs", start)
              .add("startSeconds", static_cast<double>(start) / 1000.0)
              .add("subtitleStyle", copy_member_or(item, "style", Json::object()))
              .add("textStyle", copy_member_or(item, "style", Json::object()))
              .add("track", track_id)
              .add("trackKind", track_kind)
              .add("transitionStyle", Json::object())
              .add("trimInMs", copy_member_or(item, "trimInMs", 0))
              .add("trimOutMs", copy_member_or(item, "trimOutMs", 0))
              .take());
      ++order;
    }
  }
  // This walks the raw track array rather than the ordered list; on a repeated id the later entry
  // overwrites the earlier one, matching ordered_editor_tracks. A stored "ui" is copied whole,
  // without filling in members it lacks.
  Json track_ui = Json::object();
  if (const Json* list = json_values::array_member(project, "tracks")) {
    for (const Json& track : *list) {
      if (auto id = text_member(track, "id")) track_ui[*id] = copy_member_or(track, "ui", editor_track_ui_default());
    }
  }
  // Taken before the clips are moved into the result, so the count doesn't depend on when that
  // move happens.
  const std::size_t clip_count = clips.size();
  return Json{{"clipCount", clip_count},
              {"clips", std::move(clips)},
              {"sourceRefs", Json::array()},
              {"trackCount", tracks.size()},
              {"trackNames", std::move(track_names)},
              {"trackUi", std::move(track_ui)}};
}

// Assembles a project in memory from the package's separate files and writes nothing itself;
// ensure_editor_project_file stores the result. Each JSON file read here has a fallback value.
Result<Json> build_editor_project_from_legacy(const fs::path& package_folder, std::string_view fallback_name) {
  const Json manifest = helpers::read_json_value_or(package_folder / "manifest.json", Json::object());
  std::string title;
  if (auto stored = text_member(manifest, "title")) {
    title = *stored;
  } else {
    // The stem drops the last extension, so a fallback name of "Draft.v2" gives the title "Draft".
    // An empty or non-UTF-8 stem becomes "Untitled", as the title has to be valid text for JSON.
    const std::string stem = fs::path(std::string(fallback_name)).stem().string();
    title = !stem.empty() && is_valid_utf8(stem) ? stem : "Untitled";
  }
  const std::string entry_text = read_package_entry_text(package_folder, manifest);
  // The order of these reads matters: the title feeds the default timeline, and the clip summaries
  // taken from the timeline feed the default scene.
  const Json timeline =
      helpers::read_json_value_or(package_folder / "timeline.otio.json", create_empty_otio_timeline(title));
  const std::vector<Json> summaries = build_timeline_clip_summaries(timeline).clips;
  const Json scene = helpers::read_json_value_or(package_folder / "remotion.scene.json",
                                                 build_default_remotion_scene(title, Json(summaries)));
  const Json track_ui = helpers::read_json_value_or(package_folder / "track-ui.json", Json::object());
  const Json scene_ui = helpers::read_json_value_or(package_folder / "scene-ui.json", editor_stage_default());
  const Json asset_list = helpers::read_json_value_or(package_folder / "assets.json", Json{{"items", Json::array()}});

  // A scene without usable dimensions or frame rate is treated as portrait, 1080 by 1920 at 30
  // frames per second.
  const std::int64_t width = json_whole_i64(json_member(&scene, "width")).value_or(1080);
  const std::int64_t height = json_whole_i64(json_member(&scene, "height")).value_or(1920);
  const std::int64_t fps = json_whole_i64(json_member(&scene, "fps")).value_or(30);
  Json project = build_default_editor_project(title, entry_text, width, height, fps);

  Json assets = Json::array();
  if (const Json* items = json_values::array_member(asset_list, "items")) {
    for (const Json& element : *items) assets.push_back(legacy_asset(element));
  }

  // M1 is seeded so that a motion track exists even when the timeline has no clips. The set
  // removes duplicates and also fixes the track order used below.
  std::set<std::string> track_ids{"M1"};
  for (const Json& summary : summaries) {
    if (auto track = text_member(summary, "track")) track_ids.insert(*track);
    // An absent kind compares unequal to both strings, so no separate check is needed.
    const auto kind = text_member(summary, "assetKind");
    if (kind == "subtitle") track_ids.insert("S1");
    if (kind == "text") track_ids.insert("T1");
  }
  Json tracks = Json::array();
  std::size_t order = 0;
  // Ids come out in ascending order and are numbered that way: clips on V1 and A1 plus a subtitle
  // give A1 = 0, M1 = 1, S1 = 2 and V1 = 3. This differs from the default project, where V1 comes
  // first.
  for (const std::string& id : track_ids) {
    const std::string kind = editor_track_kind_for_name(id);
    tracks.push_back(
        Json{{"id", id}, {"kind", kind}, {"name", id}, {"order", order++}, {"ui", track_ui_value(id, track_ui, kind)}});
  }

  Json items = Json::array();
  for (const Json& summary : summaries) items.push_back(legacy_item(summary));
  Json layers = Json::array();
  if (const Json* scenes = json_values::array_member(scene, "scenes")) {
    for (std::size_t i = 0; i < scenes->size(); ++i)
      layers.push_back(animation_layer_from_scene((*scenes)[i], i, fps, scene));
  }
  // Each animation layer gets a matching motion item, appended after the clip items. This must run
  // before the layers are moved into the project below.
  for (const Json& layer : layers) items.push_back(motion_item_from_animation_layer(layer));

  Json stage = editor_stage_default();
  // Looping over the default keys means that a key missing from scene-ui.json keeps its default,
  // while keys the defaults don't have are dropped.
  for (auto& [key, value] : stage.items()) value = copy_member_or(scene_ui, key, value);

  // These assignments replace the empty placeholders of the default project; its "project",
  // "script" and "version" members stay as built.
  project["assets"] = std::move(assets);
  project["tracks"] = std::move(tracks);
  project["items"] = std::move(items);
  project["animationLayers"] = std::move(layers);
  project["stage"] = std::move(stage);
  // Replaces the default "ai" block so that the scene's "raw" member, if present, is carried over
  // as the last motion brief.
  project["ai"] = Json{{"lastEditBrief", nullptr},
                       {"lastMotionBrief", copy_member_or(scene, "raw", nullptr)},
                       {"motionPrompt", kDefaultMotionPrompt},
                       {"scriptApproval",
                        {{"confirmedAt", nullptr},
                         {"lastScriptUpdateAt", now_ms()},
                         {"lastScriptUpdateSource", "system"},
                         {"status", "pending"}}}};
  return project;
}

}  // namespace vantor::manuscript_package
