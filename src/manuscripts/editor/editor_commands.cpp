#include "manuscripts/editor/editor_commands.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "manuscript_package/editor_project.h"
#include "manuscript_package/package_json.h"
#include "manuscripts/editor/editor_document.h"

namespace vantor::manuscripts {

// The steps live in a namespace of their own: this file is compiled in one batch with
// its neighbours, whose file-local helpers have the same short names.
namespace editor_command_steps {
namespace {

using manuscript_package::json_values::array_member_mut;
using manuscript_package::json_values::saturating_add_i64;
using manuscript_package::json_values::saturating_sub_i64;
using manuscript_package::json_values::string_member;
using manuscript_package::json_values::whole_member;
using manuscript_package::json_values::whole_number;

constexpr std::string_view kItemsMissing = "Editor project items missing";
constexpr std::string_view kTracksMissing = "Editor project tracks missing";
constexpr std::string_view kAssetsMissing = "Editor project assets missing";
constexpr std::string_view kStageMissing = "Editor project stage missing";






// An id of a command: the string under the key, else the empty text (which then finds
// only an element whose "id" is the empty string).
std::string id_of(const Json& command, std::string_view key) {
  const std::string* id = string_member(command, key);
  return id ? *id : std::string();
}

// The "id" of a list element, with a missing or non-string id read as the empty text.
std::string element_id(const Json& element) { return id_of(element, "id"); }

// The string elements of an id list; a missing or non-array list is empty.
std::set<std::string> id_set(const Json& command, std::string_view key) {
  std::set<std::string> ids;
  const Json* list = json_member(&command, key);
  if (!list || !list->is_array()) return ids;
  for (const Json& element : *list) {
    if (element.is_string()) ids.insert(element.get<std::string>());
  }
  return ids;
}


// The first element whose string "id" equals `id`.
Json* first_with_id(Json& list, std::string_view id) {
  for (Json& element : list) {
    const std::string* element_id = string_member(element, "id");
    if (element_id && *element_id == id) return &element;
  }
  return nullptr;
}

// Every member of the patch replaces the target's, nested objects whole; anything but
// two objects changes nothing.
void merge_into(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) return;
  for (const auto& [key, value] : patch.items()) target[key] = value;
}

// The command's "patch", an empty object when it has none.
Json patch_of(const Json& command) {
  const Json* patch = json_member(&command, "patch");
  return patch ? *patch : Json::object();
}

void renumber_tracks(Json& tracks) {
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    if (tracks[index].is_object()) tracks[index]["order"] = static_cast<std::uint64_t>(index);
  }
}

Result<void> upsert_assets(Json& project, const Json& command) {
  Json* assets = array_member_mut(project, "assets");
  if (!assets) return fail(std::string(kAssetsMissing));
  const Json* incoming = json_member(&command, "assets");
  if (!incoming || !incoming->is_array()) return {};
  for (const Json& asset : *incoming) {
    const std::string* id = string_member(asset, "id");
    if (!id || id->empty()) continue;
    if (Json* existing = first_with_id(*assets, *id)) {
      *existing = asset;
    } else {
      assets->push_back(asset);
    }
  }
  return {};
}

char track_letter(std::string_view kind) {
  if (kind == "audio") return 'A';
  if (kind == "text") return 'T';
  if (kind == "motion") return 'M';
  if (kind == "subtitle") return 'S';
  return 'V';
}

bool track_id_taken(const Json& tracks, std::string_view id) {
  return std::any_of(tracks.begin(), tracks.end(), [&](const Json& track) {
    const std::string* track_id = string_member(track, "id");
    return track_id && *track_id == id;
  });
}

// The letter and one more than the largest number n of the tracks named the letter
// followed by a decimal integer (sign and leading zeros allowed); the letter and 1 when
// none counts.
std::string next_track_id(const Json& tracks, char letter) {
  std::optional<std::int64_t> largest;
  for (const Json& track : tracks) {
    const std::string* id = string_member(track, "id");
    if (!id || id->size() < 2 || (*id)[0] != letter) continue;
    const auto number = parse_i64_decimal(std::string_view(*id).substr(1));
    if (number && (!largest || *number > *largest)) largest = number;
  }
  std::string id = std::string(1, letter) + std::to_string(largest ? saturating_add_i64(*largest, 1) : 1);
  // Only a number at the top of the range can repeat; the first free small one is used then.
  for (std::int64_t number = 1; track_id_taken(tracks, id); ++number) {
    id = std::string(1, letter) + std::to_string(number);
  }
  return id;
}

Result<void> add_track(Json& project, const Json& command) {
  const std::string* given_kind = string_member(command, "kind");
  const std::string kind = given_kind ? *given_kind : std::string("video");
  Json* tracks = array_member_mut(project, "tracks");
  if (!tracks) return fail(std::string(kTracksMissing));
  // Track ids must stay unique (the timeline gathers a track's items by id): an id that
  // is already taken gets a fresh one instead.
  const std::string* given_id = string_member(command, "trackId");
  const std::string id =
      given_id && !track_id_taken(*tracks, *given_id) ? *given_id : next_track_id(*tracks, track_letter(kind));
  tracks->push_back(Json{{"id", id},
                         {"kind", kind},
                         {"name", id},
                         {"order", static_cast<std::uint64_t>(tracks->size())},
                         {"ui", manuscript_package::editor_track_ui_default()}});
  return {};
}

Result<void> delete_tracks(Json& project, const Json& command) {
  Json* tracks = array_member_mut(project, "tracks");
  if (!tracks) return fail(std::string(kTracksMissing));
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  const std::set<std::string> ids = id_set(command, "trackIds");
  tracks->erase(std::remove_if(tracks->begin(), tracks->end(),
                               [&](const Json& track) { return ids.contains(element_id(track)); }),
                tracks->end());
  items->erase(std::remove_if(items->begin(), items->end(),
                              [&](const Json& item) { return ids.contains(id_of(item, "trackId")); }),
               items->end());
  renumber_tracks(*tracks);
  return {};
}

Result<void> reorder_tracks(Json& project, const Json& command) {
  Json* tracks = array_member_mut(project, "tracks");
  if (!tracks) return fail(std::string(kTracksMissing));
  const std::string id = id_of(command, "trackId");
  Json* found = first_with_id(*tracks, id);
  if (!found) return {};
  const std::size_t index = static_cast<std::size_t>(found - &(*tracks)[0]);
  const std::size_t count = tracks->size();
  const Json* direction = json_member(&command, "direction");
  const bool down = direction && direction->is_string() && direction->get_ref<const std::string&>() == "down";
  const std::size_t target = down ? std::min(index + 1, count - 1) : (index == 0 ? 0 : index - 1);
  Json moved = std::move((*tracks)[index]);
  tracks->erase(tracks->begin() + static_cast<std::ptrdiff_t>(index));
  tracks->insert(tracks->begin() + static_cast<std::ptrdiff_t>(target), std::move(moved));
  renumber_tracks(*tracks);
  return {};
}

Result<void> set_track_ui(Json& project, const Json& command) {
  auto tracks = editor_project_tracks_mut(project);
  if (!tracks) return fail(std::move(tracks.error()));
  Json* track = first_with_id(**tracks, id_of(command, "trackId"));
  if (!track || !track->is_object()) return {};
  Json ui = track->contains("ui") ? (*track)["ui"] : Json::object();
  merge_into(ui, patch_of(command));
  (*track)["ui"] = std::move(ui);
  return {};
}

Result<void> add_item(Json& project, const Json& command) {
  const Json* item = json_member(&command, "item");
  if (!item) return {};
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  items->push_back(*item);
  return {};
}

Result<void> update_item(Json& project, const Json& command) {
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  if (Json* item = first_with_id(*items, id_of(command, "itemId"))) merge_into(*item, patch_of(command));
  return {};
}

Result<void> delete_items(Json& project, const Json& command, bool single_allowed) {
  std::set<std::string> ids;
  const Json* listed = json_member(&command, "itemIds");
  if (listed && listed->is_array()) {
    ids = id_set(command, "itemIds");
  } else if (const std::string* single = string_member(command, "itemId"); single_allowed && single) {
    ids.insert(*single);
  }
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  items->erase(
      std::remove_if(items->begin(), items->end(), [&](const Json& item) { return ids.contains(element_id(item)); }),
      items->end());
  return {};
}

// A new item id of the form "item-<digits>" that no item of the list has yet.
std::string fresh_item_id(Json& items) {
  std::string id = make_id("item");
  while (first_with_id(items, id)) id = make_id("item");
  return id;
}

Result<void> split_item(Json& project, const Json& command) {
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  Json* item = first_with_id(*items, id_of(command, "itemId"));
  if (!item) return {};
  const std::int64_t from = whole_member(*item, "fromMs");
  const std::int64_t duration = whole_member(*item, "durationMs");
  const std::int64_t split_at = whole_member(command, "splitMs");
  const std::int64_t left = saturating_sub_i64(split_at, from);
  if (left <= 0 || split_at >= saturating_add_i64(from, duration)) return {};

  (*item)["durationMs"] = whole_number(left);
  Json second = *item;
  second["id"] = fresh_item_id(*items);
  second["fromMs"] = whole_number(split_at);
  second["durationMs"] = whole_number(saturating_sub_i64(duration, left));
  if (const auto trim_in = json_whole_i64(json_member(item, "trimInMs"))) {
    second["trimInMs"] = whole_number(saturating_add_i64(*trim_in, left));
  }
  const std::ptrdiff_t position = item - &(*items)[0];
  items->insert(items->begin() + position + 1, std::move(second));
  return {};
}

Result<void> move_items(Json& project, const Json& command) {
  Json* items = array_member_mut(project, "items");
  if (!items) return fail(std::string(kItemsMissing));
  const std::set<std::string> ids = id_set(command, "itemIds");
  const std::int64_t delta = whole_member(command, "deltaMs");
  const std::string* target_track = string_member(command, "targetTrackId");
  for (Json& item : *items) {
    if (!item.is_object() || !ids.contains(element_id(item))) continue;
    item["fromMs"] = whole_number(std::max<std::int64_t>(0, saturating_add_i64(whole_member(item, "fromMs"), delta)));
    if (target_track) item["trackId"] = *target_track;
  }
  return {};
}

Result<void> retime_item(Json& project, const Json& command) {
  auto items = editor_project_items_mut(project);
  if (!items) return fail(std::move(items.error()));
  Json* item = first_with_id(**items, id_of(command, "itemId"));
  if (!item) return {};
  for (const char* key : {"fromMs", "durationMs"}) {
    const Json* value = json_member(&command, key);
    if (value && !value->is_null()) (*item)[key] = *value;
  }
  return {};
}

// The stage map under `key`, created as {} when missing; `error` when it is not an object.
Result<Json*> stage_map(Json& stage, const char* key, std::string_view error) {
  if (!stage.contains(key)) stage[key] = Json::object();
  Json& map = stage[key];
  if (!map.is_object()) return fail(std::string(error));
  return &map;
}

Result<void> update_stage_item(Json& project, const Json& command) {
  if (!project.is_object() || !project.contains("stage") || !project["stage"].is_object()) {
    return fail(std::string(kStageMissing));
  }
  Json& stage = project["stage"];
  const std::string item_id = id_of(command, "itemId");
  if (const Json* patch = json_member(&command, "patch"); patch && patch->is_object()) {
    auto transforms = stage_map(stage, "itemTransforms", "Stage itemTransforms missing");
    if (!transforms) return fail(std::move(transforms.error()));
    Json& map = **transforms;
    if (!map.contains(item_id)) map[item_id] = Json::object();
    merge_into(map[item_id], *patch);
  }
  struct StageValue {
    const char* command_key;
    const char* map_key;
    std::string_view error;
  };
  for (const StageValue& field : {StageValue{"visible", "itemVisibility", "Stage itemVisibility missing"},
                                  StageValue{"locked", "itemLocks", "Stage itemLocks missing"},
                                  StageValue{"groupId", "itemGroups", "Stage itemGroups missing"}}) {
    const Json* value = json_member(&command, field.command_key);
    if (!value) continue;
    auto map = stage_map(stage, field.map_key, field.error);
    if (!map) return fail(std::move(map.error()));
    (**map)[item_id] = *value;
  }
  return {};
}

Result<void> animation_layer_create(Json& project, const Json& command) {
  auto layers = editor_project_animation_layers_mut(project);
  if (!layers) return fail(std::move(layers.error()));
  const Json* layer = json_member(&command, "layer");
  (*layers)->push_back(layer ? *layer : Json::object());
  return {};
}

Result<void> animation_layer_update(Json& project, const Json& command) {
  auto layers = editor_project_animation_layers_mut(project);
  if (!layers) return fail(std::move(layers.error()));
  if (Json* layer = first_with_id(**layers, id_of(command, "layerId"))) merge_into(*layer, patch_of(command));
  return {};
}

Result<void> animation_layer_delete(Json& project, const Json& command) {
  auto layers = editor_project_animation_layers_mut(project);
  if (!layers) return fail(std::move(layers.error()));
  const std::string id = id_of(command, "layerId");
  Json& list = **layers;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Json& layer) {
                              const std::string* layer_id = string_member(layer, "id");
                              return layer_id && *layer_id == id;
                            }),
             list.end());
  return {};
}

}  // namespace

Result<void> apply_one(Json& project, const Json& command) {
  const std::string* type = string_member(command, "type");
  if (!type) return {};
  if (*type == "upsert_assets") return upsert_assets(project, command);
  if (*type == "add_track") return add_track(project, command);
  if (*type == "delete_tracks") return delete_tracks(project, command);
  if (*type == "reorder_tracks") return reorder_tracks(project, command);
  if (*type == "set_track_ui") return set_track_ui(project, command);
  if (*type == "add_item") return add_item(project, command);
  if (*type == "update_item") return update_item(project, command);
  if (*type == "delete_item") return delete_items(project, command, true);
  if (*type == "delete_items") return delete_items(project, command, false);
  if (*type == "split_item") return split_item(project, command);
  if (*type == "move_items") return move_items(project, command);
  if (*type == "retime_item") return retime_item(project, command);
  if (*type == "update_stage_item") return update_stage_item(project, command);
  if (*type == "animation_layer_create") return animation_layer_create(project, command);
  if (*type == "animation_layer_update") return animation_layer_update(project, command);
  if (*type == "animation_layer_delete") return animation_layer_delete(project, command);
  return {};
}

}  // namespace editor_command_steps

Result<void> apply_editor_command(Json& project, const Json& command) {
  return editor_command_steps::apply_one(project, command);
}

Result<void> apply_editor_commands(Json& project, const Json& commands) {
  if (auto ensured = ensure_motion_track(project); !ensured) return ensured;
  if (commands.is_array()) {
    for (const Json& command : commands) {
      if (auto applied = apply_editor_command(project, command); !applied) return applied;
    }
  }
  return normalize_editor_project_timeline(project);
}

}  // namespace vantor::manuscripts
