#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Where the brand workspace keeps its files, and the guards that keep ids taken from
// payloads from naming places outside it.
namespace vantor::brand_workspace {

// "assets/brand-workspace" of the current workspace folder, created on every call.
Result<std::filesystem::path> brand_workspace_root(const AppState& state);

// Ids become folder and file names (media/<type>/<id>/, ai-index/brand_<id>.md), so an
// id holding "/", "\", "..", a control character or NUL is refused with
// "<what> id 不能包含 /、\、.. 或控制字符".
Result<void> check_entity_id(std::string_view id, std::string_view what);

// Whether an id passes check_entity_id.
bool is_safe_entity_id(std::string_view id);

// `root / relative`, refused with "路径超出品牌工作区目录" when the lexically normal
// result does not lie inside `root`.
Result<std::filesystem::path> path_inside(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace vantor::brand_workspace
