/*
 * Sends one question to a chat endpoint and returns the text of its answer. The protocol name is
 * first mapped to one of three roads, and that road then selects the request body, the URL and
 * place of the key, the path to the answer text and the wording for an empty answer. Both entry
 * points only build a body; sending, checking and extracting are shared in send_one_shot. A new
 * road needs a case in each of these switches, since several of them fall back to the OpenAI form.
 */
#include "provider_runtime/model_calls.h"

#include <nlohmann/json.hpp>

#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "official_support/ai_responses.h"

namespace vantor::provider_runtime {

namespace text = http_utils::text;

namespace {

enum class Road { OpenAi, Anthropic, Gemini };

// The comparison is exact and case-sensitive, so "Anthropic" or an empty name takes the OpenAI
// road.
Road road_of(std::string_view protocol) {
  if (protocol == "anthropic") return Road::Anthropic;
  if (protocol == "gemini") return Road::Gemini;
  return Road::OpenAi;
}

std::string_view label_of(Road road) {
  switch (road) {
    case Road::Anthropic:
      return "anthropic";
    case Road::Gemini:
      return "gemini";
    case Road::OpenAi:
      break;
  }
  return "openai";
}

// The member at `key` of an object, else null.

std::string string_or_empty(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Only the first choice, content block or part is read. The steps are not checked one by one: a
// path ending in null or in something other than text gives an empty string, which send_one_shot
// reports as an empty response.
std::string answer_text(Road road, const Json& body) {
  switch (road) {
    case Road::OpenAi:
      return string_or_empty(json_member(json_member(json_first_element(json_member(&body, "choices")), "message"), "content"));
    case Road::Anthropic:
      return string_or_empty(json_member(json_first_element(json_member(&body, "content")), "text"));
    case Road::Gemini:
      return string_or_empty(
          json_member(json_first_element(json_member(json_member(json_first_element(json_member(&body, "candidates")), "content"), "parts")), "text"));
  }
  return {};
}

std::string_view empty_answer_text(Road road) {
  switch (road) {
    case Road::Anthropic:
      return "Anthropic returned an empty response";
    case Road::Gemini:
      return "Gemini returned an empty response";
    case Road::OpenAi:
      break;
  }
  return "模型返回了空响应";
}

// The key travels in one place for each road: as bearer for OpenAI-compatible endpoints, in the
// x-api-key header for Anthropic, and through the URL builder for Gemini.
struct Request {
  std::string url;
  std::optional<std::string> bearer;
  http_utils::ExtraHeaders headers;
};

Request request_for(Road road, std::string_view base_url, const std::optional<std::string>& api_key,
                    std::string_view model) {
  switch (road) {
    case Road::Anthropic:
      return {http_utils::normalize_anthropic_base_url(base_url) + "/messages", std::nullopt,
              {{"x-api-key", api_key.value_or("")}, {"anthropic-version", "2023-06-01"}}};
    case Road::Gemini:
      // The model is part of the path here, which is why the Gemini bodies carry no model field.
      return {official_support::gemini_url(base_url, "/models/" + std::string(model) + ":generateContent", api_key),
              std::nullopt,
              {}};
    case Road::OpenAi:
      break;
  }
  return {http_utils::normalize_base_url(base_url) + "/chat/completions", api_key, {}};
}

Json user_message(std::string_view content) { return Json{{"content", content}, {"role", "user"}}; }

Json gemini_user_contents(std::string_view prompt) {
  // Json::array is spelt out because nlohmann may read braces around a single value as that value
  // itself instead of a list of one.
  return Json::array({Json{{"parts", Json::array({Json{{"text", prompt}}})}, {"role", "user"}}});
}

Result<std::string> send_one_shot(Road road, std::string_view operation, std::string_view base_url,
                                  const std::optional<std::string>& api_key, std::string_view model, Json body) {
  Request request = request_for(road, base_url, api_key, model);
  auto answer = http_utils::run_curl_json_response_attempt("POST", request.url, request.bearer, request.headers, body,
                                                           kOneShotTimeoutSecs, true, true);
  if (!answer) return fail(answer.error());
  // Runs before the text is extracted, so an error it finds is reported as such and not as an
  // empty response.
  auto checked =
      official_support::ensure_successful_ai_response(label_of(road), operation, request.url, model, *answer);
  if (!checked) return fail(checked.error());
  std::string text = answer_text(road, *checked);
  // Trimming serves the test alone: "\n " fails, while " ok\n" is returned with its space and line
  // break.
  if (text::trim(text).empty()) return fail(std::string(empty_answer_text(road)));
  return text;
}

}  // namespace

Result<std::string> invoke_chat_by_protocol(std::string_view protocol, std::string_view base_url,
                                            const std::optional<std::string>& api_key, std::string_view model,
                                            std::string_view prompt) {
  Road road = road_of(protocol);
  Json body;
  switch (road) {
    case Road::OpenAi:
      // The answer is read as one JSON document, so streaming is turned off in the body.
      body = Json{{"messages", Json::array({user_message(prompt)})}, {"model", model}, {"stream", false}};
      break;
    case Road::Anthropic:
      // The Anthropic protocol requires max_tokens; the answer stops at 1024 tokens at the latest.
      body = Json{{"max_tokens", 1024}, {"messages", Json::array({user_message(prompt)})}, {"model", model}};
      break;
    case Road::Gemini:
      body = Json{{"contents", gemini_user_contents(prompt)}};
      break;
  }
  return send_one_shot(road, "text", base_url, api_key, model, std::move(body));
}

Result<std::string> invoke_structured_chat_by_protocol(std::string_view protocol, std::string_view base_url,
                                                       const std::optional<std::string>& api_key,
                                                       std::string_view model, std::string_view system_prompt,
                                                       std::string_view user_prompt, bool json_mode) {
  Road road = road_of(protocol);
  Json body;
  switch (road) {
    case Road::OpenAi:
      // The system prompt is the first message here; the other two protocols take it in a field of
      // its own outside the messages.
      body = Json{{"messages", Json::array({Json{{"content", system_prompt}, {"role", "system"}},
                                            user_message(user_prompt)})},
                  {"model", model},
                  {"stream", false}};
      if (json_mode) body["response_format"] = Json{{"type", "json_object"}};
      break;
    case Road::Anthropic:
      body = Json{{"max_tokens", 1024},
                  {"messages", Json::array({user_message(user_prompt)})},
                  {"model", model},
                  {"system", system_prompt}};
      break;
    case Road::Gemini:
      body = Json{{"contents", gemini_user_contents(user_prompt)},
                  {"system_instruction", Json{{"parts", Json::array({Json{{"text", system_prompt}}})}}}};
      if (json_mode) body["generationConfig"] = Json{{"responseMimeType", "application/json"}};
      break;
  }
  return send_one_shot(road, "structured", base_url, api_key, model, std::move(body));
}

}  // namespace vantor::provider_runtime
