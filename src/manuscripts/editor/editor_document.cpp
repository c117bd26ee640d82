#include "manuscripts/editor/editor_document.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/remotion_scene.h"

namespace vantor::manuscripts {

namespace {

using manuscript_package::json_values::array_member_mut;
using manuscript_package::json_values::saturating_add_i64;
using manuscript_package::json_values::string_member;
using manuscript_package::json_values::whole_member;
using manuscript_package::json_values::whole_number;

constexpr std::string_view kItemsMissing = "Editor project items missing";
constexpr std::string_view kTracksMissing = "Editor project tracks missing";
constexpr std::int64_t kMinimumLayerDurationMs = 300;






// Each string id of the list to the index of its last occurrence.
std::map<std::string, std::size_t> position_map(const Json& list) {
  std::map<std::string, std::size_t> positions;
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (const std::string* id = string_member(list[index], "id")) positions[*id] = index;
  }
  return positions;
}

// Start first, then the position of the element's id in the list it came from; the
// sort is stable, so what is left keeps list order.
void sort_by_timeline_key(std::vector<Json>& elements, const std::map<std::string, std::size_t>& positions) {
  const auto position = [&](const Json& element) -> std::size_t {
    const std::string* id = string_member(element, "id");
    if (!id) return 0;
    const auto found = positions.find(*id);
    return found == positions.end() ? 0 : found->second;
  };
  std::stable_sort(elements.begin(), elements.end(), [&](const Json& left, const Json& right) {
    const std::int64_t left_from = whole_member(left, "fromMs");
    const std::int64_t right_from = whole_member(right, "fromMs");
    if (left_from != right_from) return left_from < right_from;
    return position(left) < position(right);
  });
}

Json default_track_ui() {
  return Json{{"collapsed", false}, {"hidden", false}, {"locked", false},
              {"muted", false},     {"solo", false},   {"volume", 1.0}};
}

// The tracks in display order: stably by "order". A track id given twice is outside the
// document's model; only its first track in display order counts, so nothing is laid
// out twice.
struct OrderedTrack {
  std::optional<std::string> id;  // none when the track has no string "id"
  std::string kind;
};
std::vector<OrderedTrack> tracks_in_display_order(const Json& project) {
  std::vector<Json> tracks;
  if (const Json* list = json_member(&project, "tracks"); list && list->is_array()) {
    tracks.assign(list->begin(), list->end());
  }
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const Json& left, const Json& right) { return whole_member(left, "order") < whole_member(right, "order"); });
  std::vector<OrderedTrack> ordered;
  std::set<std::string> seen;
  for (const Json& track : tracks) {
    const std::string* id = string_member(track, "id");
    const std::string* kind = string_member(track, "kind");
    if (id && !seen.insert(*id).second) continue;
    ordered.push_back({id ? std::optional<std::string>(*id) : std::nullopt, kind ? *kind : std::string()});
  }
  return ordered;
}

void lay_out_animation_layers(Json& project, const std::vector<std::string>& motion_track_ids) {
  auto layers_found = editor_project_animation_layers_mut(project);
  if (!layers_found) return;
  Json& layers = **layers_found;
  const auto positions = position_map(layers);
  const std::set<std::string> motion_ids(motion_track_ids.begin(), motion_track_ids.end());
  Json laid_out = Json::array();
  for (const std::string& track_id : motion_track_ids) {
    std::vector<Json> track_layers;
    for (const Json& layer : layers) {
      const std::string* owner = string_member(layer, "trackId");
      if (owner && *owner == track_id) track_layers.push_back(layer);
    }
    sort_by_timeline_key(track_layers, positions);
    std::int64_t cursor = 0;
    std::uint64_t z_index = 0;
    for (Json& layer : track_layers) {
      const std::int64_t start = std::max(whole_member(layer, "fromMs"), cursor);
      const std::int64_t duration = std::max(whole_member(layer, "durationMs"), kMinimumLayerDurationMs);
      layer["trackId"] = track_id;
      layer["fromMs"] = whole_number(start);
      layer["durationMs"] = whole_number(duration);
      layer["zIndex"] = z_index++;
      laid_out.push_back(std::move(layer));
      cursor = saturating_add_i64(start, duration);
    }
  }
  for (const Json& layer : layers) {
    const std::string* owner = string_member(layer, "trackId");
    if (!owner || !motion_ids.contains(*owner)) laid_out.push_back(layer);
  }
  layers = std::move(laid_out);
}

}  // namespace

Result<Json*> editor_project_items_mut(Json& project) {
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  return items;
}

Result<Json*> editor_project_tracks_mut(Json& project) {
  Json* tracks = array_member_mut(project, "tracks");
  if (!tracks) return fail(std::string(kTracksMissing));
  return tracks;
}

Result<Json*> editor_project_animation_layers_mut(Json& project) {
  if (!project.is_object()) return fail(std::string(kEditorProjectNotAnObject));
  Json& layers = project["animationLayers"];
  if (!layers.is_array()) layers = Json::array();
  return &layers;
}

Result<void> ensure_editor_track(Json& project, std::string_view track_id) {
  auto tracks = editor_project_tracks_mut(project);
  if (!tracks) return fail(std::move(tracks.error()));
  for (const Json& track : **tracks) {
    const std::string* id = string_member(track, "id");
    if (id && *id == track_id) return {};
  }
  const std::uint64_t order = (*tracks)->size();
  (*tracks)->push_back(Json{{"id", std::string(track_id)},
                            {"kind", "subtitle"},
                            {"name", std::string(track_id)},
                            {"order", order},
                            {"ui", default_track_ui()}});
  return {};
}

Result<void> ensure_motion_track(Json& project) {
  auto tracks = editor_project_tracks_mut(project);
  if (!tracks) return fail(std::move(tracks.error()));
  std::optional<std::int64_t> largest;
  for (const Json& track : **tracks) {
    const std::string* id = string_member(track, "id");
    if (id && *id == "M1") return {};
    if (const auto order = json_whole_i64(json_member(&track, "order"))) {
      largest = largest ? std::max(*largest, *order) : *order;
    }
  }
  const std::int64_t order = largest ? saturating_add_i64(*largest, 1) : 0;
  (*tracks)->push_back(
      Json{{"id", "M1"}, {"kind", "motion"}, {"name", "M1"}, {"order", whole_number(order)}, {"ui", default_track_ui()}});
  return {};
}

Result<void> normalize_editor_project_timeline(Json& project) {
  const std::vector<OrderedTrack> tracks = tracks_in_display_order(project);

  std::optional<std::string> primary_video;
  for (const OrderedTrack& track : tracks) {
    if (track.kind != "video") continue;
    primary_video = track.id;
    break;
  }
  std::vector<std::string> motion_track_ids;
  for (const OrderedTrack& track : tracks) {
    if (track.id && track.kind == "motion") motion_track_ids.push_back(*track.id);
  }
  if (!motion_track_ids.empty()) lay_out_animation_layers(project, motion_track_ids);

  auto items_found = editor_project_items_mut(project);
  if (!items_found) return fail(std::move(items_found.error()));
  Json& items = **items_found;

  // Motion items are a view of the animation layers: rebuilt whole every time.
  Json rebuilt = Json::array();
  for (Json& item : items) {
    const std::string* type = string_member(item, "type");
    if (!type || *type != "motion") rebuilt.push_back(std::move(item));
  }
  if (const Json* layers = json_member(&project, "animationLayers"); layers && layers->is_array()) {
    for (const Json& layer : *layers) rebuilt.push_back(manuscript_package::motion_item_from_animation_layer(layer));
  }

  const auto positions = position_map(rebuilt);
  std::set<std::string> track_ids;
  Json placed = Json::array();
  for (const OrderedTrack& track : tracks) {
    if (!track.id) continue;
    track_ids.insert(*track.id);
    std::vector<Json> track_items;
    for (const Json& item : rebuilt) {
      const std::string* owner = string_member(item, "trackId");
      if (owner && *owner == *track.id) track_items.push_back(item);
    }
    sort_by_timeline_key(track_items, positions);
    const bool packed = primary_video && *primary_video == *track.id;
    std::int64_t cursor = 0;
    for (Json& item : track_items) {
      const std::int64_t start = packed ? cursor : std::max(whole_member(item, "fromMs"), cursor);
      item["fromMs"] = whole_number(start);
      const std::int64_t duration = whole_member(item, "durationMs");
      cursor = duration > 0 ? saturating_add_i64(start, duration) : start;
      placed.push_back(std::move(item));
    }
  }
  for (Json& item : rebuilt) {
    const std::string* owner = string_member(item, "trackId");
    if (!owner || !track_ids.contains(*owner)) placed.push_back(std::move(item));
  }
  items = std::move(placed);
  return {};
}

}  // namespace vantor::manuscripts
