#include "manuscript_package/video_project.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "manuscript_package/package.h"
#include "manuscript_package/package_json.h"

namespace vantor::manuscript_package {

using json_values::at_pointer;

namespace {

Json copy_at(const Json& value, std::string_view pointer, Json fallback) {
  const Json* found = at_pointer(value, pointer);
  return found != nullptr ? *found : fallback;
}

Json default_base_media() {
  return Json{{"durationMs", 0},     {"height", nullptr},    {"outputPath", nullptr}, {"sourceAssetIds", Json::array()},
              {"status", "missing"}, {"updatedAt", nullptr}, {"width", nullptr}};
}

}  // namespace

Json default_video_script_approval(std::string_view source) {
  return Json{{"confirmedAt", nullptr},
              {"lastScriptUpdateAt", nullptr},
              {"lastScriptUpdateSource", is_blank(source) ? Json(nullptr) : Json(source)},
              {"status", "pending"}};
}

Json video_project_brief_from_manifest(const Json& manifest) {
  return Json{{"content", copy_at(manifest, "/videoAi/brief", nullptr)},
              {"source", copy_at(manifest, "/videoAi/lastBriefUpdateSource", nullptr)},
              {"updatedAt", copy_at(manifest, "/videoAi/lastBriefUpdateAt", nullptr)}};
}

Json get_video_project_state(const std::filesystem::path& package_folder, const Json& manifest, const Json& assets,
                             const Json& scene, const std::optional<Json>& editor_project,
                             const Json& timeline_summary) {
  Json approval;
  if (const Json* stored = at_pointer(manifest, "/videoAi/scriptApproval")) {
    approval = *stored;
  } else if (const Json* project_approval =
                 editor_project ? at_pointer(*editor_project, "/ai/scriptApproval") : nullptr) {
    approval = *project_approval;
  } else {
    approval = default_video_script_approval("");
  }
  const Json* items = json_values::array_member(assets, "items");
  const auto clip_count = json_whole_i64(json_member(&timeline_summary, "clipCount"));
  return Json{
      {"assets", items != nullptr ? *items : Json::array()},
      {"baseMedia", json_values::copy_member_or(scene, "baseMedia", default_base_media())},
      {"brief", video_project_brief_from_manifest(manifest)},
      {"ffmpegRecipeSummary", copy_at(scene, "/ffmpegRecipe/summary", nullptr)},
      {"legacy",
       {{"hasEditorProject", editor_project.has_value()}, {"hasTimelineSummary", clip_count && *clip_count > 0}}},
      {"remotion", scene},
      {"renderOutput", copy_at(scene, "/render/outputPath", nullptr)},
      {"scriptApproval", std::move(approval)},
      {"scriptBody", read_package_entry_text(package_folder, manifest)}};
}

}  // namespace vantor::manuscript_package
