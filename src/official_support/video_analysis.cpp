#include "official_support/video_analysis.h"

#include <nlohmann/json.hpp>

#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "official_support/ai_responses.h"

namespace vantor::official_support {

namespace text = http_utils::text;

namespace {

constexpr std::string_view kEmptyAnswer = "Video Analysis Agent returned an empty response";


Result<std::string> checked_text(std::string answer) {
  if (text::trim(answer).empty()) return fail(std::string(kEmptyAnswer));
  return answer;
}

}  // namespace

std::string openai_chat_message_content(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return {};
  std::string joined;
  for (const Json& part : content) {
    const Json* value = json_member(&part, "text");
    if (!value) value = json_member(&part, "content");
    if (value && value->is_string()) joined += value->get_ref<const std::string&>();
  }
  return joined;
}

Result<std::string> invoke_video_analysis_by_protocol(std::string_view protocol, std::string_view base_url,
                                                      const std::optional<std::string>& api_key,
                                                      std::string_view model, std::string_view system_prompt,
                                                      std::string_view user_prompt, std::string_view mime_type,
                                                      std::string_view video_base64) {
  if (protocol == "gemini") {
    Json video_part{{"inlineData", Json{{"mimeType", mime_type}, {"data", video_base64}}}};
    Json user_content{{"role", "user"}, {"parts", Json::array({Json{{"text", user_prompt}}, std::move(video_part)})}};
    Json body{{"system_instruction", Json{{"parts", Json::array({Json{{"text", system_prompt}}})}}},
              {"contents", Json::array({std::move(user_content)})},
              {"generationConfig", Json{{"responseMimeType", "application/json"}}}};
    std::string url = gemini_url(base_url, "/models/" + std::string(model) + ":generateContent", api_key);
    auto answer = http_utils::run_curl_json_response_attempt("POST", url, std::nullopt, {}, body,
                                                             kVideoAnalysisTimeoutSecs, true, true);
    if (!answer) return fail(answer.error());
    auto checked = ensure_successful_ai_response("gemini", "video-analysis", url, model, *answer);
    if (!checked) return fail(checked.error());
    const Json* text_value =
        json_member(json_first_element(json_member(json_member(json_first_element(json_member(&*checked, "candidates")), "content"), "parts")), "text");
    return checked_text(text_value && text_value->is_string() ? text_value->get<std::string>() : std::string());
  }

  std::string url = http_utils::normalize_base_url(base_url) + "/chat/completions";
  std::string lowered_model = text::ascii_lower(model);
  std::string data_url = text::contains(lowered_model, "qwen")
                             ? "data:;base64," + std::string(video_base64)
                             : "data:" + std::string(mime_type) + ";base64," + std::string(video_base64);
  Json video_part{{"type", "video_url"}, {"video_url", Json{{"url", data_url}}}};
  Json text_part{{"type", "text"}, {"text", user_prompt}};
  Json user_message{{"role", "user"}, {"content", Json::array({std::move(video_part), std::move(text_part)})}};
  Json body{{"model", model},
            {"messages", Json::array({Json{{"role", "system"}, {"content", system_prompt}}, std::move(user_message)})},
            {"modalities", Json::array({"text"})},
            {"stream", false}};
  auto answer = http_utils::run_curl_json_response_attempt("POST", url, api_key, {}, body, kVideoAnalysisTimeoutSecs,
                                                           true, true);
  if (!answer) return fail(answer.error());
  auto checked = ensure_successful_ai_response("openai", "video-analysis", url, model, *answer);
  if (!checked) return fail(checked.error());
  const Json* content = json_member(json_member(json_first_element(json_member(&*checked, "choices")), "message"), "content");
  return checked_text(content ? openai_chat_message_content(*content) : std::string());
}

}  // namespace vantor::official_support
