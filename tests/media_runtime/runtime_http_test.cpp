/*
 * Runs the JSON request function against a local stub server whose routes give an echo, a blank
 * body, a gateway error, a locked resource and a slow answer. Each handler but the slow one
 * records what it received, so tests can compare the headers and body sent as well as the result
 * returned. HTTP error statuses count as results, while timeouts, bad methods and a refused
 * credential refresh count as errors. The 401 test steers the locked route and a replaceable
 * refresh hook together to count how often a request is repeated.
 */
#include "media_runtime/runtime_http.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

#include "http_utils/auth_refresh.h"
#include "support/stub_server.h"

namespace vantor::media_runtime {
namespace {

// What the stub saw of each request.
struct MediaHttpSeen {
  std::string path, method, authorization, content_type, body;
  // An absent header reads as an empty string in httplib, so this flag is what tells "not sent"
  // from "sent empty".
  bool has_authorization = false;
};

class MediaRuntimeHttp : public ::testing::Test {
 protected:
  // Routes are registered before the stub starts. Handlers run on the server's threads, which is
  // why the shared lists are guarded by the mutex.
  MediaRuntimeHttp() {
    auto record = [this](const httplib::Request& request) {
      std::lock_guard lock(mutex);
      seen.push_back({request.path, request.method, request.get_header_value("Authorization"),
                      request.get_header_value("Content-Type"), request.body, request.has_header("Authorization")});
    };
    stub.server().Post("/echo", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(R"({"ok": true, "n": 1})", "application/json");
    });
    stub.server().Get("/blank", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(" \n\t ", "text/plain");
    });
    stub.server().Get("/gateway-down", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 502;
      response.set_content("Bad Gateway from upstream", "text/plain");
    });
    stub.server().Get("/locked", [this, record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      // Success needs both the fresh key and second_401 off; with it on, even the refreshed
      // request gets a 401.
      if (request.get_header_value("Authorization") == "Bearer fresh" && !second_401) {
        response.set_content("video-bytes", "video/mp4");
        return;
      }
      response.status = 401;
      response.set_content(R"({"error": "expired"})", "application/json");
    });
    stub.server().Get("/missing", [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 404;
      response.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    stub.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      // Longer than the one-second limit the timeout test passes, so the client gives up first.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      response.set_content("{}", "application/json");
    });
    // The shared pool keeps connections open; a short keep-alive lets the stub stop quickly.
    stub.server().set_keep_alive_timeout(1);
    stub.start();
  }
  // The hook captures this fixture. Clearing it in the destructor body happens while the members
  // still exist, so no later request can call into a dead object.
  ~MediaRuntimeHttp() override { http_utils::set_ai_auth_refresh_hook(nullptr); }

  std::string url(std::string_view path) const { return stub.base_url() + std::string(path); }
  std::vector<MediaHttpSeen> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }

  // A refresh that answers `outcome` and counts its calls with their labels.
  void refresh_with(http_utils::AuthRefreshOutcome outcome) {
    http_utils::set_ai_auth_refresh_hook(
        [this, outcome](std::string_view, const std::optional<std::string>& key, std::string_view reason) {
          std::lock_guard lock(mutex);
          refresh_calls.push_back(std::string(reason) + ":" + key.value_or("-"));
          return outcome;
        });
  }

  testing::StubServer stub;
  std::mutex mutex;
  std::vector<MediaHttpSeen> seen;
  std::vector<std::string> refresh_calls;
  // Atomic because a handler reads it on a server thread without taking the mutex.
  std::atomic<bool> second_401{false};
};

TEST_F(MediaRuntimeHttp, JsonRequestSendsKeyAndBodyAndReturnsEveryStatus) {
  // The key is trimmed before use: "  provider-key " must arrive as "Bearer provider-key".
  auto echoed = media_runtime_json_request("POST", url("/echo"), std::string("  provider-key "), {{"X-Trace", "t1"}},
                                           Json{{"prompt", "fox"}}, std::chrono::seconds(45));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->status, 200);
  EXPECT_EQ(echoed->body, (Json{{"n", 1}, {"ok", true}}));

  auto blank = media_runtime_json_request("GET", url("/blank"), std::string("   "), {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(blank) << blank.error();
  // A body of whitespace alone is read as an empty object, not as a parse failure.
  EXPECT_EQ(blank->body, Json::object());

  auto down = media_runtime_json_request("GET", url("/gateway-down"), std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(down->status, 502);
  // A body that is not JSON comes back as a JSON string, so the provider's own wording survives
  // beside the status.
  EXPECT_EQ(down->body, Json("Bad Gateway from upstream"));

  const auto seen_requests = requests();
  ASSERT_EQ(seen_requests.size(), 3u);
  EXPECT_EQ(seen_requests[0].authorization, "Bearer provider-key");
  EXPECT_EQ(seen_requests[0].content_type, "application/json");
  EXPECT_EQ(seen_requests[0].body, R"({"prompt":"fox"})");
  // A blank key sends no header at all.
  EXPECT_FALSE(seen_requests[1].has_authorization);
}

TEST_F(MediaRuntimeHttp, A401IsRepeatedOnceOnlyWithAFreshCloudCredential) {
  // Not the cloud service: the 401 and its body come back, nothing is repeated.
  refresh_with(std::nullopt);
  auto kept = media_runtime_json_request("GET", url("/locked"), std::string("k"), {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->status, 401);
  EXPECT_EQ(kept->body, (Json{{"error", "expired"}}));
  // The list is never cleared, so later counts add up: 1 here, 3 after one repeat, 5 after the
  // next.
  EXPECT_EQ(requests().size(), 1u);

  refresh_with(http_utils::AuthRefreshOutcome(std::string("fresh")));
  auto repeated = media_runtime_json_request("GET", url("/locked"), std::string("old"), {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->status, 200);
  EXPECT_EQ(repeated->body, Json("video-bytes"));
  auto seen_requests = requests();
  ASSERT_EQ(seen_requests.size(), 3u);
  EXPECT_EQ(seen_requests[1].authorization, "Bearer old");
  EXPECT_EQ(seen_requests[2].authorization, "Bearer fresh");

  // A second 401 is the answer; there is no third request.
  second_401 = true;
  auto twice = media_runtime_json_request("GET", url("/locked"), std::string("old"), {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->status, 401);
  // Two more requests on top of three: the original and a single repeat.
  EXPECT_EQ(requests().size(), 5u);

  refresh_with(http_utils::AuthRefreshOutcome(std::unexpected(std::string("登录失效，请重新登录"))));
  // The refresh's own message replaces the 401 answer, so the caller gets an error here instead of
  // a status.
  auto refused = media_runtime_json_request("GET", url("/locked"), std::string("old"), {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "登录失效，请重新登录");
  // One entry for each of the four calls above. The third met two 401s but asked for a refresh
  // once, and with the key first given, not with "fresh".
  EXPECT_EQ(refresh_calls, (std::vector<std::string>{"media-runtime-http-401:k", "media-runtime-http-401:old",
                                                     "media-runtime-http-401:old", "media-runtime-http-401:old"}));
}

TEST_F(MediaRuntimeHttp, TransportFailuresAreErrors) {
  auto slow = media_runtime_json_request("GET", url("/slow"), std::nullopt, {}, std::nullopt, std::chrono::seconds(1));
  ASSERT_FALSE(slow);
  // Code 28 is curl's timeout; the message keeps curl's own form of prefix.
  EXPECT_TRUE(slow.error().message().starts_with("curl: (28)")) << slow.error();

  // A space cannot be part of an HTTP method.
  auto bad_method = media_runtime_json_request("GE T", url("/echo"), std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().message(), "invalid HTTP method");

  // Only web addresses are spoken.
  auto local = media_runtime_json_request("GET", "file:///etc/hostname", std::nullopt, {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(local);

  auto client = media_runtime_http_client();
  ASSERT_TRUE(client);
  // Both calls must yield the same client, since the connection pool is shared through it.
  EXPECT_EQ(*client, *media_runtime_http_client());
  EXPECT_EQ((*client)->connect_timeout, std::chrono::seconds(15));
}

}  // namespace
}  // namespace vantor::media_runtime
