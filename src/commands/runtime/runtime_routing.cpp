#include "commands/runtime/runtime_routing.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/text_helpers.h"
#include "helpers/prompt_library.h"
#include "provider_runtime/chat_model_tasks.h"
#include "runtime/agent_engine.h"
#include "workspace/markdown.h"

namespace vantor::commands::runtime_routing {

using runtime_records::IntentRoute;

namespace {

constexpr std::array<std::string_view, 12> kCardImageWords = {
    "演示卡片", "小红书演示卡片", "图解卡片", "文章卡片", "图文卡片", "知识卡片",
    "电商套图", "商品套图",       "商品详情图", "轮播图", "组图",     "多卡配图",
};

constexpr std::array<std::string_view, 8> kProjectWords = {
    "保存到工程", "绑定工程", "写入工程", "稿件文件夹", "稿件工程", "创建工程", "保存成工程", "入稿件",
};

bool contains_any_routing_word(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool is_card_image_request(std::string_view user_input) {
  const std::string lowered = ascii_lower(trim_text(user_input));
  return !lowered.empty() && contains_any_routing_word(lowered, kCardImageWords) &&
         !contains_any_routing_word(lowered, kProjectWords);
}

bool caller_demands_approval(const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) return false;
  auto found = metadata->find("requiresHumanApproval");
  return found != metadata->end() && found->is_boolean() && found->get<bool>();
}

IntentRoute card_image_route(std::string_view user_input, bool approval_demanded) {
  IntentRoute route;
  route.intent = "image_creation";
  route.goal = std::string(trim_text(user_input));
  route.deliverables = {"成套卡片图"};
  route.required_capabilities = runtime::agent_engine::runtime_required_capabilities("image_creation");
  route.recommended_role = "image-director";
  // The keyword rule reads only the user's text; that text must not be able to drop an
  // approval the caller asked for.
  route.requires_human_approval = approval_demanded;
  route.confidence = 0.98;
  route.reasoning = "explicit-card-image-route";
  route.source = "heuristic";
  return route;
}

std::string routing_metadata_text(const std::optional<Json>& metadata, std::string_view key) {
  if (!metadata || !metadata->is_object()) return {};
  auto found = metadata->find(key);
  if (found == metadata->end() || !found->is_string()) return {};
  return found->get<std::string>();
}

std::string join_routing_names(std::span<const std::string_view> names) {
  std::string joined;
  for (std::string_view name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

IntentRoute route_runtime_intent_with_settings(const Json& settings, std::string_view runtime_mode,
                                               std::string_view user_input, const std::optional<Json>& metadata) {
  if (is_card_image_request(user_input)) return card_image_route(user_input, caller_demands_approval(metadata));

  IntentRoute rule_route = runtime::agent_engine::runtime_direct_route_record(runtime_mode, user_input, metadata);
  const std::optional<std::string> system_prompt = helpers::load_vantor_prompt(kRouteIntentSystemPrompt);
  if (!system_prompt) return rule_route;
  const std::optional<std::string> user_template = helpers::load_vantor_prompt(kRouteIntentUserPrompt);
  if (!user_template) return rule_route;

  const std::vector<std::pair<std::string, std::string>> variables = {
      {"runtime_mode", std::string(runtime_mode)},
      {"user_input", std::string(user_input)},
      {"context_type", routing_metadata_text(metadata, "contextType")},
      {"context_id", routing_metadata_text(metadata, "contextId")},
      {"associated_file_path", routing_metadata_text(metadata, "associatedFilePath")},
      {"fallback_intent", rule_route.intent},
      {"fallback_role", rule_route.recommended_role},
      {"fallback_reasoning", rule_route.reasoning},
      {"intent_names", join_routing_names(runtime::agent_engine::runtime_intent_names())},
      {"role_ids", join_routing_names(runtime::agent_engine::runtime_role_ids())},
  };
  const std::string user_prompt = helpers::render_vantor_prompt(*user_template, variables);

  auto answer = provider_runtime::run_model_structured_task_with_settings(settings, {}, *system_prompt,
                                                                      user_prompt, true);
  if (!answer) return rule_route;
  const std::optional<Json> parsed = workspace::parse_json_value_from_text(*answer);
  if (!parsed) return rule_route;
  auto model_route = runtime::agent_engine::runtime_route_from_llm_parsed(*parsed, rule_route, user_input);
  if (!model_route) return rule_route;
  return std::move(*model_route);
}

}  // namespace vantor::commands::runtime_routing
