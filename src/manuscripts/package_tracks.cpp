#include "manuscripts/package_tracks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/timeline.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/request_reading.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrackChannelArgsRequired = "filePath and trackId are required";
constexpr std::string_view kTimelineTrackNotFound = "Track not found in timeline";

// The timeline kind a new track of the payload's "kind" gets.
std::string_view timeline_kind_for_request(std::string_view kind) {
  if (kind == "audio") return "Audio";
  if (kind == "text" || kind == "caption" || kind == "subtitle") return "Subtitle";
  return "Video";
}

// The kind of an existing track, by the first byte of its name (case-sensitive).
std::string_view timeline_kind_of_name(std::optional<std::string_view> name) {
  if (!name || name->empty()) return "Video";
  switch (name->front()) {
    case 'S':
    case 'T':
    case 'C':
      return "Subtitle";
    case 'A':
      return "Audio";
    default:
      return "Video";
  }
}

// The position of the first track named `id`.
std::optional<std::size_t> find_timeline_track(const Json& tracks, std::string_view id) {
  for (std::size_t position = 0; position < tracks.size(); ++position) {
    if (package_track_name(tracks[position]) == id) return position;
  }
  return std::nullopt;
}

// One more than the largest whole number after `letter` among the track names; 1 when
// none has one.
std::int64_t next_track_number(const Json& tracks, char letter) {
  std::optional<std::int64_t> largest;
  for (const Json& track : tracks) {
    const auto name = package_track_name(track);
    if (!name || name->empty() || name->front() != letter) continue;
    if (auto number = parse_i64_decimal(name->substr(1))) largest = std::max(largest.value_or(*number), *number);
  }
  if (!largest) return 1;
  // A track already numbered at the 64-bit limit is reused rather than wrapped around.
  return *largest == std::numeric_limits<std::int64_t>::max() ? *largest : *largest + 1;
}

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::AddPackageTrackRequest, "AddPackageTrackRequest",
    optional("filePath", &R::file_path), optional("kind", &R::kind));

VANTOR_RECORD(manuscripts::MovePackageTrackRequest, "MovePackageTrackRequest",
    optional("filePath", &R::file_path), optional("trackId", &R::track_id),
    optional("direction", &R::direction));

VANTOR_RECORD(manuscripts::DeletePackageTrackRequest, "DeletePackageTrackRequest",
    optional("filePath", &R::file_path), optional("trackId", &R::track_id));

VANTOR_RECORD(manuscripts::PackageTrackUiRequest, "PackageTrackUiRequest",
    optional("filePath", &R::file_path), defaulted("trackUi", &R::track_ui));

}  // namespace vantor

namespace vantor::manuscripts {

Json read_package_timeline(const fs::path& package_folder) {
  const std::string folder_name = package_folder.filename().string();
  const std::string name = folder_name.empty() || !is_valid_utf8(folder_name) ? "Untitled" : folder_name;
  return helpers::read_json_value_or(package_folder / "timeline.otio.json",
                                     manuscript_package::create_empty_otio_timeline(name));
}

Json* package_timeline_tracks(Json& timeline) {
  if (!timeline.is_object()) return nullptr;
  auto tracks = timeline.find("tracks");
  if (tracks == timeline.end() || !tracks->is_object()) return nullptr;
  auto children = tracks->find("children");
  if (children == tracks->end() || !children->is_array()) return nullptr;
  return &*children;
}

std::optional<std::string_view> package_track_name(const Json& track) {
  const Json* name = json_member(&track, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  return std::string_view(name->get_ref<const std::string&>());
}

Json* package_track_clips(Json& track) {
  if (!track.is_object()) return nullptr;
  auto clips = track.find("children");
  return clips != track.end() && clips->is_array() ? &*clips : nullptr;
}

Result<void> write_package_timeline(const fs::path& package_folder, Json& timeline) {
  manuscript_package::normalize_package_timeline(timeline);
  return helpers::write_json_value(package_folder / "timeline.otio.json", timeline);
}

Result<Json> package_state_answer(const fs::path& package_folder, Json answer) {
  auto package_state = manuscript_package::get_manuscript_package_state(package_folder);
  if (!package_state) return fail(std::move(package_state.error()));
  answer["state"] = std::move(*package_state);
  answer["success"] = true;
  return answer;
}

Result<Json> add_package_track(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<AddPackageTrackRequest>(
      payload, [&](const AddPackageTrackRequest& request) { return add_package_track(state, request); });
}

Result<Json> add_package_track(AppState& state, const AddPackageTrackRequest& request) {
  auto folder = helpers::resolve_manuscript_path(state, request.file_path.value_or(""));
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");
  const std::string_view kind = timeline_kind_for_request(request.kind.value_or("video"));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  const char letter = kind.front();
  const std::string name = letter + std::to_string(next_track_number(*tracks, letter));
  if (auto added = manuscript_package::ensure_timeline_track(timeline, name, kind); !added) {
    return fail(std::move(added.error()));
  }
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  return package_state_answer(*folder);
}

Result<Json> move_package_track(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<MovePackageTrackRequest>(
      payload, [&](const MovePackageTrackRequest& request) { return move_package_track(state, request); });
}

Result<Json> move_package_track(AppState& state, const MovePackageTrackRequest& request) {
  const auto& track_id = request.track_id;
  if (!request.file_path || !track_id) return refusal(kTrackChannelArgsRequired);
  const bool down = request.direction == "down";
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
  if (!folder) return fail(std::move(folder.error()));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  const auto from = find_timeline_track(*tracks, *track_id);
  if (!from) return refusal(kTimelineTrackNotFound);
  const std::size_t to = down ? std::min(*from + 1, tracks->size() - 1) : (*from == 0 ? 0 : *from - 1);
  if (to != *from) {
    std::swap((*tracks)[*from], (*tracks)[to]);
    if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  }
  return package_state_answer(*folder);
}

Result<Json> delete_package_track(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<DeletePackageTrackRequest>(
      payload, [&](const DeletePackageTrackRequest& request) { return delete_package_track(state, request); });
}

Result<Json> delete_package_track(AppState& state, const DeletePackageTrackRequest& request) {
  const auto& track_id = request.track_id;
  if (!request.file_path || !track_id) return refusal(kTrackChannelArgsRequired);
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
  if (!folder) return fail(std::move(folder.error()));

  auto package_lock = lock_manuscript_package(*folder);
  Json timeline = read_package_timeline(*folder);
  Json* tracks = package_timeline_tracks(timeline);
  if (tracks == nullptr) return fail(std::string(kTimelineTracksMissing));
  const auto position = find_timeline_track(*tracks, *track_id);
  if (!position) return refusal(kTimelineTrackNotFound);
  const std::string_view kind = timeline_kind_of_name(*track_id);
  const auto same_kind = std::count_if(tracks->begin(), tracks->end(), [&](const Json& track) {
    return timeline_kind_of_name(package_track_name(track)) == kind;
  });
  if (same_kind < 2) return refusal("At least one track per media kind must remain");
  const Json* clips = package_track_clips((*tracks)[*position]);
  if (clips != nullptr && !clips->empty()) return refusal("Only empty tracks can be deleted");
  tracks->erase(tracks->begin() + static_cast<std::ptrdiff_t>(*position));
  if (auto written = write_package_timeline(*folder, timeline); !written) return fail(std::move(written.error()));
  return package_state_answer(*folder);
}

Result<Json> update_package_track_ui(const state::AppHandle&, AppState& state, const Json& payload) {
  return answer_manuscripts_request<PackageTrackUiRequest>(
      payload, [&](const PackageTrackUiRequest& request) { return update_package_track_ui(state, request); });
}

Result<Json> update_package_track_ui(AppState& state, const PackageTrackUiRequest& request) {
  if (!request.file_path) return refusal("filePath is required");
  const Json track_ui = request.track_ui.given ? sent_json(request.track_ui) : Json::object();
  auto folder = helpers::resolve_manuscript_path(state, *request.file_path);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return refusal("Not a manuscript package");

  auto package_lock = lock_manuscript_package(*folder);
  if (auto written = helpers::write_json_value(*folder / "track-ui.json", track_ui); !written) {
    return fail(std::move(written.error()));
  }
  return package_state_answer(*folder);
}

}  // namespace vantor::manuscripts
