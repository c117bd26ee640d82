#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The shared shelf of reusable motion-layer animations for video packages: the built-in
// elements plus the ones the user saved, one JSON file each in the workspace folder
// "remotion-elements". The folder is the whole state; nothing of it is in the store, and
// the elements' components, props and animations are only stored, never interpreted.
namespace vantor::library {

// The built-in elements, a fresh copy on every call.
std::vector<Json> builtin_animation_elements();

// The element's public form: exactly the keys "componentType", "durationMs", "entities",
// "id", "name", "props", "renderMode", "source" and "storageKey". A key the element has
// is copied as it is (null included); a missing one takes its default ("storageKey"
// falls back to the element's "id"). Anything but an object gives all defaults.
Json animation_element_public_value(const Json& element);

// The file name without its last extension (".hidden" stays ".hidden"); "" when the path
// has no file name or the stem is not valid UTF-8.
std::string path_file_stem_string(const std::filesystem::path& path);

// {"items": [built-ins, then every readable "*.json" file of the folder in listing
// order], "success": true}; unreadable or invalid files are left out.
Result<Json> animation_elements_list_value(AppState& state);

// "animation-elements:save": the element's name (trimmed; "未命名动画元素" when missing or
// blank) and its motion layer (an object, stored as it is; none is an empty one).
struct AnimationElementSaveRequest {
  std::string name;
  Json layer;
};
// Reads it once from the channel payload {name?, layer?}; any other key, a name that is
// not a text or a layer that is not an object is refused naming the field.
Result<AnimationElementSaveRequest> read_animation_element_save_request(const Json& payload);

// "animation-elements:delete": the storage key (trimmed; empty when none), given as
// {storageKey} or as the payload's own text.
struct AnimationElementDeleteRequest {
  std::string storage_key;
};
Result<AnimationElementDeleteRequest> read_animation_element_delete_request(const Json& payload);

// Saves the layer under the name in the file named after the name's slug, replacing an
// element of the same slug. A layer without a non-text entity is refused
// "纯文字动画不应保存到共享动画元素库". Answers {"item", "path", "success": true}.
Result<Json> animation_elements_save_value(AppState& state, const AnimationElementSaveRequest& request);

// Removes the saved element of the storage key. Refuses "内置元素不能删除" and "元素不存在".
Result<Json> animation_elements_delete_value(AppState& state, const AnimationElementDeleteRequest& request);

// Opens the element folder with the desktop's default handler; {"path", "success": true}.
Result<Json> animation_elements_open_root_value(AppState& state);

}  // namespace vantor::library
