#include "library/animation_elements.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "knowledge/meta_file_lock.h"
#include "library/refusal.h"
#include "platform/opener.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "workspace/json_util.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultSaveName = "未命名动画元素";
constexpr std::string_view kBuiltinPrefix = "builtin:";

fs::path element_file(const fs::path& folder, std::string_view name) {
  return folder / (helpers::slug_from_relative_path(name) + ".json");
}

// Only elements that draw something besides text belong on the shared shelf; a layer
// of captions alone is tied to its own video.
bool has_non_text_entity(const Json& layer) {
  const Json* entities = json_member(&layer, "entities");
  if (!entities || !entities->is_array()) return false;
  for (const Json& entity : *entities) {
    const Json* type = json_member(&entity, "type");
    if (type && type->is_string() && type->get_ref<const std::string&>() != "text") return true;
  }
  return false;
}

// The layer's value under the key as it is, else the fallback.
Json layer_value_or(const Json& layer, std::string_view key, Json fallback) {
  const Json* value = json_member(&layer, key);
  return value ? *value : std::move(fallback);
}

struct AnimationSaveWire {
  std::optional<std::string> name;
  std::optional<record_io::JsonObject> layer;
};

struct AnimationDeleteWire {
  std::optional<std::string> storage_key;
};

}  // namespace

}  // namespace vantor::library

namespace vantor {

VANTOR_RECORD(library::AnimationSaveWire, "AnimationElementSaveRequest",
    optional("name", &R::name), optional("layer", &R::layer));

VANTOR_RECORD(library::AnimationDeleteWire, "AnimationElementDeleteRequest",
    optional("storageKey", &library::AnimationDeleteWire::storage_key));

}  // namespace vantor

namespace vantor::library {

Result<AnimationElementSaveRequest> read_animation_element_save_request(const Json& payload) {
  auto wire = record_io::read_request<AnimationSaveWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  AnimationElementSaveRequest request;
  request.name = normalize_optional_string(std::move(wire->name)).value_or(std::string(kDefaultSaveName));
  request.layer = wire->layer ? std::move(wire->layer->value) : Json::object();
  return request;
}

Result<AnimationElementDeleteRequest> read_animation_element_delete_request(const Json& payload) {
  // The page names the element by its key alone, as the payload's own text.
  if (payload.is_string()) {
    return AnimationElementDeleteRequest{std::string(trim_text(payload.get_ref<const std::string&>()))};
  }
  auto wire = record_io::read_request<AnimationDeleteWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return AnimationElementDeleteRequest{normalize_optional_string(std::move(wire->storage_key)).value_or("")};
}

std::vector<Json> builtin_animation_elements() {
  Json fall = {{"id", "apple-fall"},
               {"kind", "fall-bounce"},
               {"fromFrame", 0},
               {"durationInFrames", 30},
               {"params", {{"fromY", -420}, {"floorY", 760}, {"bounces", 3}, {"decay", 0.35}}}};
  Json apple = {{"id", "apple"},   {"type", "shape"},    {"shape", "apple"},
                {"x", 430},        {"y", 220},           {"width", 220},
                {"height", 260},   {"fill", "#d91f26"},  {"animations", Json::array({std::move(fall)})}};
  Json element = {{"id", "builtin:apple-drop"},
                  {"name", "苹果落地"},
                  {"storageKey", "builtin:apple-drop"},
                  {"source", "builtin"},
                  {"componentType", "apple-drop"},
                  {"durationMs", 1000},
                  {"renderMode", "motion-layer"},
                  {"props",
                   {{"templateId", "static"},
                    {"overlayTitle", "苹果落地"},
                    {"overlayBody", nullptr},
                    {"overlays", Json::array()}}},
                  {"entities", Json::array({std::move(apple)})}};
  return {std::move(element)};
}

Json animation_element_public_value(const Json& element) {
  const Json* id = json_member(&element, "id");
  const Json id_value = id ? *id : Json();
  return Json{{"id", id_value},
              {"name", layer_value_or(element, "name", "未命名元素")},
              {"storageKey", layer_value_or(element, "storageKey", id_value)},
              {"source", layer_value_or(element, "source", "workspace")},
              {"componentType", layer_value_or(element, "componentType", "scene-sequence")},
              {"durationMs", layer_value_or(element, "durationMs", 2000)},
              {"renderMode", layer_value_or(element, "renderMode", "motion-layer")},
              {"props", layer_value_or(element, "props", Json::object())},
              {"entities", layer_value_or(element, "entities", Json::array())}};
}

std::string path_file_stem_string(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  std::string stem = path.stem().string();
  if (!is_valid_utf8(stem)) return "";
  return stem;
}

Result<Json> animation_elements_list_value(AppState& state) {
  auto folder = workspace::remotion_elements_root(state);
  if (!folder) return fail(folder.error());
  Json items = Json::array();
  for (Json& builtin : builtin_animation_elements()) items.push_back(std::move(builtin));

  // What cannot be listed or read is left out rather than failing the whole shelf.
  std::error_code error;
  fs::directory_iterator entries(*folder, error);
  if (error) return Json{{"items", std::move(items)}, {"success", true}};
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *entries;
    std::error_code kind_error;
    if (!entry.is_regular_file(kind_error) || entry.path().extension() != ".json") continue;
    std::optional<Json> element = workspace::read_json_value(entry.path());
    if (element) items.push_back(animation_element_public_value(*element));
  }
  return Json{{"items", std::move(items)}, {"success", true}};
}

Result<Json> animation_elements_save_value(AppState& state, const AnimationElementSaveRequest& request) {
  auto folder = workspace::remotion_elements_root(state);
  if (!folder) return fail(folder.error());
  const std::string& name = request.name;
  const Json& layer = request.layer;
  if (!has_non_text_entity(layer)) return refusal("纯文字动画不应保存到共享动画元素库");

  const fs::path target = element_file(*folder, name);
  std::optional<std::string> id = payload_string(layer, "id");
  const Json element = {{"id", id ? std::move(*id) : make_id("animation-element")},
                        {"name", name},
                        {"storageKey", path_file_stem_string(target)},
                        {"source", "workspace"},
                        {"componentType", layer_value_or(layer, "componentType", "scene-sequence")},
                        {"durationMs", layer_value_or(layer, "durationMs", 2000)},
                        {"renderMode", layer_value_or(layer, "renderMode", "motion-layer")},
                        {"props", layer_value_or(layer, "props", Json::object())},
                        {"entities", layer_value_or(layer, "entities", Json::array())}};
  // Replaced whole through a sibling: two saves of one slug leave one complete element
  // (the later one), and a crash never leaves half a file that the list would drop.
  if (auto written = knowledge::write_json_file_atomically(target, element); !written) return fail(written.error());
  return Json{{"item", animation_element_public_value(element)}, {"path", target.string()}, {"success", true}};
}

Result<Json> animation_elements_delete_value(AppState& state, const AnimationElementDeleteRequest& request) {
  auto folder = workspace::remotion_elements_root(state);
  if (!folder) return fail(folder.error());
  const std::string& key = request.storage_key;
  if (key.starts_with(kBuiltinPrefix)) return refusal("内置元素不能删除");
  // No key names no element; its slug would otherwise name the file of an element
  // called "root".
  if (key.empty()) return refusal("元素不存在");

  const fs::path target = element_file(*folder, key);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(target, error);
  if (error || !fs::exists(status)) return refusal("元素不存在");
  if (fs::is_directory(status)) return fail(std::make_error_code(std::errc::is_a_directory).message());
  if (!fs::remove(target, error) && error) return fail(error.message());
  return Json{{"success", true}};
}

Result<Json> animation_elements_open_root_value(AppState& state) {
  auto folder = workspace::remotion_elements_root(state);
  if (!folder) return fail(folder.error());
  if (auto opened = platform::opener::open_with_default_application(folder->string()); !opened) {
    return fail(opened.error());
  }
  return Json{{"path", folder->string()}, {"success", true}};
}

}  // namespace vantor::library
