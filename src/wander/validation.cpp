#include "wander/validation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::wander {

namespace {

constexpr std::string_view kInvalidOptionCountMessage =
    "多选模式必须返回 3 条真正不同的候选，不要复制弱结果凑数。";
constexpr std::string_view kGenericTitleMessage = "标题缺失，或仍是模板化占位表达。";
constexpr std::string_view kGenericDirectionMessage = "内容方向缺失，或仍是模板化占位表达。";
constexpr std::string_view kVagueResultSummary = "漫步结果过于空泛，请补齐更具体的标题与内容方向。";

std::string_view validation_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return trim_text(value->get_ref<const std::string&>());
}

const Json* validation_member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Json wander_validation_issue(std::string_view path, std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}, {"path", path}};
}

Json collect_wander_option_validation_issues(const Json& option, std::string_view prefix) {
  Json issues = Json::array();
  std::string_view title = validation_text(validation_member(validation_member(&option, "topic"), "title"));
  if (title.empty() || contains_any(title, {"延展出的内容选题", "未命名选题"})) {
    issues.push_back(wander_validation_issue(fmt::format("{}.topic.title", prefix), "generic_title",
                                             kGenericTitleMessage));
  }
  std::string_view direction = validation_text(validation_member(&option, "content_direction"));
  if (direction.empty() || contains_any(direction, {"围绕这组素材提炼", "围绕素材提炼一个可执行的内容方向",
                                                    "围绕素材提炼一个更聚焦"})) {
    issues.push_back(wander_validation_issue(fmt::format("{}.content_direction", prefix), "generic_direction",
                                             kGenericDirectionMessage));
  }
  const Json* frame = validation_member(&option, "direction_frame");
  struct FrameMember {
    std::string_view key, camel, code, label;
  };
  for (const FrameMember& member : {FrameMember{"target_reader", "targetReader", "missing_target_reader", "目标读者"},
                                    FrameMember{"core_tension", "coreTension", "missing_core_tension", "核心矛盾"},
                                    FrameMember{"angle", "", "missing_angle", "叙事角度"},
                                    FrameMember{"material_entry", "materialEntry", "missing_material_entry",
                                                "素材切入点"}}) {
    const Json* value = validation_member(frame, member.key);
    if (value == nullptr && !member.camel.empty()) value = validation_member(frame, member.camel);
    if (!validation_text(value).empty()) continue;
    std::string frame_path = fmt::format("{}.direction_frame", prefix);
    issues.push_back(wander_validation_issue(fmt::format("{}.{}", frame_path, member.key), member.code,
                                             fmt::format("内容方向缺少{}。", member.label)));
  }
  return issues;
}

Json collect_wander_validation_issues(const Json& result, bool multi_choice) {
  if (!multi_choice) return collect_wander_option_validation_issues(result, "result");
  Json issues = Json::array();
  const Json* options = validation_member(&result, "options");
  const Json empty_list = Json::array();
  const Json& list = options != nullptr && options->is_array() ? *options : empty_list;
  if (list.size() != 3) {
    issues.push_back(wander_validation_issue("options", "invalid_option_count", kInvalidOptionCountMessage));
  }
  for (std::size_t index = 0; index < list.size(); ++index) {
    for (Json& issue : collect_wander_option_validation_issues(list[index], fmt::format("options[{}]", index))) {
      issues.push_back(std::move(issue));
    }
  }
  return issues;
}

std::string summarize_wander_validation_issues(const Json& issues) {
  std::string joined;
  int taken = 0;
  if (issues.is_array()) {
    for (const Json& issue : issues) {
      if (taken == 3) break;
      std::string_view message = validation_text(validation_member(&issue, "message"));
      if (message.empty()) continue;
      if (taken > 0) joined += "；";
      joined += message;
      ++taken;
    }
  }
  if (joined.empty()) return std::string(kVagueResultSummary);
  return fmt::format("漫步结果需要继续收紧：{}", joined);
}

}  // namespace vantor::wander
