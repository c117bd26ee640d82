#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Rich-post page plans and page rendering. Each channel reads its payload once into its
// request (a key it does not take, or a value of the wrong kind, is refused naming the
// field; null counts as absent); texts are trimmed and a blank one counts as none. The
// package is named by "filePath", else "path".
namespace vantor::manuscripts {

// "manuscripts:generate-richpost-page-plan".
struct RichpostPackageRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
};
// "manuscripts:apply-richpost-page-plan": the plan and the version of the stored plan it
// was arranged from (a plan written since is kept).
struct RichpostPlanApplyRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
  std::optional<record_io::JsonObject> plan;
  std::optional<std::string> base_version;
};
// "manuscripts:render-richpost-pages": the scales to store first, each bounded.
struct RichpostRenderRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
  std::optional<double> font_scale;
  std::optional<double> line_height_scale;
};

Result<Json> generate_richpost_page_plan(AppState& state, const RichpostPackageRequest& request);
Result<Json> apply_richpost_page_plan(AppState& state, const RichpostPlanApplyRequest& request);
Result<Json> render_richpost_pages(AppState& state, const RichpostRenderRequest& request);

// The channels, each reading its payload into its request.
Result<Json> generate_richpost_page_plan(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> apply_richpost_page_plan(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> render_richpost_pages(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
