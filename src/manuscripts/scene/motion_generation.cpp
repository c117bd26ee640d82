#include "manuscripts/scene/motion_generation.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "manuscript_package/package_json.h"
#include "persistence/store_reads.h"
#include "provider_runtime/chat_model_tasks.h"
#include "workspace/markdown.h"

namespace vantor::manuscripts {

using manuscript_package::json_values::copy_member_or_make;

const std::string_view kMotionItemsPromptHead =
    "请基于当前脚本和媒体片段，生成 motion item 列表。\n"
    "只输出 JSON，不要输出解释。\n"
    "结构：{\"brief\":string,\"items\":[{\"bindItemId\":string,\"fromMs\":number,\"durationMs\":number,"
    "\"templateId\":\"static|slow-zoom-in|slow-zoom-out|pan-left|pan-right|slide-up|slide-down\","
    "\"props\":{\"overlayTitle\":string|null,\"overlayBody\":string|null,\"overlays\":[{\"id\":string,"
    "\"text\":string,\"startFrame\":number,\"durationInFrames\":number,\"position\":\"top|center|bottom\","
    "\"animation\":\"fade-up|fade-in|slide-left|pop\",\"fontSize\":number}]}}]}\n"
    "要求：\n"
    "1. 每个 item 必须绑定现有 bindItemId。\n"
    "2. fromMs / durationMs 要落在绑定片段范围内或与其基本一致。\n"
    "3. 模板只允许 static, slow-zoom-in, slow-zoom-out, pan-left, pan-right, slide-up, slide-down。\n"
    "4. 适合短视频节奏，前段更强，后段更稳。\n"
    "5. 默认不要生成 overlayTitle、overlayBody 或 overlays；除非脚本明确要求屏幕文字、标题或字幕。\n"
    "\n"
    "脚本：";

namespace {

constexpr std::array<std::string_view, 5> kMotionTemplatesByPosition = {"slow-zoom-in", "pan-left", "pan-right",
                                                                         "slide-up", "slow-zoom-out"};

}  // namespace

std::vector<Json> select_motion_source_items(std::vector<Json> items, const std::vector<std::string>& item_ids) {
  std::vector<Json> selected;
  for (Json& item : items) {
    const Json* type = json_member(&item, "type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "media") continue;
    if (!item_ids.empty()) {
      const Json* id = json_member(&item, "id");
      if (id == nullptr || !id->is_string()) continue;
      if (std::find(item_ids.begin(), item_ids.end(), id->get_ref<const std::string&>()) == item_ids.end()) continue;
    }
    selected.push_back(std::move(item));
  }
  return selected;
}

Json normalize_motion_item(const Json& proposed, const Json& fallback) {
  auto pick = [&](std::string_view key, auto make_default) {
    return copy_member_or_make(proposed, key, [&] { return copy_member_or_make(fallback, key, make_default); });
  };
  Json item = Json::object();
  item["bindItemId"] = pick("bindItemId", [] { return Json(nullptr); });
  item["durationMs"] = pick("durationMs", [] { return Json(2000); });
  item["enabled"] = pick("enabled", [] { return Json(true); });
  item["fromMs"] = pick("fromMs", [] { return Json(0); });
  item["id"] = pick("id", [] { return Json(make_id("motion-item")); });
  item["props"] = pick("props", [] { return Json::object(); });
  item["templateId"] = pick("templateId", [] { return Json("static"); });
  item["trackId"] = "M1";
  item["type"] = "motion";
  return item;
}

Json default_motion_item_from_media(const Json& media_item, std::size_t position) {
  const Json* id_value = json_member(&media_item, "id");
  const std::string media_id =
      id_value != nullptr && id_value->is_string() ? id_value->get_ref<const std::string&>() : std::string("item");
  const std::int64_t from_ms = json_whole_i64(json_member(&media_item, "fromMs")).value_or(0);
  const std::int64_t duration_ms =
      std::max<std::int64_t>(json_whole_i64(json_member(&media_item, "durationMs")).value_or(4000), 500);
  return Json{{"bindItemId", media_id},
              {"durationMs", duration_ms},
              {"enabled", true},
              {"fromMs", from_ms},
              {"id", "motion:" + media_id},
              {"props", {{"overlayBody", nullptr}, {"overlayTitle", nullptr}, {"overlays", Json::array()}}},
              {"templateId", kMotionTemplatesByPosition[position % kMotionTemplatesByPosition.size()]},
              {"trackId", "M1"},
              {"type", "motion"}};
}

Result<MotionItemsGeneration> generate_motion_items_for_project(const AppState& state, const Json& project,
                                                                std::string_view instructions,
                                                                const std::vector<std::string>& selected_item_ids,
                                                                const ai_model_manager::ModelOverrides& model_overrides) {
  const Json* items = json_member(&project, "items");
  const std::vector<Json> media = select_motion_source_items(
      items != nullptr && items->is_array() ? std::vector<Json>(items->begin(), items->end()) : std::vector<Json>{},
      selected_item_ids);
  if (media.empty()) return fail("当前工程没有可生成动画的媒体片段");
  std::vector<Json> defaults;
  defaults.reserve(media.size());
  for (std::size_t position = 0; position < media.size(); ++position) {
    defaults.push_back(default_motion_item_from_media(media[position], position));
  }
  const std::string user_prompt =
      fmt::format("{}{}\n目标片段：{}", kMotionItemsPromptHead, instructions, dump_compact(Json(media)));

  auto settings = persistence::read_settings(state);
  if (!settings) return fail(std::move(settings.error()));
  auto answer = provider_runtime::run_model_structured_task_with_settings(*settings, model_overrides,
                                                                         kMotionDirectorSystemPrompt, user_prompt, true);
  if (!answer) return fail(std::move(answer.error()));

  const Json value = workspace::parse_json_value_from_text(*answer).value_or(Json(nullptr));
  MotionItemsGeneration generation;
  if (const Json* proposed = json_member(&value, "items"); proposed != nullptr && proposed->is_array()) {
    for (std::size_t index = 0; index < proposed->size(); ++index) {
      const Json& fallback = index < defaults.size() ? defaults[index] : defaults.front();
      generation.items.push_back(normalize_motion_item((*proposed)[index], fallback));
    }
  }
  if (generation.items.empty()) generation.items = std::move(defaults);
  const Json* brief = json_member(&value, "brief");
  generation.brief = brief != nullptr && brief->is_string() && !is_blank(brief->get_ref<const std::string&>())
                         ? brief->get_ref<const std::string&>()
                         : *answer;
  return generation;
}

}  // namespace vantor::manuscripts
