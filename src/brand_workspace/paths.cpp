#include "brand_workspace/paths.h"

#include <system_error>

#include <fmt/format.h>

#include "base/io_error.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::brand_workspace {

namespace fs = std::filesystem;

Result<fs::path> brand_workspace_root(const AppState& state) {
  auto workspace = workspace::workspace_root(state);
  if (!workspace) return fail(workspace.error());
  fs::path root = *workspace / "assets" / "brand-workspace";
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return fail(os_error(error));
  return root;
}

bool is_safe_entity_id(std::string_view id) {
  if (id.find("..") != std::string_view::npos) return false;
  for (unsigned char c : id) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Result<void> check_entity_id(std::string_view id, std::string_view what) {
  if (is_safe_entity_id(id)) return {};
  return fail(fmt::format("{} id 不能包含 /、\\、.. 或控制字符", what));
}

Result<fs::path> path_inside(const fs::path& root, const fs::path& relative) {
  const fs::path base = root.lexically_normal();
  const fs::path joined = (root / relative).lexically_normal();
  const fs::path rest = joined.lexically_relative(base);
  if (relative.is_absolute() || rest.empty() || *rest.begin() == ".." || rest == ".") {
    return fail(std::string("路径超出品牌工作区目录"));
  }
  return joined;
}

}  // namespace vantor::brand_workspace
