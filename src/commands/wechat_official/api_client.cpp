#include "commands/wechat_official/api_client.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_json.h"
#include "web_search/url_encode.h"
#include "workspace/markdown.h"

namespace vantor::commands::wechat_official {

namespace {

constexpr std::string_view kDefaultApiBase = "https://api.weixin.qq.com";

using web_search::url_encode_component;

// The media id or token under `success_key` when it is a non-blank string (returned
// untrimmed), else the prefixed error built from "errcode" and "errmsg".
Result<std::string> read_wechat_answer(const Json& answer, std::string_view success_key,
                                       std::string_view error_prefix) {
  if (answer.is_object()) {
    auto found = answer.find(std::string(success_key));
    if (found != answer.end() && found->is_string() && !is_blank(found->get_ref<const std::string&>())) {
      return found->get<std::string>();
    }
  }
  std::string code = "null";
  std::string message = "unknown error";
  if (answer.is_object()) {
    if (auto errcode = answer.find("errcode"); errcode != answer.end()) code = dump_compact(*errcode);
    if (auto errmsg = answer.find("errmsg"); errmsg != answer.end() && errmsg->is_string()) {
      message = errmsg->get<std::string>();
    }
  }
  return fail(fmt::format("{}{}: {}", error_prefix, code, message));
}

std::string exit_status_words(const http_utils::curl::ExchangeResult& result) {
  return result.exit_status_text();
}

}  // namespace

std::string wechat_api_base() {
  const char* overridden = std::getenv("VANTOR_WECHAT_API_BASE");
  if (overridden && *overridden) return std::string(trim_text(overridden));
  return std::string(kDefaultApiBase);
}

Result<std::string> fetch_wechat_access_token(std::string_view app_id, std::string_view app_secret) {
  const std::string url = fmt::format("{}/cgi-bin/token?grant_type=client_credential&appid={}&secret={}",
                                      wechat_api_base(), url_encode_component(app_id),
                                      url_encode_component(app_secret));
  auto answer = http_utils::run_curl_json_response_attempt("GET", url, std::nullopt, {}, std::nullopt,
                                                           std::nullopt, false, true);
  if (!answer) return fail(answer.error());
  return read_wechat_answer(answer->body, "access_token", "WeChat token error ");
}

Result<std::string> upload_wechat_thumb_media(std::string_view access_token,
                                              const std::filesystem::path& image_file) {
  const std::string url = fmt::format("{}/cgi-bin/material/add_material?access_token={}&type=image",
                                      wechat_api_base(), url_encode_component(access_token));
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = url;
  http_utils::curl::FormField media;
  media.name = "media";
  media.value = image_file.string();
  media.from_file = true;
  request.form.push_back(std::move(media));
  request.web_protocols_only = true;
  http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
  if (!result.ok()) {
    // The transfer's own message names no URL, so the token cannot leak through it.
    std::string_view reported = trim_text(result.error);
    if (!reported.empty()) return fail(std::string(reported));
    return fail("WeChat media upload failed with status " + exit_status_words(result));
  }
  const std::string body = utf8_lossy(result.body);
  Json parsed;
  try {
    parsed = Json::parse(std::string(trim_text(body)));
  } catch (const Json::parse_error& error) {
    return fail(fmt::format("Invalid WeChat JSON: {}", error.what()));
  }
  return read_wechat_answer(parsed, "media_id", "WeChat media upload error ");
}

Result<std::string> create_wechat_remote_draft(std::string_view access_token, std::string_view title,
                                               std::string_view content, std::string_view digest,
                                               std::string_view thumb_media_id) {
  const std::string url =
      fmt::format("{}/cgi-bin/draft/add?access_token={}", wechat_api_base(), url_encode_component(access_token));
  Json article{{"author", "Kestrix"},
               {"content", workspace::markdown_to_html(title, content)},
               {"content_source_url", ""},
               {"digest", digest},
               {"need_open_comment", 0},
               {"only_fans_can_comment", 0},
               {"thumb_media_id", thumb_media_id},
               {"title", title}};
  Json body{{"articles", Json::array({std::move(article)})}};
  auto answer = http_utils::run_curl_json_response_attempt("POST", url, std::nullopt, {}, body, std::nullopt,
                                                           false, true);
  if (!answer) return fail(answer.error());
  return read_wechat_answer(answer->body, "media_id", "WeChat draft error ");
}

Json wechat_binding_public_value(const store::WechatOfficialBindingRecord& binding) {
  return Json{{"appId", binding.app_id},
              {"createdAt", binding.created_at},
              {"id", binding.id},
              {"isActive", binding.is_active},
              {"name", binding.name},
              {"updatedAt", binding.updated_at},
              {"verifiedAt", binding.verified_at ? Json(*binding.verified_at) : Json(nullptr)}};
}

}  // namespace vantor::commands::wechat_official
