#include "commands/manuscripts/content_save.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "workspace/chat_helpers.h"

namespace vantor::commands::manuscripts {

namespace fs = std::filesystem;

Result<Json> save_manuscript_content(const WorkspaceHost& host, std::string_view path, std::string_view content,
                                     const std::optional<Json>& metadata, std::string_view) {
  const std::string relative = helpers::normalize_relative_path(path);
  auto resolved = helpers::resolve_manuscript_path(host, path);
  if (!resolved) return fail(std::move(resolved.error()));
  const Json meta = metadata && metadata->is_object() ? *metadata : Json::object();
  std::error_code error;
  const bool exists = fs::exists(fs::symlink_status(*resolved, error));
  if (helpers::is_manuscript_package_path(*resolved) ||
      (!exists && (meta.contains("packageKind") || meta.contains("kind")))) {
    return fail("manuscript package save is not available");
  }
  if (auto written = chat_helpers::write_text_file(*resolved, content); !written) {
    return fail(std::move(written.error()));
  }
  const auto title = payload_string(meta, "title");
  return Json{{"content", std::string(content)},
              {"newPath", relative},
              {"success", true},
              {"title", title ? Json(*title) : Json(nullptr)}};
}

}  // namespace vantor::commands::manuscripts
