#include "commands/video_editor_v2/asset_import.h"

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "commands/video_editor_v2/document_values.h"
#include "commands/video_editor_v2/project_store.h"
#include "commands/video_editor_v2/timeline.h"
#include "ffmpeg_runtime/ffmpeg_run.h"
#include "helpers/desktop_io.h"
#include "job_definitions/task_policy.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"

namespace vantor::commands::video_editor_v2 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportDialogTitle = "选择要导入 V2 剪辑项目的素材文件";

// The media kind of a copied file, or nothing for a file the workbench cannot place.
std::optional<std::string> import_kind_of(const fs::path& copy) {
  const std::string guessed = workspace::guess_mime_and_kind(copy).kind;
  if (guessed == "image" || guessed == "audio" || guessed == "video") return guessed;
  const std::string extension = copy.extension().native();
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  struct Row {
    std::string_view extension, kind;
  };
  static constexpr std::array<Row, 15> kTable = {{{"mp4", "video"}, {"mov", "video"}, {"m4v", "video"},
                                                  {"mkv", "video"}, {"webm", "video"}, {"mp3", "audio"},
                                                  {"wav", "audio"}, {"m4a", "audio"}, {"aac", "audio"},
                                                  {"flac", "audio"}, {"png", "image"}, {"jpg", "image"},
                                                  {"jpeg", "image"}, {"webp", "image"}, {"gif", "image"}}};
  const std::string lowered = ascii_lower(std::string_view(extension).substr(1));
  for (const Row& row : kTable) {
    if (row.extension == lowered) return std::string(row.kind);
  }
  return std::nullopt;
}

std::int64_t default_duration_ms(std::string_view kind) { return kind == "image" ? 5000 : 60000; }

// How long reading one file's length may take; a file that takes longer keeps the
// default length, so one odd file cannot hold the import up.
constexpr std::chrono::milliseconds kImportProbeLimit{10'000};

// What reading an imported file's length gave: the length, or why there is none.
struct LengthProbe {
  std::optional<std::int64_t> duration_ms;
  std::string error;
};
using LengthProbes = std::map<std::string, LengthProbe>;

LengthProbe probe_length(const fs::path& source) {
  auto probe = ffmpeg_runtime::probe_media_file(nullptr, source, kImportProbeLimit);
  if (!probe) return LengthProbe{.duration_ms = std::nullopt, .error = probe.error().message()};
  if (!probe->duration_seconds || !(*probe->duration_seconds > 0)) {
    return LengthProbe{.duration_ms = std::nullopt, .error = "ffprobe 未读到时长"};
  }
  const double ms = std::round(*probe->duration_seconds * 1000.0);
  if (!(ms >= 1) || ms > 9.0e15) return LengthProbe{.duration_ms = std::nullopt, .error = "ffprobe 读到的时长无效"};
  return LengthProbe{.duration_ms = static_cast<std::int64_t>(ms), .error = {}};
}

bool is_existing_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error)) && !error;
}

// Identifies the copy by where it lies and how big it is, not by its content: hashing
// large media whole would make every import slow.
std::string copy_identity_hash(const fs::path& copy) {
  std::string identity = copy.string();
  std::error_code error;
  const std::uintmax_t size = fs::file_size(copy, error);
  if (!error) identity += std::to_string(size);
  return job_definitions::task_policy::hash_text(identity);
}

Json asset_record(const fs::path& source, const workspace::CopiedFile& copy, const std::string& kind,
                  const LengthProbe* length) {
  const std::string stem = source.stem().native();
  const std::int64_t duration =
      length != nullptr && length->duration_ms ? *length->duration_ms : default_duration_ms(kind);
  Json probe{{"durationMs", duration}};
  if (length != nullptr && !length->duration_ms) {
    // The length shown is the default, not the file's; the editor says why.
    probe["durationSource"] = "default";
    probe["error"] = utf8_lossy(length->error);
  } else if (length != nullptr) {
    probe["durationSource"] = "ffprobe";
  }
  return Json{{"id", make_id("asset")},
              {"kind", kind},
              {"title", is_valid_utf8(stem) ? stem : std::string("素材")},
              {"sourcePath", source.string()},
              {"projectPath", copy.path.string()},
              {"relativePath", "assets/" + copy.stored_name},
              {"proxyPath", nullptr},
              {"thumbnailPath", nullptr},
              {"durationMs", duration},
              {"width", nullptr},
              {"height", nullptr},
              {"fps", nullptr},
              {"hash", copy_identity_hash(copy.path)},
              {"createdAt", now_rfc3339()},
              {"updatedAt", now_rfc3339()},
              {"probe", std::move(probe)}};
}

// The first track of kind "primary-video", or null.
Json* primary_video_track(Json& project) {
  Json* timeline = member_mut(project, "timeline");
  Json* tracks = timeline != nullptr ? member_mut(*timeline, "tracks") : nullptr;
  if (tracks == nullptr || !tracks->is_array()) return nullptr;
  for (Json& track : *tracks) {
    const Json* kind = json_member(&track, "kind");
    if (kind != nullptr && kind->is_string() && kind->get_ref<const std::string&>() == "primary-video") return &track;
  }
  return nullptr;
}

// Appends the asset's clip after the last end of the track, disabled clips included.
// A primary track without a clip list gets an empty one first.
void append_primary_clip(Json& project, const Json& asset) {
  Json* track = primary_video_track(project);
  if (track == nullptr) return;
  Result<Json*> clips = ensure_array_mut(*track, "clips");
  if (!clips) return;
  std::optional<std::int64_t> track_end;
  for (const Json& clip : **clips) {
    const std::int64_t end = integer_or(clip, "timelineEndMs", 0);
    track_end = track_end ? std::max(*track_end, end) : end;
  }
  const std::int64_t start = track_end.value_or(0);
  const std::int64_t duration = asset.at("durationMs").get<std::int64_t>();
  (*clips)->push_back(Json{{"id", make_id("clip")},
                           {"assetId", asset.at("id")},
                           {"transcriptSegmentIds", Json::array()},
                           {"disabled", false},
                           {"sourceStartMs", 0},
                           {"sourceEndMs", duration},
                           {"timelineStartMs", start},
                           {"timelineEndMs", saturating_add_i64(start, duration)},
                           {"playbackRate", 1}});
}

Result<void> import_paths(Json& project, const std::vector<std::string>& paths, const LengthProbes& lengths) {
  Result<std::string> folder = project_dir(project);
  if (!folder) return fail(std::move(folder.error()));
  const fs::path assets_folder = fs::path(*folder) / "assets";
  if (auto made = create_folder_all(assets_folder); !made) return made;
  for (const std::string& text : paths) {
    const fs::path source(text);
    if (!is_existing_regular_file(source)) continue;
    Result<workspace::CopiedFile> copy = workspace::copy_file_into_dir(source, assets_folder);
    if (!copy) return fail(std::move(copy.error()));
    const std::optional<std::string> kind = import_kind_of(copy->path);
    if (!kind) continue;
    const auto length = lengths.find(text);
    Json asset = asset_record(source, *copy, *kind, length != lengths.end() ? &length->second : nullptr);
    Result<Json*> assets = ensure_array_mut(project, "assets");
    if (!assets) return fail(std::move(assets.error()));
    (*assets)->push_back(asset);
    if (*kind == "video" || *kind == "audio") append_primary_clip(project, asset);
  }
  normalize_timeline_duration(project);
  return {};
}

}  // namespace

Result<Json> handle_import_assets(const WorkspaceHost& host, const ImportAssetsRequest& request) {
  const std::string project_id = request_project_id(request.project_id);
  Result<Json> as_read = read_project(host, project_id);
  if (!as_read) return fail(std::move(as_read.error()));
  std::vector<std::string> paths = request.source_paths.value_or(std::vector<std::string>{});
  if (paths.empty()) {
    // The dialog runs without the project's lock: the user may take a while to choose.
    Result<std::vector<std::string>> chosen = pick_files_native(kImportDialogTitle, false, true);
    if (!chosen && !chosen.error().is(ErrorKind::cancelled)) return fail(std::move(chosen.error()));
    if (!chosen || chosen->empty()) return canceled_answer(std::move(*as_read));
    paths = std::move(*chosen);
  }
  // Lengths are read before the project is locked: ffprobe may take a while on a big file.
  LengthProbes lengths;
  for (const std::string& text : paths) {
    const fs::path source(text);
    if (lengths.contains(text) || !is_existing_regular_file(source)) continue;
    const std::optional<std::string> kind = import_kind_of(source);
    if (kind == "video" || kind == "audio") lengths.emplace(text, probe_length(source));
  }
  return edit_project(host, project_id, [&](Json& project) { return import_paths(project, paths, lengths); });
}

}  // namespace vantor::commands::video_editor_v2
