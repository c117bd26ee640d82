// A stored image or video key goes only to the origin it was saved with: requests that
// name another endpoint must bring their own key, and the agent may name neither.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "commands/generation/image_batch_stub.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::generation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The three keys differ, so an Authorization header shows which stored key was sent, and none of
// them is part of the test's own "sk-own-key".
constexpr const char* kStoredImageKey = "sk-stored-image";
constexpr const char* kStoredVideoKey = "sk-stored-video";
constexpr const char* kChatKey = "sk-stored-chat";

// A provider on its own loopback port that answers every POST with a one-pixel image and
// remembers each request's path and Authorization header.
struct RecordingProvider {
  struct Seen {
    std::string path;
    std::string authorization;
  };
  testing::StubServer server;
  // Requests are handled on the server's threads while the test reads the list, so both sides take
  // this lock.
  std::mutex mutex;
  std::vector<Seen> seen;

  RecordingProvider() {
    // The pattern matches any path, so a request sent to an unexpected address is recorded as well
    // instead of being lost in a 404.
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({request.path, request.get_header_value("Authorization")});
      }
      response.set_content(std::string(R"({"data":[{"b64_json":")") + image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server.start();
  }
  std::string v1() const { return server.base_url() + "/v1"; }
  // Returns a copy made under the lock; the caller can walk through it while further requests
  // arrive.
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

// Writes the settings twice, as the state file and as the model configuration derived from them,
// so the two agree on endpoints and keys. The folders come first because an ofstream does not
// create them. It has to run before the child is started.
void seed_settings(const testing::TempHome& home, const Json& settings) {
  fs::create_directories(home.home() / ".vantor");
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Image and video share one saved provider but have different keys, so the bearer value alone
// tells which route was used.
Json generation_settings(const RecordingProvider& saved) {
  return Json{{"image_endpoint", saved.v1()},  {"image_model", "gpt-image-1"}, {"image_api_key", kStoredImageKey},
              {"video_endpoint", saved.v1()},  {"video_model", "video-model"}, {"video_api_key", kStoredVideoKey},
              {"ai_model_defaults_initialized_at", "1"}};
}

// Searches for the key inside the header, so it is found with or without the "Bearer " prefix.
bool any_stored_key(const std::vector<RecordingProvider::Seen>& seen) {
  for (const auto& request : seen) {
    for (const char* key : {kStoredImageKey, kStoredVideoKey, kChatKey}) {
      if (request.authorization.find(key) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(GenerationKeyOrigin, AnotherEndpointWithoutItsOwnKeyIsRefusedAndNeverSeesTheStoredKey) {
  RecordingProvider saved;
  RecordingProvider other;
  testing::TempHome home;
  seed_settings(home, generation_settings(saved));
  testing::HeadlessChild child(home);

  // Every spelling the route resolution takes, on the direct and the queued paths, and
  // an address on the saved host but another scheme.
  struct Case {
    std::string channel;
    Json payload;
  };
  // The stub's port is needed to build an address that differs from the saved one in its scheme
  // alone.
  const std::string saved_port = std::to_string(saved.server.port());
  // Host and port are not enough to count as the same origin: the https row repeats both and must
  // still be refused. The cover row shows that the rule also holds for a channel that takes titles
  // instead of a prompt.
  const std::vector<Case> cases{
      {"generation:submit-image", {{"prompt", "a fox"}, {"baseURL", other.v1()}}},
      {"image-gen:generate", {{"prompt", "a fox"}, {"baseUrl", other.v1()}, {"runtimeBypass", true}}},
      {"image-gen:generate", {{"prompt", "a fox"}, {"base_url", other.v1()}}},
      {"image-gen:generate",
       {{"prompt", "a fox"}, {"baseURL", "https://127.0.0.1:" + saved_port + "/v1"}, {"runtimeBypass", true}}},
      {"generation:submit-video", {{"prompt", "a fox runs"}, {"baseURL", other.v1()}}},
      {"video-gen:generate", {{"prompt", "a fox runs"}, {"baseUrl", other.v1()}, {"runtimeBypass", true}}},
      {"cover:generate", {{"titles", Json::array({{{"text", "Spring"}}})}, {"baseURL", other.v1()}}},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " " + c.payload.dump());
    // The id grows with each request, so that a reply can be matched to the request it answers.
    const Json answer =
        child.request(++id, "ipc_invoke", Json{{"channel", c.channel}, {"payload", c.payload}}, 30s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    // Looks for the part of the message about the stored key, so that an unrelated failure, such
    // as a refused connection, cannot pass for the refusal.
    EXPECT_NE(answer["error"].get<std::string>().find("已保存的 Key 只会发往保存它时的地址"), std::string::npos)
        << answer.dump();
  }
  // Queued jobs would have reached the provider by now.
  std::this_thread::sleep_for(1500ms);
  // An error reply alone would not prove that nothing was sent; the provider's own list does.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_FALSE(any_stored_key(other.requests()));

  // With a key of its own the other endpoint is served, with that key only.
  const Json own = child.request(++id, "ipc_invoke",
                                 Json{{"channel", "image-gen:generate"},
                                      {"payload",
                                       {{"prompt", "a fox"},
                                        {"baseURL", other.v1()},
                                        {"apiKey", "sk-own-key"},
                                        {"runtimeBypass", true}}}},
                                 30s);
  ASSERT_TRUE(own.contains("ok")) << own.dump();
  EXPECT_TRUE(own["ok"]["assets"].size() == 1u) << own.dump();
  const auto seen_by_other = other.requests();
  // Exactly one request in total, so the refused cases above still have not reached this provider.
  ASSERT_EQ(seen_by_other.size(), 1u);
  EXPECT_EQ(seen_by_other[0].authorization, "Bearer sk-own-key");

  // A path on the saved origin keeps the stored key, and naming nothing uses it too.
  for (const Json& payload : {Json{{"prompt", "a fox"}, {"runtimeBypass", true}},
                              Json{{"prompt", "a fox"}, {"baseURL", saved.server.base_url() + "/v1/"},
                                   {"runtimeBypass", true}}}) {
    // The second payload spells the saved address with a trailing slash, which changes the path
    // but not the origin, so it is served with the stored key like the first.
    const Json answer =
        child.request(++id, "ipc_invoke", Json{{"channel", "image-gen:generate"}, {"payload", payload}}, 30s);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  }
  const auto seen_by_saved = saved.requests();
  // Two requests for two calls also shows that the refused cases were not quietly sent to the
  // saved provider instead.
  ASSERT_EQ(seen_by_saved.size(), 2u);
  for (const auto& request : seen_by_saved) EXPECT_EQ(request.authorization, std::string("Bearer ") + kStoredImageKey);
  EXPECT_EQ(child.finish(30s), 0);
}

// A chat model that asks once for an image through Operate with an endpoint of the
// model's choosing, then answers with text; it keeps every request body.
struct OperateModel {
  testing::StubServer server;
  // Counts the completions across server threads; its value decides whether a tool call or the
  // closing text is sent.
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<Json> bodies;

  // The input is copied into the handler, which outlives the constructor's parameter.
  explicit OperateModel(Json input) {
    server.server().Post("/v1/chat/completions", [this, input](const httplib::Request& request,
                                                               httplib::Response& response) {
      Json body = Json::parse(request.body, nullptr, false);
      {
        std::lock_guard lock(mutex);
        bodies.push_back(body);
      }
      Json message{{"role", "assistant"}, {"content", "好了。"}};
      std::string finish = "stop";
      // fetch_add returns the value before the addition, so only the first request sees 0 and gets
      // the tool call. Later ones get plain text, which lets the conversation end instead of
      // asking for the image again.
      if (calls.fetch_add(1) == 0) {
        // The chat completions format carries a function's arguments as JSON text, so this object
        // is dumped to a string before it goes into the message.
        const Json arguments{{"resource", "image"}, {"operation", "generate"}, {"input", input}};
        message = Json{{"role", "assistant"},
                       {"content", nullptr},
                       {"tool_calls", Json::array({Json{{"id", "call-1"},
                                                        {"type", "function"},
                                                        {"function", {{"name", "Operate"}, {"arguments", arguments.dump()}}}}})}};
        finish = "tool_calls";
      }
      // The reply follows the request's stream flag, so the stub works with both a streaming and a
      // plain client.
      if (body.is_object() && body.value("stream", false) == true) {
        Json delta = message;
        // In a streamed delta each tool call carries an index by which a client joins its
        // fragments; a plain message does not need it.
        if (delta.contains("tool_calls")) delta["tool_calls"][0]["index"] = 0;
        // Wraps one delta as a server-sent event: a data line closed by a blank line.
        const auto chunk = [](Json d, Json f) {
          return "data: " +
                 Json{{"id", "c"},
                      {"object", "chat.completion.chunk"},
                      {"model", "stub-model"},
                      {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", f}}})}}
                     .dump() +
                 "\n\n";
        };
        // The whole message goes out in the first chunk with a null finish reason. The second has
        // an empty delta and the real reason, and the [DONE] line ends the stream.
        response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                             "text/event-stream");
        return;
      }
      response.set_content(
          Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", finish}}})}}.dump(),
          "application/json");
    });
    server.start();
  }
};

bool wait_for_text(testing::HeadlessChild& child, std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Events the child has already sent may have been collected during an earlier request, so they
  // are searched first; waiting only for new messages could miss the text.
  if (Json(child.events()).dump().find(text) != std::string::npos) return true;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reading in short slices lets the loop look at its deadline again while the child is silent.
    auto message = child.read_message(500ms);
    if (message && message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(GenerationKeyOrigin, TheAgentCannotNameAnEndpointOrAKeyForAGeneration) {
  RecordingProvider saved;
  RecordingProvider other;
  // The endpoint alone, and with a key the model made up: neither goes through.
  for (const Json& input : {Json{{"prompt", "a fox"}, {"baseURL", other.v1()}},
                            Json{{"prompt", "a fox"}, {"base_url", other.v1()}, {"api_key", "sk-made-up"}}}) {
    SCOPED_TRACE(input.dump());
    // Each input gets a new model and a new home, so the call counter starts at 0 and no session
    // or setting carries over from the first round.
    OperateModel model(input);
    testing::TempHome home;
    Json settings = generation_settings(saved);
    // The chat route points at the stub model and has a key of its own, apart from the image and
    // video routes, so that key is also watched for.
    settings["api_endpoint"] = model.server.base_url() + "/v1";
    settings["model_name"] = "stub-model";
    settings["api_key"] = kChatKey;
    seed_settings(home, settings);

    testing::HeadlessChild child(home);
    const Json sent = child.request(1, "ipc_send",
                                    Json{{"channel", "chat:send-message"},
                                         {"payload", {{"sessionId", "session-k"}, {"message", "画一只狐狸"}}}});
    // Sending the message is acknowledged with null before the turn is over; its outcome arrives
    // as events, which is why the test waits for runtime:done next.
    EXPECT_EQ(sent, (Json{{"id", 1}, {"ok", nullptr}}));
    ASSERT_TRUE(wait_for_text(child, "runtime:done", 60s));
    EXPECT_EQ(child.finish(30s), 0);

    EXPECT_TRUE(other.requests().empty());
    EXPECT_FALSE(any_stored_key(other.requests()));
    // The saved provider must stay unused as well: the call is rejected outright, not run on the
    // stored route with the extra fields dropped.
    EXPECT_TRUE(saved.requests().empty());
    // The model is told why: the endpoint is no field of the action's input.
    std::lock_guard lock(model.mutex);
    // The first body is the user's turn and the second carries the result of the tool call, so at
    // least two are needed before bodies[1] is read.
    ASSERT_GE(model.bodies.size(), 2u);
    const std::string told = model.bodies[1].dump();
    // The message must name the field as the model spelled it, "input.baseURL" in the first round
    // and "input.base_url" in the second, so that the model can tell which one to leave out.
    const std::string endpoint_field = input.contains("baseURL") ? "input.baseURL" : "input.base_url";
    EXPECT_NE(told.find(endpoint_field + " is not an accepted field"), std::string::npos) << told;
  }
}

}  // namespace
}  // namespace vantor::commands::generation
