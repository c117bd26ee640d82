#include <chrono>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::connection_test_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudReply;
using testing::CloudRequest;

constexpr const char* kRightKey = "sk-right-4c1d";
constexpr const char* kWrongKey = "sk-wrong-93ab";

// The store of a user whose chat route is their own source at `endpoint`.
void write_home(const testing::TempHome& home, const std::string& endpoint, const std::string& key,
                const std::string& protocol = "openai", const std::string& model = "alpha") {
  Json sources = Json::array({Json{{"id", "mine"},
                                   {"name", "Mine"},
                                   {"presetId", "custom"},
                                   {"baseURL", endpoint},
                                   {"apiKey", key},
                                   {"protocol", protocol},
                                   {"model", model}}});
  Json settings{{"ai_sources_json", sources.dump()},
                {"default_ai_source_id", "mine"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// An address that refuses connections: a loopback port held bound but never listened
// on. Holding it keeps the suite's other servers (and the kernel's choice of a
// client's own port) off it, which a port merely freed cannot promise under load.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback port to hold";
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

CloudReply refused_key() {
  return {401, R"({"error":{"message":"Incorrect API key provided: sk-wrong-93ab","type":"invalid_request_error"}})"};
}

// Plays the three protocols' model lists; each takes only the right key, in its own
// header.
void serve_model_lists(testing::CloudServiceStub& provider) {
  provider.on("/v1/models", [](const CloudRequest& request) {
    if (request.headers.contains("anthropic-version")) {
      if (request.headers.contains("x-api-key") && request.headers.at("x-api-key") == kRightKey) {
        return CloudReply{200, R"({"data":[{"id":"claude-stub","type":"model"}],"has_more":false})"};
      }
      return refused_key();
    }
    if (request.authorization == std::string("Bearer ") + kRightKey) {
      return CloudReply{200, R"({"object":"list","data":[{"id":"alpha"},{"id":"beta"}]})"};
    }
    return refused_key();
  });
  provider.on("/v1beta/models", [](const CloudRequest& request) {
    if (request.headers.contains("x-goog-api-key") && request.headers.at("x-goog-api-key") == kRightKey) {
      return CloudReply{200, R"({"models":[{"name":"models/gemini-stub"}]})"};
    }
    return CloudReply{403, R"({"error":{"code":403,"message":"API key not valid"}})"};
  });
}

struct Session {
  testing::HeadlessChild child;
  int id = 0;
  explicit Session(const testing::TempHome& home) : child(home) {}
  Json invoke(const std::string& channel, const Json& payload) {
    Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }
};

// The test sends one small request with the key to the endpoint typed in and tells
// what came of it by the client's code and the HTTP status: a wrong key, a closed port
// and a wrong path each get a kind of their own, and a right key lists the models.
TEST(ConnectionTestHeadless, EachOutcomeIsToldByItsKindAndARightKeyListsTheModels) {
  testing::CloudServiceStub provider;
  serve_model_lists(provider);
  const std::string stub = provider.base_url();
  const ClosedPort closed_port;
  const std::string closed = closed_port.address();
  testing::TempHome home;
  Session session(home);

  struct Case {
    const char* name;
    Json payload;
    const char* kind;
    bool success;
    int status;
    Json models;
  };
  const std::vector<Case> cases = {
      {"wrong key", {{"baseURL", stub + "/v1"}, {"apiKey", kWrongKey}}, "auth", false, 401, Json::array()},
      {"closed port", {{"baseURL", closed + "/v1"}, {"apiKey", kRightKey}}, "connection_refused", false, 0,
       Json::array()},
      {"wrong path", {{"baseURL", stub + "/api"}, {"apiKey", kRightKey}}, "not_found", false, 404, Json::array()},
      {"wrong path, also no chat there", {{"baseURL", stub + "/api"}, {"apiKey", kRightKey}, {"model", "alpha"}},
       "not_found", false, 404, Json::array()},
      {"right key", {{"baseURL", stub + "/v1/"}, {"apiKey", kRightKey}}, "ok", true, 200, {"alpha", "beta"}},
      {"right key, a model it does not offer", {{"baseURL", stub + "/v1"}, {"apiKey", kRightKey}, {"model", "gamma"}},
       "model_unknown", false, 200, {"alpha", "beta"}},
      {"anthropic", {{"baseURL", stub}, {"apiKey", kRightKey}, {"protocol", "anthropic"}}, "ok", true, 200,
       {"claude-stub"}},
      {"gemini, wrong key", {{"baseURL", stub + "/v1beta"}, {"apiKey", kWrongKey}, {"protocol", "gemini"}}, "auth",
       false, 403, Json::array()},
      {"gemini", {{"baseURL", stub + "/v1beta"}, {"apiKey", kRightKey}, {"protocol", "gemini"}}, "ok", true, 200,
       {"gemini-stub"}},
      {"no base URL", {{"baseURL", "  "}, {"apiKey", kRightKey}}, "missing_base_url", false, 0, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = provider.requests().size();
    const Json answer = session.invoke("ai:test-connection", c.payload);
    EXPECT_EQ(answer["kind"], c.kind) << answer;
    EXPECT_EQ(answer["success"], c.success) << answer;
    EXPECT_EQ(answer["status"], c.status) << answer;
    EXPECT_EQ(answer["models"], c.models) << answer;
    // The key goes out in a header and never comes back, not even from a body that
    // echoed it.
    EXPECT_EQ(answer.dump().find(kWrongKey), std::string::npos) << answer;
    EXPECT_EQ(answer.dump().find(kRightKey), std::string::npos) << answer;
    if (std::string(c.kind) == "auth" || std::string(c.kind) == "not_found") {
      EXPECT_FALSE(answer["detail"].get<std::string>().empty()) << answer;
    }
    if (std::string(c.kind) == "missing_base_url") {
      EXPECT_EQ(provider.requests().size(), before);
    }
  }
  for (const CloudRequest& request : provider.requests()) EXPECT_EQ(request.query, "") << request.path;
  // The wrong path was asked once for its list and once for one token of the model.
  EXPECT_EQ(provider.requests_to("/api/models").size(), 2u);
  const auto completions = provider.requests_to("/api/chat/completions");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(parse_json(completions[0].body).value_or(Json())["max_tokens"], 1);
  EXPECT_EQ(session.child.finish(20s), 0);
}

// Readiness is "ready" for a route that is merely filled in, and "checked" only once a
// test reached its endpoint with its key and was answered.
TEST(ConnectionTestHeadless, ReadinessIsCheckedOnlyAfterATestOfTheRoutesEndpointPassed) {
  testing::CloudServiceStub provider;
  serve_model_lists(provider);
  testing::TempHome home;
  write_home(home, provider.base_url() + "/v1", kRightKey);
  Session session(home);

  Json readiness = session.invoke("llm-readiness:get-state", nullptr);
  EXPECT_EQ(readiness["ready"], true) << readiness;
  EXPECT_EQ(readiness["checked"], false) << readiness;

  session.invoke("ai:test-connection", Json{{"baseURL", provider.base_url() + "/v1"}, {"apiKey", kWrongKey}});
  const ClosedPort closed;
  session.invoke("ai:test-connection", Json{{"baseURL", closed.address() + "/v1"}, {"apiKey", kRightKey}});
  EXPECT_EQ(session.invoke("llm-readiness:refresh", nullptr)["checked"], false);

  const Json passed =
      session.invoke("ai:test-connection", Json{{"baseURL", provider.base_url() + "/v1"}, {"apiKey", kRightKey}});
  ASSERT_EQ(passed["success"], true) << passed;
  readiness = session.invoke("llm-readiness:refresh", nullptr);
  EXPECT_EQ(readiness["ready"], true) << readiness;
  EXPECT_EQ(readiness["checked"], true) << readiness;
  EXPECT_EQ(session.child.finish(20s), 0);

  // A check passed once stays passed after a restart (the key, once saved, is not
  // typed again); the store holds no copy of the key beyond the source's own.
  std::ifstream stored(home.config() / "Vantor" / "vantor-state.json");
  const std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ai_connection_checks_json"), std::string::npos);
  EXPECT_EQ(text.find(kWrongKey), std::string::npos);
  Session again(home);
  EXPECT_EQ(again.invoke("llm-readiness:get-state", nullptr)["checked"], true);
  EXPECT_EQ(again.child.finish(20s), 0);
}

// Plays a provider whose model list is public (it answers whatever key comes, or none,
// as some aggregators' lists do) while its chat takes only `accepted`.
void serve_public_list(testing::CloudServiceStub& provider, const std::string& accepted) {
  provider.on("/api/v1/models", CloudReply{200, R"({"data":[{"id":"stub-model"},{"id":"other"}]})"});
  provider.on("/api/v1/chat/completions", [accepted](const CloudRequest& request) {
    if (request.authorization != "Bearer " + accepted) {
      return CloudReply{401, R"({"error":{"message":"No auth credentials found","code":401}})"};
    }
    return CloudReply{200, R"({"id":"c1","object":"chat.completion","choices":[{"index":0,)"
                           R"("message":{"role":"assistant","content":"o"},"finish_reason":"length"}]})"};
  });
}

// A model list that answers without a key says nothing of the key: the check then asks
// the chat for one token, so a wrong key is told as refused and never recorded as
// checked, while a right one still passes. A list that refuses a missing key proves the
// key by itself and costs no chat.
TEST(ConnectionTestHeadless, APublicModelListDoesNotPassAKeyTheChatRefuses) {
  testing::CloudServiceStub provider;
  serve_public_list(provider, kRightKey);
  serve_model_lists(provider);
  const std::string base = provider.base_url() + "/api/v1";
  testing::TempHome home;
  Session session(home);

  struct Case {
    const char* name;
    const char* key;
    const char* model;  // typed in; "" lets the check take the first listed
    const char* kind;
    int status;
    Json models;
  };
  const std::vector<Case> cases = {
      {"wrong key", kWrongKey, "stub-model", "auth", 401, Json::array()},
      {"wrong key, no model typed", kWrongKey, "", "auth", 401, Json::array()},
      {"right key", kRightKey, "other", "ok", 200, {"stub-model", "other"}},
      {"right key, no model typed", kRightKey, "", "ok", 200, {"stub-model", "other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lists = provider.requests_to("/api/v1/models").size();
    const std::size_t chats = provider.requests_to("/api/v1/chat/completions").size();
    const Json answer = session.invoke(
        "ai:test-connection",
        Json{{"baseURL", base}, {"apiKey", c.key}, {"presetId", "custom"}, {"protocol", "openai"}, {"model", c.model}});
    EXPECT_EQ(answer["kind"], std::string(c.kind)) << answer;
    EXPECT_EQ(answer["success"], std::string(c.kind) == "ok") << answer;
    EXPECT_EQ(answer["status"], c.status) << answer;
    EXPECT_EQ(answer["models"], c.models) << answer;
    EXPECT_EQ(answer.dump().find(c.key), std::string::npos) << answer;
    // The list with the key, once more without it, and one token of a listed model.
    const auto list_requests = provider.requests_to("/api/v1/models");
    ASSERT_EQ(list_requests.size(), lists + 2);
    EXPECT_EQ(list_requests.back().authorization, "");
    const auto chat_requests = provider.requests_to("/api/v1/chat/completions");
    ASSERT_EQ(chat_requests.size(), chats + 1);
    const Json body = parse_json(chat_requests.back().body).value_or(Json());
    EXPECT_EQ(body["max_tokens"], 1) << body;
    EXPECT_EQ(body["model"], *c.model ? c.model : "stub-model") << body;
  }

  // A list that refuses a missing key: one request more, and no chat.
  const Json listed = session.invoke(
      "ai:test-connection", Json{{"baseURL", provider.base_url() + "/v1"}, {"apiKey", kRightKey}, {"model", "alpha"}});
  EXPECT_EQ(listed["kind"], "ok") << listed;
  EXPECT_EQ(provider.requests_to("/v1/models").size(), 2u);
  EXPECT_TRUE(provider.requests_to("/v1/chat/completions").empty());

  // Readiness follows the check: a source saved with the refused key is not checked.
  auto configure = [&](const char* key) {
    const Json saved = session.invoke("llm-readiness:configure-custom-source",
                                      Json{{"baseURL", base},
                                           {"apiKey", key},
                                           {"presetId", "custom"},
                                           {"protocol", "openai"},
                                           {"preferredModel", "stub-model"}});
    EXPECT_EQ(saved["success"], true) << saved;
    return saved["readiness"];
  };
  EXPECT_EQ(configure(kWrongKey)["checked"], false);
  session.invoke("ai:test-connection", Json{{"baseURL", base}, {"apiKey", kRightKey}, {"protocol", "openai"}});
  EXPECT_EQ(configure(kRightKey)["checked"], true);

  // The provider revokes the key: the next check finds it refused, and the check passed
  // before no longer stands.
  serve_public_list(provider, "sk-someone-else");
  const Json revoked =
      session.invoke("ai:test-connection", Json{{"baseURL", base}, {"apiKey", kRightKey}, {"protocol", "openai"}});
  EXPECT_EQ(revoked["kind"], "auth") << revoked;
  EXPECT_EQ(session.invoke("llm-readiness:refresh", nullptr)["checked"], false);
  EXPECT_EQ(session.child.finish(20s), 0);
}

// Sends one chat message to `session_id` and answers the payload of the "chat:error" it
// ends with (null when none came).
Json chat_error(Session& session, const std::string& session_id) {
  const Json payload{{"sessionId", session_id}, {"message", "hi"}};
  session.child.request(++session.id, "ipc_send", Json{{"channel", "chat:send-message"}, {"payload", payload}});
  std::vector<Json> seen;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto message = session.child.read_message(500ms);
    if (!message) continue;
    if (message->value("event", "") == "chat:error") return (*message)["payload"];
    seen.push_back(*message);
  }
  ADD_FAILURE() << "no chat:error: " << Json(seen).dump().substr(0, 4000);
  return Json();
}

// A chat whose source address has nothing listening fails with the words for that, not
// as an unknown failure.
TEST(ConnectionTestHeadless, AChatAgainstAClosedPortFailsAsARefusedConnection) {
  const ClosedPort closed;
  testing::TempHome home;
  write_home(home, closed.address() + "/v1", kRightKey);
  Session session(home);
  const Json error = chat_error(session, "s-closed");
  ASSERT_TRUE(error.is_object());
  EXPECT_EQ(error["category"], "connection_refused") << error;
  EXPECT_EQ(error["title"], "无法连接到模型服务地址") << error;
  EXPECT_EQ(error["layer"], "transport") << error;
  EXPECT_EQ(session.child.finish(20s), 0);
}

// Gemini refuses a key it does not know with a 400, not a 401: the check and the chat
// both tell it as the key's problem. A 400 about anything else stays what it was.
TEST(ConnectionTestHeadless, GeminisRefusalOfAKeyWithA400IsToldAsAKeyProblem) {
  const Json reason{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                    {"reason", "API_KEY_INVALID"},
                    {"domain", "googleapis.com"}};
  const std::string refused_key = Json{{"error",
                                        {{"code", 400},
                                         {"message", "API key not valid. Please pass a valid API key."},
                                         {"status", "INVALID_ARGUMENT"},
                                         {"details", Json::array({reason})}}}}
                                      .dump();
  const std::string bad_request =
      R"({"error":{"code":400,"message":"Invalid JSON payload received.","status":"INVALID_ARGUMENT"}})";
  const auto takes_right_key = [](const CloudRequest& request) {
    return request.headers.contains("x-goog-api-key") && request.headers.at("x-goog-api-key") == kRightKey;
  };
  testing::CloudServiceStub provider;
  // Gemini itself: its list needs the key.
  provider.on("/v1beta/models", [&](const CloudRequest& request) {
    return takes_right_key(request) ? CloudReply{200, R"({"models":[{"name":"models/gemini-stub"}]})"}
                                    : CloudReply{400, refused_key};
  });
  // A relay whose list answers anyone, while its chat takes only the right key.
  provider.on("/open/v1beta/models", CloudReply{200, R"({"models":[{"name":"models/gemini-stub"}]})"});
  provider.on("/open/v1beta/models/gemini-stub:generateContent", [&](const CloudRequest& request) {
    return takes_right_key(request)
               ? CloudReply{200, R"({"candidates":[{"content":{"role":"model","parts":[{"text":"o"}]}}]})"}
               : CloudReply{400, refused_key};
  });
  provider.on("/odd/v1beta/models", CloudReply{400, bad_request});
  const std::string stub = provider.base_url();
  testing::TempHome home;
  {
    Session session(home);
    struct Case {
      const char* name;
      const char* path;
      const char* key;
      const char* kind;
      int status;
    };
    const std::vector<Case> cases = {
        {"wrong key", "/v1beta", kWrongKey, "auth", 400},
        {"right key", "/v1beta", kRightKey, "ok", 200},
        {"wrong key, a list open to anyone", "/open/v1beta", kWrongKey, "auth", 400},
        {"right key, a list open to anyone", "/open/v1beta", kRightKey, "ok", 200},
        {"another 400", "/odd/v1beta", kRightKey, "other", 400},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Json answer = session.invoke("ai:test-connection", Json{{"baseURL", stub + c.path},
                                                                    {"apiKey", c.key},
                                                                    {"presetId", "gemini"},
                                                                    {"protocol", "gemini"},
                                                                    {"model", "gemini-stub"}});
      EXPECT_EQ(answer["kind"], std::string(c.kind)) << answer;
      EXPECT_EQ(answer["status"], c.status) << answer;
      EXPECT_EQ(answer.dump().find(c.key), std::string::npos) << answer;
    }
    EXPECT_EQ(session.child.finish(20s), 0);
  }

  // The chat: the refused key gets the words a refused key gets; another 400 does not.
  provider.on("/v1beta/models/gemini-stub:streamGenerateContent", CloudReply{400, refused_key});
  provider.on("/odd/v1beta/models/gemini-stub:streamGenerateContent", CloudReply{400, bad_request});
  using Chat = std::tuple<std::string, std::string, std::string>;  // path, category, title
  for (const auto& [path, category, title] : {Chat{"/v1beta", "auth", "API Key 无效或已失效，请检查模型源的密钥"},
                                              Chat{"/odd/v1beta", "unknown", "执行异常"}}) {
    SCOPED_TRACE(path);
    testing::TempHome chat_home;
    write_home(chat_home, stub + path, kWrongKey, "gemini", "gemini-stub");
    Session session(chat_home);
    const Json error = chat_error(session, "s-gemini");
    ASSERT_TRUE(error.is_object());
    EXPECT_EQ(error["category"], category) << error;
    EXPECT_EQ(error["title"], title) << error;
    EXPECT_EQ(error["httpStatus"], 400) << error;
    EXPECT_EQ(session.child.finish(20s), 0);
  }
}

}  // namespace
}  // namespace vantor::commands::connection_test_headless
