// A chat round goes where the settings say at the moment it is sent: a source's model or
// key changed in the settings, a route added or changed, each counts from the very next
// round of the same running program, a setting changed back to an earlier text too.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::ai_model_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible model that streams one short answer and remembers the model and
// the key of every request.
struct RecordingModel {
  struct Seen {
    std::string model;
    std::string authorization;
  };
  testing::StubServer server;
  // Guards "seen": the handler appends on a server thread while the test reads from its own.
  std::mutex mutex;
  std::vector<Seen> seen;

  RecordingModel() {
    // The pattern matches any path, so the test does not depend on which endpoint path the program
    // builds.
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // Parsing without exceptions gives a discarded value for a bad body. It is not an object, so
      // the request is still recorded, with an empty model name.
      const Json body = Json::parse(request.body, nullptr, false);
      {
        // The request is recorded before the answer is composed, so once a round has finished its
        // entry is already there. The braces release the lock before the response is built.
        std::lock_guard lock(mutex);
        seen.push_back({body.is_object() ? body.value("model", "") : "", request.get_header_value("Authorization")});
      }
      // One server-sent event: a "data: " line ended by a blank line, which is what separates it
      // from the next.
      const auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      // The first chunk carries the text with a null finish reason, the second is empty and ends
      // with "stop"; the "[DONE]" line then closes the stream.
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", "好的。"}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    // Started only after the handler is registered, so no request can arrive without one.
    server.start();
  }
  // Returns a copy made under the lock, which the caller can read while further requests come in.
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Gives an array, which callers dump to text before saving. The id stays "src-1" in every version,
// so a change of model or key is a change to the same source and routes naming it remain valid.
Json sources(const RecordingModel& model, const std::string& model_name, const std::string& key) {
  return Json::array({Json{{"id", "src-1"},
                           {"name", "Mine"},
                           {"baseURL", model.server.base_url() + "/v1"},
                           {"apiKey", key},
                           {"model", model_name},
                           {"protocol", "openai"}}});
}

// Must run before the child starts. It writes the state file and a model-config.json made from the
// same settings, so the two agree at startup; the exported document has no keys, which stay in the
// state file.
void seed_home(const testing::TempHome& home, const Json& settings) {
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(legacy_config::settings_to_model_config(settings));
}

TEST(RouteChangesHeadless, EachRoundIsSentWithTheSettingsAsTheyAreThen) {
  RecordingModel model;
  testing::TempHome home;
  seed_home(home, Json{{"ai_model_defaults_initialized_at", "1"},
                       {"default_ai_source_id", "src-1"},
                       {"ai_sources_json", sources(model, "model-a", "sk-a").dump()}});
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  // Shared by the lambdas below, so each request to the child gets its own id.
  int id = 0;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  const Json created = invoke("chat:create-session", "路由");
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string session = created["ok"]["id"];
  std::size_t rounds = 0;
  // Sends a message, waits until the turn is over and returns what the model server saw for it.
  // Without the wait, the request might not have arrived yet.
  const auto round = [&] {
    const Json sent = child.request(++id, "ipc_send",
                                    Json{{"channel", "chat:send-message"},
                                         {"payload", {{"sessionId", session}, {"message", "你好"}}}});
    EXPECT_TRUE(sent.contains("ok")) << sent;
    // This round's "runtime:done": the one after those of the rounds before.
    child.wait_for_event("runtime:event", [skip = rounds](const Json& payload) mutable {
      // The counter goes down only on a "runtime:done", because && skips the right side for other
      // events. In the third round skip starts at 2, so two such events are passed over and the
      // third ends the wait.
      return payload.value("eventType", "") == "runtime:done" && skip-- == 0;
    });
    ++rounds;
    const auto seen = model.requests();
    // Exactly one request per round is expected. With one too many or too few the sizes differ and
    // an empty entry is returned, which fails the comparison in the step.
    return seen.size() == rounds ? seen.back() : RecordingModel::Seen{};
  };
  // ASSERT_TRUE returns from the enclosing function, so this lambda must return void. A failed
  // save ends only the lambda, not the test.
  const auto save = [&](const Json& settings) {
    const Json saved = invoke("db:save-settings", settings);
    ASSERT_TRUE(saved.contains("ok")) << saved;
  };

  struct Step {
    std::string what;
    Json settings;  // saved before the round; null: saves nothing
    std::string model;
    std::string authorization;
  };
  // A plain chat session's turns run in the team mode: the route is set for both.
  const auto routes = [](const std::string& model_name) {
    const Json route{{"sourceId", "src-1"}, {"model", model_name}};
    return Json{{"ai_model_routes_json", Json{{"chat", route}, {"team", route}}.dump()}};
  };
  // The steps build on each other, since each save changes only the keys it names. The step that
  // adds a route therefore still expects "sk-b" from the save before it. In the last one the
  // source goes back to "model-a" and "sk-a", but the route remains: the model comes from the
  // route and the key from the source.
  const std::vector<Step> steps{
      {"as seeded", nullptr, "model-a", "Bearer sk-a"},
      {"unchanged settings, a second round", nullptr, "model-a", "Bearer sk-a"},
      {"the source's model changed", {{"ai_sources_json", sources(model, "model-b", "sk-a").dump()}}, "model-b",
       "Bearer sk-a"},
      {"the source's key changed", {{"ai_sources_json", sources(model, "model-b", "sk-b").dump()}}, "model-b",
       "Bearer sk-b"},
      {"a route naming its own model", routes("route-model"), "route-model", "Bearer sk-b"},
      {"the route's model changed", routes("route-model-2"), "route-model-2", "Bearer sk-b"},
      {"the route as it was before", routes("route-model"), "route-model", "Bearer sk-b"},
      {"the first source back", {{"ai_sources_json", sources(model, "model-a", "sk-a").dump()}}, "route-model",
       "Bearer sk-a"},
  };
  for (const Step& step : steps) {
    // Adds the step's description to any failure inside round() or save(), which would otherwise
    // not say which step it was.
    SCOPED_TRACE(step.what);
    if (!step.settings.is_null()) save(step.settings);
    const RecordingModel::Seen seen = round();
    EXPECT_EQ(seen.model, step.model);
    EXPECT_EQ(seen.authorization, step.authorization);
  }
  // The program has run through all the rounds without a restart and must still exit normally.
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::ai_model_manager
