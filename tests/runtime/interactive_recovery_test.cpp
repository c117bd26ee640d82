/*
 * Checks how an error becomes the JSON payload that reports it. The small builders fill in one
 * kind of fact each: an HTTP answer, a client transfer code, the failed part of the run, or an
 * empty answer. runtime_error_payload picks title, category, layer and retryability from those
 * facts and from the error kind, not from the error's general text. Tables pair errors with
 * expected values, and later tests cover the credential's source and the values passed in by the
 * caller.
 */
#include "runtime/interactive_recovery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::runtime::interactive_recovery {
namespace {

// A provider's answer of `status` in its own words, a transfer that failed with the
// client's `code`, an error of this program's own of `kind`.
Error answered(std::uint16_t status, std::string said) {
  ErrorFacts facts;
  facts.http_status = status;
  facts.provider_message = said;
  // The message repeats the status and words that the facts hold. Rows built from a plain Error
  // with similar words come out as unknown, which shows that the facts are what count.
  return Error("AI request failed: HTTP " + std::to_string(status) + " " + said, ErrorKind::outside_failure,
               std::move(facts));
}
// Leaves the HTTP status unset, so the payload is expected to show a null httpStatus for these
// errors.
Error transfer(int code, std::string text) {
  ErrorFacts facts;
  facts.transport_code = code;
  return Error(std::move(text), ErrorKind::outside_failure, std::move(facts));
}
// A failure of this program's own in `part` of the run.
Error failed_in(FailedPart part, std::string text) {
  // The kind stays at other, so the part is the one fact that can lead to the tool, workspace or
  // unsaved-answer result.
  ErrorFacts facts;
  facts.part = part;
  return Error(std::move(text), ErrorKind::other, std::move(facts));
}
// Has the same kind as a provider or transfer failure; the empty_answer flag is what moves it to
// the recovery layer.
Error empty_answer() {
  ErrorFacts facts;
  facts.empty_answer = true;
  return Error("interactive fallback returned an empty response", ErrorKind::outside_failure, std::move(facts));
}

struct Case {
  Error error;
  std::string title;
  // Also expected as "errorCode". It can be finer than the layer: partial_body, timeout and
  // http2_framing all belong to the transport layer.
  std::string category;
  std::string layer;
  // Not fixed by the category. A 400 about Tool_Choice and an error of kind unsupported are both
  // protocol_mismatch, but only the second may be retried.
  bool retryable;
  Json status_code;  // the "httpStatus" value
  // Follows the wording of the text, unlike the category. Code 28 gives null for a plain timeout
  // message but "http1.1" when the text says it fell back to HTTP1.1.
  Json transport_mode;
};

// Rows with the same status show which rule wins. A 403 that mentions the quota gets the balance
// title, while a bare 403 gets the general permission title. A 500 becomes a rate limit when the
// provider's own words say so, even though those words also name HTTP 401. Keep such neighbouring
// rows together when changing the order of the rules.
TEST(RuntimeErrorEnvelope, ClassifiesByTheFirstRuleThatHolds) {
  const std::vector<Case> cases = {
      {Error("  "), "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {answered(401, "Unauthorized"), "登陆失效，请重新登陆", "auth", "auth", false, 401, nullptr},
      {answered(403, "exceeded your current quota"), "余额不足，请及时充值", "auth", "auth", false, 403, nullptr},
      {answered(403, "Forbidden"), "API 权限受限，请检查密钥、额度或模型权限", "auth", "auth", false, 403, nullptr},
      {answered(429, "Too Many Requests"), "请求频率受限", "rate_limit", "rate_limit", true, 429, nullptr},
      {answered(400, "Tool_Choice is unsupported"), "模型协议不兼容", "protocol_mismatch", "protocol", false, 400,
       nullptr},
      {answered(400, "InvalidParameter: messages"), "请求参数不兼容", "invalid_request", "protocol", true, 400, nullptr},
      {answered(402, "账号余额不足"), "余额不足，请及时充值", "auth", "auth", false, 402, nullptr},
      // Gemini's refusal of a key is a 400; its other 400s, and those words under another
      // status, are not a refused key.
      {answered(400, "API key not valid. Please pass a valid API key."), "登陆失效，请重新登陆", "auth", "auth", false,
       400, nullptr},
      {answered(400, "Invalid JSON payload received."), "执行异常", "unknown", "unknown", false, 400, nullptr},
      {answered(500, "API key not valid"), "执行异常", "unknown", "unknown", false, 500, nullptr},
      // The words of a text decide nothing: neither a status nor a limit named in it.
      {Error("HTTP 401 Unauthorized"), "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {Error("rate limit; server said 429"), "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {answered(500, "upstream said HTTP 401 and rate limit"), "请求频率受限", "rate_limit", "rate_limit", true, 500,
       nullptr},
      {transfer(28, "Connection timeout (network error)"), "请求超时", "timeout", "transport", true, nullptr, nullptr},
      {failed_in(FailedPart::tool, "web_search: unexpected EOF"), "工具执行失败", "tool_execution", "tool", false, nullptr,
       nullptr},
      {transfer(18, "curl: (18) transfer closed"), "流式响应中断", "partial_body", "transport", true, nullptr, nullptr},
      {transfer(16, "curl: (16) Error in the HTTP2 framing layer"), "网络传输异常", "http2_framing", "transport", true,
       nullptr, nullptr},
      {Error("Invalid JSON in model output", ErrorKind::unsupported), "模型协议不兼容", "protocol_mismatch", "protocol",
       true, nullptr, nullptr},
      {Error("登录失效，请重新登录", ErrorKind::signed_out), "登陆失效，请重新登陆", "auth", "auth", false, nullptr,
       nullptr},
      {Error("required steps missing", ErrorKind::incomplete), "执行恢复失败", "recovery_incomplete", "recovery", false,
       nullptr, nullptr},
      {empty_answer(), "执行恢复失败", "recovery_incomplete", "recovery", false, nullptr, nullptr},
      {failed_in(FailedPart::workspace, "folder missing"), "工作区数据异常", "persistence", "persistence", false, nullptr,
       nullptr},
      // Words that name a tool or the workspace are no failure of either.
      {Error("tool web_search failed: unexpected EOF"), "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {Error("workspace folder missing"), "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      // An answer the disk did not take keeps its own title, whatever the reason after it names.
      {failed_in(FailedPart::unsaved_answer, std::string(kAnswerNotSavedTitle) + "：rename failed: /home/u/x.jsonl"),
       std::string(kAnswerNotSavedTitle), "persistence", "persistence", false, nullptr, nullptr},
      {Error(std::string(kAnswerNotSavedTitle) + "：rename failed"), "执行异常", "unknown", "unknown", false, nullptr,
       nullptr},
      {transfer(28, "fell back to HTTP1.1 after timeout"), "请求超时", "timeout", "transport", true, nullptr, "http1.1"},
      {transfer(52, "transport retry failed: empty reply"), "网络传输异常", "transport", "transport", true, nullptr,
       "default"},
  };
  for (const Case& c : cases) {
    // The three empty values are the provider key, model name and session id. With no model source
    // given, a refused credential gets the sign-in title.
    Json payload = runtime_error_payload(c.error, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(payload["title"], c.title) << c.error;
    // The message repeats the title; the error's own text travels in "raw" and "detail" instead.
    EXPECT_EQ(payload["message"], c.title) << c.error;
    EXPECT_EQ(payload["category"], c.category) << c.error;
    EXPECT_EQ(payload["errorCode"], c.category) << c.error;
    EXPECT_EQ(payload["layer"], c.layer) << c.error;
    EXPECT_EQ(payload["retryable"], c.retryable) << c.error;
    // The hint depends on retryable alone: a fixed "try again later" text, or an empty string.
    EXPECT_EQ(payload["hint"], c.retryable ? "可稍后重试。" : "") << c.error;
    EXPECT_EQ(payload["httpStatus"], c.status_code) << c.error;
    // The same status is written twice with different empty forms. Without an HTTP answer
    // httpStatus is null and statusCode is 0; for a 401 both are 401.
    EXPECT_EQ(payload["statusCode"], c.status_code.is_null() ? Json(0) : c.status_code) << c.error;
    EXPECT_EQ(payload["transportMode"], c.transport_mode) << c.error;
  }
}

// The client's code decides which transport step failed, whatever its message says
// around it; a failing tool still counts as the tool's.
TEST(RuntimeErrorEnvelope, TransportFailuresAreToldByTheClientsCode) {
  // Several codes share one result: 5 and 6 both mean an unresolved name, and 35 and 60 both mean
  // a TLS failure. Neither group is retryable, while a refused connection (7), a timeout (28) and
  // an empty reply (52) are. The tool row quotes code 7 only in its text and carries no transport
  // code, so the failed part decides.
  const std::vector<Case> cases = {
      {transfer(7, "OpenAI request failed: curl: (7) Failed to connect to 127.0.0.1 port 9: Couldn't connect"),
       "无法连接到模型服务地址", "connection_refused", "transport", true, nullptr, nullptr},
      {transfer(6, "curl: (6) Could not resolve host: api.example.invalid"), "找不到模型服务的主机名",
       "name_not_resolved", "transport", false, nullptr, nullptr},
      {transfer(5, "curl: (5) Could not resolve proxy: proxy.invalid"), "找不到模型服务的主机名", "name_not_resolved",
       "transport", false, nullptr, nullptr},
      {transfer(28, "curl: (28) Operation timed out after 20001 milliseconds"), "请求超时", "timeout", "transport",
       true, nullptr, nullptr},
      {transfer(60, "curl: (60) SSL certificate problem: self-signed certificate"), "与模型服务的安全连接（TLS）失败",
       "tls", "transport", false, nullptr, nullptr},
      {transfer(35, "curl: (35) OpenSSL/3.0.2: wrong version number"), "与模型服务的安全连接（TLS）失败", "tls",
       "transport", false, nullptr, nullptr},
      {failed_in(FailedPart::tool, "web_fetch: curl: (7) Couldn't connect to server"), "工具执行失败", "tool_execution", "tool",
       false, nullptr, nullptr},
      {transfer(52, "curl: (52) Empty reply from server"), "网络传输异常", "transport", "transport", true, nullptr,
       nullptr},
      // A code in the words is no code of the client's.
      {Error("curl: (7) Failed to connect"), "执行异常", "unknown", "unknown", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Json payload = runtime_error_payload(c.error, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(payload["title"], c.title) << c.error;
    EXPECT_EQ(payload["category"], c.category) << c.error;
    EXPECT_EQ(payload["layer"], c.layer) << c.error;
    EXPECT_EQ(payload["retryable"], c.retryable) << c.error;
    EXPECT_EQ(payload["httpStatus"], c.status_code) << c.error;
  }
}

TEST(RuntimeErrorEnvelope, ARefusedCredentialIsTitledByWhoseItWas) {
  // Four ways to the same refusal: a 401, two wordings of a 400, and an error of kind signed_out
  // that has no HTTP status.
  for (const Error& error : {answered(401, "Unauthorized"), answered(400, "invalid api key"),
                             answered(400, "API key not valid. Please pass a valid API key."),
                             Error("登录失效，请重新登录", ErrorKind::signed_out)}) {
    EXPECT_EQ(runtime_error_payload(error, std::nullopt, std::nullopt, std::nullopt, ModelSourceKind::CloudSession)["title"],
              "登陆失效，请重新登陆")
        << error;
    // With the user's own key, signing in again would not help, so the title asks for the key to
    // be checked. The category stays auth, so code that branches on it sees no difference between
    // sources.
    Json own = runtime_error_payload(error, std::nullopt, std::nullopt, std::nullopt, ModelSourceKind::OwnKey);
    EXPECT_EQ(own["title"], "API Key 无效或已失效，请检查模型源的密钥") << error;
    EXPECT_EQ(own["category"], "auth") << error;
  }
  // Other refusals keep their own titles on either source.
  EXPECT_EQ(runtime_error_payload(answered(403, "Forbidden"), std::nullopt, std::nullopt, std::nullopt,
                                  ModelSourceKind::OwnKey)["title"],
            "API 权限受限，请检查密钥、额度或模型权限");
}

TEST(RuntimeErrorEnvelope, PayloadCarriesTextsAndCallerValues) {
  Json blank = runtime_error_payload(" \n", std::nullopt, std::nullopt, std::nullopt);
  // The size is read before the lookups below because operator[] on a non-const Json adds a
  // missing key with a null value. A null comparison alone could not tell an absent key from a
  // null one.
  EXPECT_EQ(blank.size(), 15u);
  EXPECT_EQ(blank["raw"], "");
  EXPECT_EQ(blank["detail"], "");
  EXPECT_EQ(blank["sessionId"], nullptr);
  EXPECT_EQ(blank["providerKey"], nullptr);

  // Trimming differs by field. The error text and the model name lose their outer blanks, but the
  // provider key is passed through as given, so " key " keeps its spaces.
  Json full = runtime_error_payload("  boom  ", std::string(" key "), std::string_view(" m1 "), std::string("s-1"));
  EXPECT_EQ(full["raw"], "boom");
  EXPECT_EQ(full["detail"], "boom");
  EXPECT_EQ(full["providerKey"], " key ");
  EXPECT_EQ(full["modelName"], "m1");
  EXPECT_EQ(full["sessionId"], "s-1");
  // A model name made only of blanks is empty after trimming and is reported as null, the same as
  // no name.
  EXPECT_EQ(runtime_error_payload("x", std::nullopt, std::string_view("   "), std::nullopt)["modelName"], nullptr);
}

}  // namespace
}  // namespace vantor::runtime::interactive_recovery
