/*
 * Turns a brainstorm payload into a request and assembles the text prompt for the wander model.
 * Object payloads pass through the two wire structs, whose optional members keep an absent key
 * apart from a given one, while list payloads are taken apart by position. Both routes send their
 * options through the same conversion, so defaults and the request id come out alike. The prompt
 * builder is independent of the reader: it joins fixed Chinese instructions, a contract, a JSON
 * template and the caller's three texts. One mode flag picks both contract and template, which
 * therefore have to describe the same fields.
 */
#include "wander/prompt.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "record_io/request.h"

namespace vantor::wander {

namespace {

// The sentences named here are shared by the single and the multiple contract, so an edit to one
// of them changes both modes.
constexpr std::string_view kWanderContractHead =
    "输出合同：仅输出一个 JSON 对象，不要 Markdown、不要 ```json 代码块、不要解释。";
constexpr std::string_view kWanderThinkingRule =
    "thinking_process 必须是 2-4 条短字符串数组，不能是对象，不能包含 material_analysis 等嵌套中间分析。";
constexpr std::string_view kWanderTopicRule = "topic 必须包含 title 和 connections；connections 只能包含 1-3。";
constexpr std::string_view kWanderFrameRule =
    "direction_frame 必须包含 target_reader, core_tension, angle, material_entry。";
constexpr std::string_view kWanderSelfCheck = "输出前自检：如果 JSON 过长，只删减 thinking_process，不得删字段或截断 JSON。";

// Three options are spelled out because the contract demands exactly three, and the connections
// [1], [2] and [1,2] show that one or several materials may be cited. The text is printed as an
// argument and never used as a format string, so its braces stay single.
constexpr std::string_view kMultiChoiceTemplate =
    R"({"thinking_process":["母版选择：...","细节灵感：...","收敛判断：..."],"options":[{"content_direction":"...","topic":{"title":"...","connections":[1]},"direction_frame":{"target_reader":"...","core_tension":"...","angle":"...","material_entry":"..."}},{"content_direction":"...","topic":{"title":"...","connections":[2]},"direction_frame":{"target_reader":"...","core_tension":"...","angle":"...","material_entry":"..."}},{"content_direction":"...","topic":{"title":"...","connections":[1,2]},"direction_frame":{"target_reader":"...","core_tension":"...","angle":"...","material_entry":"..."}}]})";
constexpr std::string_view kSingleChoiceTemplate =
    R"({"content_direction":"...","thinking_process":["母版选择：...","细节灵感：...","收敛判断：..."],"topic":{"title":"...","connections":[1]},"direction_frame":{"target_reader":"...","core_tension":"...","angle":"...","material_entry":"..."}})";

std::vector<Json> wander_elements_of(const Json& list) {
  // The parentheses pick the iterator-range constructor, which copies each element. Braces could
  // be taken as a list of Json values instead.
  return std::vector<Json>(list.begin(), list.end());
}

// Builds ten lines for multiple choice and eight for single choice, in the order the model reads
// them. The views point at string literals, so they stay valid without owning any text. A field
// renamed here must also be renamed in the JSON template of that mode and in the result
// normalisation.
std::string wander_output_contract(bool multi_choice) {
  std::vector<std::string_view> lines;
  if (multi_choice) {
    lines = {kWanderContractHead,
             "模式：multi_choice。",
             "顶层字段：thinking_process, options。",
             kWanderThinkingRule,
             "options 长度必须为 3。",
             "每个 option 必须包含 content_direction, topic, direction_frame。",
             "每个 option 的 content_direction 必须是字符串，不能塞完整 JSON。",
             kWanderTopicRule,
             kWanderFrameRule,
             kWanderSelfCheck};
  } else {
    lines = {kWanderContractHead,
             "模式：single_choice。",
             "顶层字段：content_direction, thinking_process, topic, direction_frame。",
             kWanderThinkingRule,
             "content_direction 必须是字符串，不能塞完整 JSON。",
             kWanderTopicRule,
             kWanderFrameRule,
             kWanderSelfCheck};
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

struct BrainstormOptionsWire {
  std::optional<std::string> request_id;
  std::optional<bool> multi_choice;
};

struct BrainstormWire {
  std::optional<std::vector<Json>> items;
  std::optional<BrainstormOptionsWire> options;
};

// Takes the wire struct by value so that the id can be moved out of it. An absent multiChoice
// means single choice.
WanderBrainstormOptions options_of(BrainstormOptionsWire wire) {
  return WanderBrainstormOptions{normalize_optional_string(std::move(wire.request_id)),
                                 wire.multi_choice.value_or(false)};
}

}  // namespace

}  // namespace vantor::wander

namespace vantor {

// These keys are the accepted spelling of the payload. Both are optional, so an empty options
// object is valid and gives the defaults.
VANTOR_RECORD(wander::BrainstormOptionsWire, "WanderBrainstormOptions",
    optional("requestId", &R::request_id), optional("multiChoice", &R::multi_choice));

VANTOR_RECORD(wander::BrainstormWire, "WanderBrainstormRequest",
    optional("items", &R::items), optional("options", &R::options));

}  // namespace vantor

namespace vantor::wander {

// Splits on the payload's shape first: anything but a list goes to the record reader, which also
// produces the error for a wrong kind. Lists are then told apart by their length.
Result<WanderBrainstormRequest> read_wander_brainstorm_request(const Json& payload) {
  WanderBrainstormRequest request;
  if (!payload.is_array()) {
    auto wire = record_io::read_request<BrainstormWire>(payload);
    if (!wire) return fail(std::move(wire.error()));
    // Leaves before the options are looked at, so {"options":{"multiChoice":true}} still gives a
    // request with multi_choice false.
    if (!wire->items) return request;
    request.items = std::move(*wire->items);
    if (wire->options) request.options = options_of(std::move(*wire->options));
    return request;
  }
  if (payload.empty()) return request;
  if (payload.size() >= 2) {
    if (payload[0].is_array()) request.items = wander_elements_of(payload[0]);
    // A null in second place keeps the default options. Any other value must read as an options
    // record, and "[1]" is the field name handed over for its error text.
    if (!payload[1].is_null()) {
      BrainstormOptionsWire options;
      std::string error;
      if (!record_io::read_request_field(payload[1], options, "[1]", error)) return fail(std::move(error));
      request.options = options_of(std::move(options));
    }
    return request;
  }
  // A single element may be a wrapped list or an item itself: [[a,b]] gives the items a and b,
  // while [a] gives just a.
  if (payload[0].is_array() && !payload[0].empty()) {
    request.items = wander_elements_of(payload[0]);
  } else {
    request.items = wander_elements_of(payload);
  }
  return request;
}

std::string build_wander_task_prompt(std::string_view items_text, std::string_view material_bundle,
                                     std::string_view materials_guide, bool multi_choice) {
  // Each entry is joined with one line feed, so an empty entry makes a blank line, and an empty
  // caller text still leaves its heading in place. The caller's texts are copied in as they are,
  // and braces inside them have no effect on formatting.
  std::vector<std::string> parts{
      fmt::format("任务：使用已激活的 `{}` 和 `{}` skills，基于本轮随机素材生成漫步选题。", "wander-synthesis", "xhs-title"),
      "边界：只使用本轮素材、宿主预读素材包和必要补读内容；不要引入长期记忆、用户档案、账号定位或其他知识库内容。",
      "选题方法：先以 likes 最高的素材作为母版，拆它的标题、结构、情绪和表达公式；另外两条素材只用于寻找小细节、小场景、小反差，不要把三条素材硬串成一个大主题。越细、越小、越具体的选题越好。",
      fmt::format("标题：topic.title 必须先按 `{}` 的小红书标题公式逻辑内部筛选，控制在 20 字以内；最终 JSON "
                  "只输出最终标题，不输出公式编号、候选标题或推荐理由。",
                  "xhs-title"),
      "工具：预读素材包足够时不要调用工具；确实缺信息时，只补读下面列出的素材路径。",
      "",
      wander_output_contract(multi_choice),
      "",
      "JSON 模板：",
      std::string(multi_choice ? kMultiChoiceTemplate : kSingleChoiceTemplate),
      "",
      "随机素材：",
      std::string(items_text),
      "",
      "宿主预读素材包：",
      std::string(material_bundle),
      "",
      "可补读素材路径：",
      std::string(materials_guide)};
  return fmt::format("{}", fmt::join(parts, "\n"));
}

}  // namespace vantor::wander
