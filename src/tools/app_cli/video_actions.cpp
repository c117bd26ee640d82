#include "tools/app_cli/video_actions.h"

#include <optional>
#include <string>
#include <vector>

#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/video_project_lookup.h"

namespace vantor::tools::app_cli {

Json video_analysis_payload(const CliArgs& args, const Json& payload) {
  if (!payload.is_object()) return payload;
  Json merged = payload;
  if (auto path = args.string({"path", "tool-path", "toolPath"})) merged["path"] = *path;
  if (auto mode = args.string({"mode"})) merged["mode"] = *mode;
  return merged;
}

Result<Json> AppCliExecutor::handle_video(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("video");
  auto parsed = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!parsed) return fail(std::move(parsed.error()));
  const CliArgs& args = *parsed;
  const std::string& verb = words.front();
  if (verb == "analyze") return handle_video_analyze(video_analysis_payload(args, payload));
  if (verb == "generate") return handle_video_generate(args, payload);
  if (verb == "project-list") return handle_video_project_list();
  if (verb == "project-get") return handle_video_project_get(args);
  if (verb == "project-brief") return handle_video_project_brief(args, payload);
  if (verb == "project-create") return handle_video_project_create(args, payload);
  if (verb == "project-script") return handle_video_project_script(args, payload);
  if (verb == "project-asset-add") return handle_video_project_asset_add(args, payload);
  return fail("unsupported video action: " + verb);
}

Result<Json> AppCliExecutor::handle_video_project_list() const {
  auto listing = call_channel("manuscripts:list", Json::object());
  if (!listing) return fail(std::move(listing.error()));
  std::vector<Json> projects;
  collect_video_projects(*listing, projects);
  return Json{{"projects", Json(std::move(projects))}, {"success", true}};
}

Result<Json> AppCliExecutor::handle_video_project_get(const CliArgs& args) const {
  std::optional<std::string> locator = args.string({"path", "id", "video-project-id", "videoProjectId"});
  if (!locator && !args.positionals.empty()) locator = args.positionals.front();
  if (!locator) return fail("video project-get requires --path");
  auto path = resolve_video_project_path(*locator);
  if (!path) return fail(std::move(path.error()));
  return call_channel("manuscripts:get-video-project-state", Json{{"filePath", *path}});
}

}  // namespace vantor::tools::app_cli
