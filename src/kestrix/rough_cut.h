#pragma once

// The rough cut of a Kestrix media plan: the plan is exported afresh, the files of its
// concat list are checked, ffmpeg joins them without re-encoding into "rough-cut.mp4"
// in the package folder, and the render is recorded in the project. The plan is
// written by a model or a document, so its local clips must lie in the workspace, and
// ffmpeg runs confined by bubblewrap as the app's other ffmpeg runs do: it sees the
// system, the workspace and the clips read-only, may write only a work folder in the
// package folder, and has no network. Only a finished cut replaces the last one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "kestrix/export_documents.h"
#include "kestrix/exports.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::kestrix {

// How long one join may run before ffmpeg and everything it started are killed.
inline constexpr std::chrono::milliseconds kRoughCutTimeLimit = std::chrono::minutes(20);

// How long fetching one web clip may take, redirects included.
inline constexpr std::uint64_t kRoughCutDownloadSecs = 600;

// The only protocol ffmpeg may open while joining: clips on the web are fetched by the
// render itself beforehand, so no list or clip can make ffmpeg reach the network.
inline constexpr std::string_view kRoughCutProtocols = "file";

// "kestrix:media-plan-render". Fails with "projectId is required", the export's error,
// "media plan packagePath missing" / "media plan concatPath missing", the ffmpeg
// lookup's error, the list's read error, "rough-cut.ffconcat has no media file
// entries", the refusal of `check_local_entries_in_scope` (before any clip is looked
// at), "rough-cut.ffconcat references missing files: <entries>", the refusals of
// `check_entries_are_local_files`, "rough-cut.ffconcat entry could not be fetched:
// <entry> (<reason>)", "rough-cut.ffconcat references playlists or non-media files:
// <entries>", the error of `run_ffmpeg_concat`, or the error of moving the finished cut
// into place. Web entries (http and https) are
// fetched first through the checked media download (video cap, addresses checked and
// pinned, redirects checked, no proxy, playlists refused; only the hosts of the user's
// configured image and video sources may be local) into a work folder in the package
// folder that is removed afterwards; ffmpeg then joins only local files, listed afresh
// by the places their links lead to.
// Answers {"ffmpeg", "inputCount", "packagePath", "path", "project", "sizeBytes",
// "success"}. The store lock is held only while exporting and while recording, never
// while fetching or while ffmpeg runs.
Result<Json> render_kestrix_rough_cut(const state::AppHandle& app, AppState& state,
                                     const KestrixProjectRequest& request);

// The media file entries of a concat list: the "file" lines, their quoting undone
// ("'\''" is a quote, a doubled backslash one backslash); blank ones dropped.
std::vector<std::string> ffconcat_file_entries(std::string_view list_text);

// Whether an entry is read as a web address ("http://" or "https://", lower case).
bool is_web_entry(std::string_view entry);

// Fails with "rough-cut.ffconcat references missing files: " and the local entries
// (an absolute path as it is, a relative one from the package folder) that name
// nothing, joined by ", ".
Result<void> check_local_entries_exist(const std::vector<std::string>& entries,
                                       const std::filesystem::path& package_folder);

// The local entries (an absolute path as it is, a relative one from the package
// folder) must lead, once their links are followed, inside one of `roots` (the
// workspace and the app's media folders in it). Fails with "rough-cut.ffconcat
// references files outside the workspace: " and those entries joined by ", ". Nothing
// is opened, so a refused file is never read and a missing one outside never told
// apart from a present one.
Result<void> check_local_entries_in_scope(const std::vector<std::string>& entries,
                                          const std::filesystem::path& package_folder,
                                          const std::vector<std::filesystem::path>& roots);

// The media items of a concat list as `ffconcat_file_entries` reads their entries, each
// with the "duration" line that follows it (a number; others ignored).
std::vector<ConcatItem> ffconcat_items(std::string_view list_text);

// Local entries that ffmpeg would open through a protocol ("tcp:…", "file:…",
// "subfile,…") rather than as a file of that name are refused, as are entries holding
// control characters. Fails with "rough-cut.ffconcat references refused addresses: "
// and "<entry> (not a local file)" joined by ", ".
Result<void> check_entries_are_local_files(const std::vector<std::string>& entries);

// Runs ffmpeg once in `working_folder` with "-nostdin -y -loglevel error -xerror
// -protocol_whitelist <kRoughCutProtocols> -safe 0 -f concat -i <list> -c copy
// <output>" (a clip it cannot read fails the run rather than being left out, and only
// errors are written), as a recorded
// execution under the confinement of the app's own ffmpeg runs: the system folders,
// ffmpeg's own folders, the working folder and `read_paths` read-only, only the
// output's folder writable, no network. Answers {"status": 0, "stderr", "stdout"} (the
// last kRoughCutLogTailChars characters of each); fails with "ffmpeg rough cut render
// failed: " and the first 1200 characters of the run's failure: its trimmed error
// output, that it timed out (the process group is killed), or that bubblewrap is
// missing, in which case nothing runs.
inline constexpr std::size_t kRoughCutLogTailChars = 16000;
Result<Json> run_ffmpeg_concat(const state::AppHandle& app, AppState& state, const std::filesystem::path& program,
                               const std::filesystem::path& working_folder,
                               const std::filesystem::path& concat_path, const std::filesystem::path& output_path,
                               const std::vector<std::string>& read_paths,
                               std::chrono::milliseconds time_limit = kRoughCutTimeLimit);

// The store write of a render: appends the render entry to the project metadata's
// "mediaPlanRenders" and the "kestrix-rough-cut" artifact to the project's artifacts,
// sets updatedAt, and answers as `render_kestrix_rough_cut` does ("Kestrix project not
// found" when the project is gone).
Result<Json> record_kestrix_rough_cut_in_store(AppState& state, std::string_view project_id,
                                               const std::filesystem::path& output_path,
                                               const std::filesystem::path& package_path,
                                               const std::filesystem::path& concat_path,
                                               const std::vector<std::string>& entries, std::uint64_t size_bytes,
                                               const Json& ffmpeg);

}  // namespace vantor::kestrix
