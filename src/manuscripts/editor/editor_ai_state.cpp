#include "manuscripts/editor/editor_ai_state.h"

#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "manuscripts/editor/editor_document.h"

namespace vantor::manuscripts {

namespace {

constexpr std::string_view kApprovalNotAnObject = "Editor project scriptApproval must be an object";

// The instruction for motion generation in a project whose "ai" object has none yet.
constexpr std::string_view kEditorMotionPrompt =
    "请根据当前时间线和脚本，生成适合短视频的对象动画与节奏设计。默认不要额外标题、说明或字幕。";

// The member as an object: a missing member or one of another type becomes {}.
Json& object_member(Json& parent, const char* key) {
  Json& member = parent[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

void insert_missing(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

Json* script_approval(Json& ai) {
  auto found = ai.find("scriptApproval");
  if (found == ai.end() || !found->is_object()) return nullptr;
  return &*found;
}

}  // namespace

Result<Json*> ensure_editor_project_ai_state(Json& project) {
  if (!project.is_object()) return fail(std::string(kEditorProjectNotAnObject));
  Json& ai = object_member(project, "ai");
  insert_missing(ai, "motionPrompt", std::string(kEditorMotionPrompt));
  insert_missing(ai, "lastEditBrief", nullptr);
  insert_missing(ai, "lastMotionBrief", nullptr);
  Json& approval = object_member(ai, "scriptApproval");
  insert_missing(approval, "status", "pending");
  insert_missing(approval, "lastScriptUpdateAt", nullptr);
  insert_missing(approval, "lastScriptUpdateSource", nullptr);
  insert_missing(approval, "confirmedAt", nullptr);
  return &ai;
}

Result<Json> confirm_editor_project_script(Json& project) {
  auto ai = ensure_editor_project_ai_state(project);
  if (!ai) return fail(std::move(ai.error()));
  Json* approval = script_approval(**ai);
  if (!approval) return fail(std::string(kApprovalNotAnObject));
  const Json* last_update = json_member(approval, "lastScriptUpdateAt");
  if (!last_update || last_update->is_null()) (*approval)["lastScriptUpdateAt"] = now_ms();
  (*approval)["status"] = "confirmed";
  (*approval)["confirmedAt"] = now_ms();
  return *approval;
}

Result<void> mark_editor_project_script_pending(Json& project, std::string_view body, std::string_view source) {
  if (!project.is_object()) return fail(std::string(kEditorProjectNotAnObject));
  object_member(project, "script")["body"] = std::string(body);
  auto ai = ensure_editor_project_ai_state(project);
  if (!ai) return fail(std::move(ai.error()));
  (**ai)["lastEditBrief"] = nullptr;
  (**ai)["lastMotionBrief"] = nullptr;
  Json* approval = script_approval(**ai);
  if (!approval) return fail(std::string(kApprovalNotAnObject));
  (*approval)["status"] = "pending";
  (*approval)["lastScriptUpdateAt"] = now_ms();
  (*approval)["lastScriptUpdateSource"] = std::string(source);
  (*approval)["confirmedAt"] = nullptr;
  return {};
}

Result<void> upsert_editor_project_last_subtitle_transcription(Json& project, std::string_view source_item_id,
                                                                std::string_view subtitle_file,
                                                                std::uint64_t segment_count) {
  auto ai = ensure_editor_project_ai_state(project);
  if (!ai) return fail(std::move(ai.error()));
  (**ai)["lastSubtitleTranscription"] = Json{{"segmentCount", segment_count},
                                             {"sourceItemId", std::string(source_item_id)},
                                             {"subtitleFile", std::string(subtitle_file)},
                                             {"updatedAt", now_ms()}};
  return {};
}

}  // namespace vantor::manuscripts
