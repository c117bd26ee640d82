#include "manuscripts/scene/media_scope.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "workspace/local_paths.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::manuscripts::scene {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "name:" at the start, as a URL scheme is written.
bool has_url_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!is_ascii_letter(text.front())) return false;
  for (char c : text.substr(0, colon)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<void> check_one(const Json* src, const std::vector<fs::path>& roots, const fs::path& base_folder) {
  if (src == nullptr || !src->is_string()) return {};
  const std::string& text = src->get_ref<const std::string&>();
  const auto local = scene_media_local_path(text, base_folder);
  if (!local) return {};
  const auto real = workspace::resolve_path_physically(*local);
  if (real && workspace::path_is_within_any(*real, roots)) return {};
  return fail(fmt::format("场景素材必须位于工作区内: {}", trim_text(text)));
}

}  // namespace

std::optional<fs::path> scene_media_local_path(std::string_view src, const fs::path& base_folder) {
  const std::string_view text = trim_text(src);
  if (text.empty() || text == "-") return std::nullopt;
  if (starts_with_ignore_ascii_case(text, "file://")) {
    auto path = workspace::resolve_local_path(text);
    if (!path || path->empty()) return std::nullopt;
    return fs::path(*path);
  }
  if (has_url_scheme(text)) return std::nullopt;
  const fs::path path{std::string(text)};
  return path.is_absolute() ? path : base_folder / path;
}

Result<std::vector<fs::path>> scene_media_roots(const WorkspaceHost& host) {
  auto workspace = workspace::workspace_root(host);
  if (!workspace) return fail(std::move(workspace.error()));
  std::vector<fs::path> roots;
  const auto add = [&roots](const fs::path& folder) {
    if (auto real = workspace::resolve_path_physically(folder)) roots.push_back(std::move(*real));
  };
  add(*workspace);
  for (const char* named : {"media", "cover", "remotion-elements", "assets"}) add(*workspace / named);
  return roots;
}

Result<void> check_scene_media_sources(const Json& scene, const std::vector<fs::path>& roots,
                                       const fs::path& base_folder) {
  if (!scene.is_object()) return {};
  if (const Json* scenes = json_member(&scene, "scenes"); scenes != nullptr && scenes->is_array()) {
    for (const Json& item : *scenes) {
      if (auto checked = check_one(json_member(&item, "src"), roots, base_folder); !checked) return checked;
    }
  }
  return check_one(json_member(json_member(&scene, "baseMedia"), "outputPath"), roots, base_folder);
}

Json scene_render_props(const Json& scene, const std::vector<fs::path>& roots, const fs::path& base_folder) {
  Json listed = Json::array();
  for (const fs::path& root : roots) listed.push_back(root.string());
  return Json{{"composition", scene}, {"mediaBase", base_folder.string()}, {"mediaRoots", std::move(listed)}};
}

}  // namespace vantor::manuscripts::scene
