#include "runtime/interactive_recovery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::runtime::interactive_recovery {
namespace {

struct Case {
  std::string text;
  std::string title;
  std::string category;
  std::string layer;
  bool retryable;
  Json status_code;  // the "httpStatus" value
  Json transport_mode;
};

TEST(RuntimeErrorEnvelope, ClassifiesByTheFirstRuleThatHolds) {
  const std::vector<Case> cases = {
      {"  ", "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {"HTTP 401 Unauthorized", "登陆失效，请重新登陆", "auth", "auth", false, 401, nullptr},
      {"HTTP 403: exceeded your current quota", "余额不足，请及时充值", "auth", "auth", false, 403, nullptr},
      {"HTTP 403 Forbidden", "API 权限受限，请检查密钥、额度或模型权限", "auth", "auth", false, 403, nullptr},
      {"http 0", "执行异常", "unknown", "unknown", false, 0, nullptr},
      {"upstream http status=(503),", "执行异常", "unknown", "unknown", false, 503, nullptr},
      {"HTTP/1.1 500", "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {"http 70000 network", "网络传输异常", "transport", "transport", true, nullptr, nullptr},
      {"http -500", "执行异常", "unknown", "unknown", false, 500, nullptr},
      {"HTTP 429: Too Many Requests", "请求频率受限", "rate_limit", "rate_limit", true, 429, nullptr},
      {"rate  limit", "执行异常", "unknown", "unknown", false, nullptr, nullptr},
      {"Connection timeout (network error)", "请求超时", "timeout", "transport", true, nullptr, nullptr},
      {"tool web_search failed: unexpected EOF", "工具执行失败", "tool_execution", "tool", false, nullptr, nullptr},
      {"curl: (18) transfer closed", "流式响应中断", "partial_body", "transport", true, nullptr, nullptr},
      {"curl: (16) Error in the HTTP2 framing layer", "网络传输异常", "http2_framing", "transport", true, nullptr,
       nullptr},
      {"Tool_Choice is unsupported", "模型协议不兼容", "protocol_mismatch", "protocol", false, nullptr, nullptr},
      {"Invalid JSON in model output", "模型协议不兼容", "protocol_mismatch", "protocol", true, nullptr, nullptr},
      {"InvalidParameter: messages", "请求参数不兼容", "invalid_request", "protocol", true, nullptr, nullptr},
      {"账号余额不足", "余额不足，请及时充值", "auth", "auth", false, nullptr, nullptr},
      {"请重新登录", "登陆失效，请重新登陆", "auth", "auth", false, nullptr, nullptr},
      {"workspace folder missing", "工作区数据异常", "persistence", "persistence", false, nullptr, nullptr},
      {"fell back to HTTP1.1 after timeout", "请求超时", "timeout", "transport", true, nullptr, "http1.1"},
      {"transport retry failed: empty reply", "网络传输异常", "transport", "transport", true, nullptr, "default"},
  };
  for (const Case& c : cases) {
    Json payload = runtime_error_payload(c.text, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(payload["title"], c.title) << c.text;
    EXPECT_EQ(payload["message"], c.title) << c.text;
    EXPECT_EQ(payload["category"], c.category) << c.text;
    EXPECT_EQ(payload["errorCode"], c.category) << c.text;
    EXPECT_EQ(payload["layer"], c.layer) << c.text;
    EXPECT_EQ(payload["retryable"], c.retryable) << c.text;
    EXPECT_EQ(payload["hint"], c.retryable ? "可稍后重试。" : "") << c.text;
    EXPECT_EQ(payload["httpStatus"], c.status_code) << c.text;
    EXPECT_EQ(payload["statusCode"], c.status_code.is_null() ? Json(0) : c.status_code) << c.text;
    EXPECT_EQ(payload["transportMode"], c.transport_mode) << c.text;
  }
}

// The client's code decides which transport step failed, whatever its message says
// around it; a failing tool still counts as the tool's.
TEST(RuntimeErrorEnvelope, TransportFailuresAreToldByTheClientsCode) {
  const std::vector<Case> cases = {
      {"OpenAI request failed: curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "无法连接到模型服务地址", "connection_refused", "transport", true, nullptr, nullptr},
      {"curl: (7) Failed to connect to 10.0.0.9 port 443: Network is unreachable", "无法连接到模型服务地址",
       "connection_refused", "transport", true, nullptr, nullptr},
      {"curl: (6) Could not resolve host: api.example.invalid", "找不到模型服务的主机名", "name_not_resolved",
       "transport", false, nullptr, nullptr},
      {"curl: (5) Could not resolve proxy: proxy.invalid", "找不到模型服务的主机名", "name_not_resolved", "transport",
       false, nullptr, nullptr},
      {"curl: (28) Operation timed out after 20001 milliseconds with 0 bytes received", "请求超时", "timeout",
       "transport", true, nullptr, nullptr},
      {"curl: (60) SSL certificate problem: self-signed certificate", "与模型服务的安全连接（TLS）失败", "tls",
       "transport", false, nullptr, nullptr},
      {"curl: (35) OpenSSL/3.0.2: error:0A00010B:SSL routines::wrong version number", "与模型服务的安全连接（TLS）失败",
       "tls", "transport", false, nullptr, nullptr},
      {"tool web_fetch failed: curl: (7) Couldn't connect to server", "工具执行失败", "tool_execution", "tool", false,
       nullptr, nullptr},
      {"curl: (52) Empty reply from server", "网络传输异常", "transport", "transport", true, nullptr, nullptr},
      {"curl: (7x) not a code", "执行异常", "unknown", "unknown", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Json payload = runtime_error_payload(c.text, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(payload["title"], c.title) << c.text;
    EXPECT_EQ(payload["category"], c.category) << c.text;
    EXPECT_EQ(payload["layer"], c.layer) << c.text;
    EXPECT_EQ(payload["retryable"], c.retryable) << c.text;
    EXPECT_EQ(payload["httpStatus"], c.status_code) << c.text;
  }
}

TEST(RuntimeErrorEnvelope, ARefusedCredentialIsTitledByWhoseItWas) {
  for (const char* text : {"HTTP 401 Unauthorized", "invalid api key", "请重新登录"}) {
    EXPECT_EQ(runtime_error_payload(text, std::nullopt, std::nullopt, std::nullopt, ModelSourceKind::CloudSession)["title"],
              "登陆失效，请重新登陆")
        << text;
    Json own = runtime_error_payload(text, std::nullopt, std::nullopt, std::nullopt, ModelSourceKind::OwnKey);
    EXPECT_EQ(own["title"], "API Key 无效或已失效，请检查模型源的密钥") << text;
    EXPECT_EQ(own["category"], "auth") << text;
  }
  // Other refusals keep their own titles on either source.
  EXPECT_EQ(runtime_error_payload("HTTP 403 Forbidden", std::nullopt, std::nullopt, std::nullopt,
                                  ModelSourceKind::OwnKey)["title"],
            "API 权限受限，请检查密钥、额度或模型权限");
}

TEST(RuntimeErrorEnvelope, PayloadCarriesTextsAndCallerValues) {
  Json blank = runtime_error_payload(" \n", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(blank.size(), 15u);
  EXPECT_EQ(blank["raw"], "");
  EXPECT_EQ(blank["detail"], "");
  EXPECT_EQ(blank["sessionId"], nullptr);
  EXPECT_EQ(blank["providerKey"], nullptr);

  Json full = runtime_error_payload("  boom  ", std::string(" key "), std::string_view(" m1 "), std::string("s-1"));
  EXPECT_EQ(full["raw"], "boom");
  EXPECT_EQ(full["detail"], "boom");
  EXPECT_EQ(full["providerKey"], " key ");
  EXPECT_EQ(full["modelName"], "m1");
  EXPECT_EQ(full["sessionId"], "s-1");
  EXPECT_EQ(runtime_error_payload("x", std::nullopt, std::string_view("   "), std::nullopt)["modelName"], nullptr);
}

}  // namespace
}  // namespace vantor::runtime::interactive_recovery
