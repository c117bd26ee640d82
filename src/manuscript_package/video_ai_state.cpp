#include "manuscript_package/video_ai_state.h"

#include <nlohmann/json.hpp>

#include "manuscript_package/package_json.h"
#include "manuscript_package/video_project.h"

namespace vantor::manuscript_package {

namespace {

void add_if_absent(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

}  // namespace

Result<Json*> ensure_manifest_video_ai_state(Json& manifest) {
  if (!manifest.is_object()) return fail("Manifest must be an object");
  add_if_absent(manifest, "videoEngine", "ai-remotion");
  Json& video_ai = manifest["videoAi"];
  if (!video_ai.is_object()) video_ai = Json::object();
  add_if_absent(video_ai, "brief", nullptr);
  add_if_absent(video_ai, "lastBriefUpdateAt", nullptr);
  add_if_absent(video_ai, "lastBriefUpdateSource", nullptr);
  Json& approval = video_ai["scriptApproval"];
  // Only a record made here names "system" as its source; a stored one missing the key
  // gets null below.
  if (!approval.is_object()) approval = default_video_script_approval("system");
  add_if_absent(approval, "status", "pending");
  add_if_absent(approval, "lastScriptUpdateAt", nullptr);
  add_if_absent(approval, "lastScriptUpdateSource", nullptr);
  add_if_absent(approval, "confirmedAt", nullptr);
  return &video_ai;
}

Json video_script_state_from_manifest(const Json& manifest, std::string_view script) {
  const Json* stored = json_values::at_pointer(manifest, "/videoAi/scriptApproval");
  return Json{{"approval", stored != nullptr ? *stored : default_video_script_approval("")},
              {"body", std::string(script)}};
}

}  // namespace vantor::manuscript_package
