/*
 * Turns a user's free-text editing request into a list of structured editor commands by asking a
 * model and filtering its reply. The prompt is fixed instructions, the project as compact JSON and
 * the user's words; the reply is parsed for a "commands" array and a "brief". Each command is
 * rebuilt from a static table of known types, so members the table doesn't name are not carried
 * over. Nothing is applied to the project here: the caller receives the plan.
 */
#include "manuscripts/editor/editor_ai_commands.h"

#include <string>
#include <utility>

#include "base/text_helpers.h"
#include "persistence/store_reads.h"
#include "provider_runtime/chat_model_tasks.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {

// Its own namespace: this file shares a compile batch with its neighbours.
namespace editor_ai_planning {
namespace {

constexpr std::string_view kSystemPrompt = "你是当前品牌 AI 的视频编辑命令规划器。只输出严格 JSON。";

// Followed directly by the project's JSON text.
constexpr std::string_view kInstructionLines =
    "把用户的编辑要求转换成结构化命令 JSON。\n"
    "只输出 JSON，不要输出解释。\n"
    "允许命令：add_track, delete_tracks, update_item, delete_item, split_item, move_items, retime_item, "
    "set_track_ui, reorder_tracks, update_stage_item。\n"
    "输出结构：{\"brief\":string,\"commands\":[...]}\n"
    "规则：\n"
    "1. 只能引用现有 itemId / trackId。\n"
    "2. 不要生成 motion item；motion 相关生成单独走 generate-motion-items。\n"
    "3. patch 只包含必要字段。\n"
    "4. 如果用户指令模糊，给出最保守的命令。\n"
    "\n"
    "当前工程 JSON：";

// One member copied into a cleaned command, with the value it takes when the model left it out.
struct PlannedMember {
  const char* key;
  Json fallback;
};

struct PlannedType {
  const char* type;
  std::vector<PlannedMember> members;
};

// The commands the planner may hand back, each with the members the command language
// reads and their defaults. "add_item" and "delete_items" are not taken from the model.
const std::vector<PlannedType>& planned_types() {
  // Built once on the first call and only read afterwards, so callers can hold the returned
  // reference. A type missing here is dropped even if the prompt offers it, so a new command needs
  // its row as well as its mention in the prompt.
  static const std::vector<PlannedType> types = {
      {"add_track", {{"kind", "video"}, {"trackId", nullptr}}},
      {"delete_tracks", {{"trackIds", Json::array()}}},
      {"reorder_tracks", {{"trackId", nullptr}, {"direction", "up"}}},
      {"set_track_ui", {{"trackId", nullptr}, {"patch", Json::object()}}},
      {"update_item", {{"itemId", nullptr}, {"patch", Json::object()}}},
      {"delete_item", {{"itemId", nullptr}}},
      {"split_item", {{"itemId", nullptr}, {"splitMs", 0}}},
      {"move_items", {{"itemIds", Json::array()}, {"deltaMs", 0}, {"targetTrackId", nullptr}}},
      {"retime_item", {{"itemId", nullptr}, {"fromMs", nullptr}, {"durationMs", nullptr}}},
      {"update_stage_item",
       {{"itemId", nullptr}, {"patch", nullptr}, {"visible", nullptr}, {"locked", nullptr}, {"groupId", nullptr}}},
      {"upsert_assets", {{"assets", Json::array()}}},
      {"animation_layer_create", {{"layer", Json::object()}}},
      {"animation_layer_update", {{"layerId", nullptr}, {"patch", Json::object()}}},
      {"animation_layer_delete", {{"layerId", nullptr}}},
  };
  return types;
}

}  // namespace
}  // namespace editor_ai_planning

// Rebuilds the command from its table row instead of editing it in place. For example,
// {"type":"split_item","itemId":"a","note":1} becomes
// {"type":"split_item","itemId":"a","splitMs":0}: "note" is lost and the default fills the gap.
// Given values are copied as they are, without a check of their type or of whether the ids exist
// in the project.
std::optional<Json> normalize_editor_ai_command(const Json& command) {
  const Json* type = json_member(&command, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& name = type->get_ref<const std::string&>();
  for (const editor_ai_planning::PlannedType& planned : editor_ai_planning::planned_types()) {
    if (name != planned.type) continue;
    Json clean = Json::object();
    clean["type"] = name;
    for (const editor_ai_planning::PlannedMember& member : planned.members) {
      const Json* given = json_member(&command, member.key);
      clean[member.key] = given ? *given : member.fallback;
    }
    return clean;
  }
  return std::nullopt;
}

Result<PlannedEditorCommands> generate_editor_commands_for_project(const AppState& state, const Json& project,
                                                                   std::string_view instructions,
                                                                   const ai_model_manager::ModelOverrides& model_overrides) {
  std::string user_prompt(editor_ai_planning::kInstructionLines);
  user_prompt += dump_compact(project);
  user_prompt += "\n用户要求：";
  user_prompt += instructions;

  auto settings = persistence::read_settings(state);
  if (!settings) return fail(std::move(settings.error()));
  auto answer = provider_runtime::run_model_structured_task_with_settings(
      *settings, model_overrides, editor_ai_planning::kSystemPrompt, user_prompt, true);
  if (!answer) return fail(std::move(answer.error()));

  // A reply without usable JSON becomes null instead of an error; only the settings read and the
  // model call make this function fail.
  const Json parsed = workspace::parse_json_value_from_text(*answer).value_or(Json());
  PlannedEditorCommands planned;
  if (const Json* commands = json_member(&parsed, "commands"); commands && commands->is_array()) {
    for (const Json& command : *commands) {
      // Rejected commands are skipped and the rest keep their order, so a successful plan may hold
      // no commands.
      if (auto clean = normalize_editor_ai_command(command)) planned.commands.push_back(std::move(*clean));
    }
  }
  const Json* brief = json_member(&parsed, "brief");
  const bool has_brief = brief && brief->is_string() && !is_blank(brief->get_ref<const std::string&>());
  // Without a non-blank string brief, the whole raw reply serves as the brief. Moving it is fine,
  // as the parsed JSON holds its own strings and the reply isn't used again.
  planned.brief = has_brief ? brief->get<std::string>() : std::move(*answer);
  return planned;
}

}  // namespace vantor::manuscripts
