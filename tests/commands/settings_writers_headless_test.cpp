// Settings changes that reach the program at the same time, through the real program: a
// source set up while other changes land keeps them and is kept by them, in the store,
// in model-config.json and after a restart, and the file ends as the store does.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/cloud_service_stub.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Program {
  explicit Program(const testing::TempHome& home) : child(home) { testing::await_signed_out_start(child); }

  // Sends one call without waiting for its answer; gives its id.
  int send(const std::string& channel, const Json& payload) {
    child.send_line(
        Json{{"id", ++id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}}.dump());
    return id;
  }

  Json invoke(const std::string& channel, const Json& payload) { return child.answer(send(channel, payload), 60s); }

  // Sends every call before reading any answer, so that they run side by side.
  std::vector<Json> all_at_once(const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<int> sent;
    for (const auto& [channel, payload] : calls) sent.push_back(send(channel, payload));
    std::vector<Json> answers;
    for (int one : sent) answers.push_back(child.answer(one, 60s));
    return answers;
  }

  // Signs in to the cloud stand-in with a session that ends at `expires_at`.
  void sign_in(std::int64_t expires_at) {
    const Json signed_in =
        invoke("official:auth:set-session",
               {{"session",
                 {{"accessToken", "at-1"}, {"refreshToken", "rt-1"}, {"apiKey", "sk-cloud-1"}, {"tokenType", "Bearer"},
                  {"expiresAt", expires_at}, {"user", {{"id", "creator"}}}}}});
    ASSERT_TRUE(signed_in.contains("ok")) << signed_in;
  }

  Json settings() {
    const Json answer = child.request(++id, "ipc_invoke", Json{{"channel", "db:get-settings"}, {"payload", nullptr}}, 30s);
    EXPECT_TRUE(answer.contains("ok")) << answer;
    return answer.value("ok", Json::object());
  }

  testing::HeadlessChild child;
  int id = 0;
};

// Once armed, keeps the first request any of its handlers gets waiting until released,
// so that a call can be caught while it waits on the service.
class HeldAnswer {
 public:
  // Answers `reply`, or `before` until armed.
  testing::CloudServiceStub::Handler answering(testing::CloudReply reply, testing::CloudReply before) {
    return [this, reply, before](const testing::CloudRequest&) {
      std::unique_lock lock(mutex_);
      if (!armed_) return before;
      if (!held_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 60s, [&] { return released_; });
      }
      return reply;
    };
  }
  testing::CloudServiceStub::Handler answering(const testing::CloudReply& reply) { return answering(reply, reply); }

  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return held_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool held_ = false;
  bool released_ = false;
};

// A store signed out of the cloud stand-in at `cloud_url`, with `settings` besides.
void write_store(const testing::TempHome& home, const std::string& cloud_url, Json settings) {
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / "ws");
  settings["workspace_dir"] = (home.home() / "ws").string();
  settings["vantor_official_base_url"] = cloud_url;
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
}

Json model_file(const testing::TempHome& home) {
  std::ifstream file(home.config() / "Vantor" / "model-config.json");
  return Json::parse(file, nullptr, false);
}

// The names of the sources a settings object or the model file lists, among `wanted`.
std::set<std::string> named(const Json& sources, const std::set<std::string>& wanted) {
  std::set<std::string> found;
  if (!sources.is_array()) return found;
  for (const Json& source : sources) {
    const std::string name = source.value("name", "");
    if (wanted.contains(name)) found.insert(name);
  }
  return found;
}

TEST(SettingsWritersHeadless, SourcesSetUpAtOnceWithOtherSavesAreAllKeptInTheStoreTheFileAndAfterARestart) {
  testing::TempHome home;
  constexpr int kSources = 8;
  std::set<std::string> names;
  std::vector<std::pair<std::string, Json>> calls;
  for (int k = 0; k < kSources; ++k) {
    names.insert(fmt::format("Source {}", k));
    calls.emplace_back("llm-readiness:configure-custom-source",
                       Json{{"baseURL", fmt::format("http://127.0.0.1:{}/v1", 9100 + k)},
                            {"apiKey", fmt::format("sk-test-{}", k)},
                            {"presetId", "custom"},
                            {"protocol", "openai"},
                            {"preferredModel", "stub-model"},
                            {"name", fmt::format("Source {}", k)}});
    calls.emplace_back("db:save-settings", Json{{fmt::format("test_marker_{}", k), k}});
  }
  {
    Program program(home);
    for (const Json& answer : program.all_at_once(calls)) ASSERT_TRUE(answer.contains("ok")) << answer;
    const Json settings = program.settings();
    EXPECT_EQ(named(Json::parse(settings.value("ai_sources_json", "[]")), names), names);
    for (int k = 0; k < kSources; ++k) {
      EXPECT_EQ(settings.value(fmt::format("test_marker_{}", k), -1), k) << "the save of marker " << k << " was lost";
    }
    EXPECT_EQ(named(model_file(home).value("providers", Json()), names), names);
    EXPECT_EQ(program.child.finish(30s), 0);
  }
  // The file names the sources at the next start, and each still has its key.
  Program again(home);
  const Json settings = again.settings();
  const Json sources = Json::parse(settings.value("ai_sources_json", "[]"));
  EXPECT_EQ(named(sources, names), names);
  for (const Json& source : sources) {
    if (names.contains(source.value("name", ""))) EXPECT_FALSE(source.value("apiKey", "").empty()) << source;
  }
  EXPECT_EQ(again.child.finish(30s), 0);
}

TEST(SettingsWritersHeadless, TheModelFileEndsAsTheStoreDoesAfterRouteSavesMadeAtOnce) {
  testing::TempHome home;
  Program program(home);
  // Each round's saves reach the store in one order and the file, unless it is written
  // from the store as it stands, in whatever order their writes finish.
  for (int round = 0; round < 8; ++round) {
    std::vector<std::pair<std::string, Json>> calls;
    for (int k = 0; k < 12; ++k) {
      const Json routes{{"chat", {{"mode", "inherit"}, {"sourceId", ""}, {"model", fmt::format("model-{}-{}", round, k)}}}};
      calls.emplace_back("db:save-settings", Json{{"ai_model_routes_json", routes.dump()}});
    }
    for (const Json& answer : program.all_at_once(calls)) ASSERT_TRUE(answer.contains("ok")) << answer;
    const Json stored = Json::parse(program.settings().value("ai_model_routes_json", "{}"));
    const Json file = model_file(home);
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["routes"]["chat"]["model"], stored["chat"]["model"]) << "round " << round;
  }
  EXPECT_EQ(program.child.finish(30s), 0);
}

// A save made while another save's repair of the cloud default models waits on the cloud
// service stays: the repair applies the service's answer to the settings as they are
// when it comes, not to the copy read before it asked.
TEST(SettingsWritersHeadless, ASaveMadeWhileTheCloudDefaultsAreFetchedForAnotherStays) {
  HeldAnswer held;
  testing::CloudServiceStub cloud;
  // Until the test is ready every fetch fails, so the defaults stay missing.
  cloud.on("/vantor/v1/ai/default-models",
           held.answering({200, R"({"success":true,"data":[{"slot_key":"image-generation","model_key":"cloud-image"}]})"},
                          {500, R"({"success":false})"}));
  cloud.on("/vantor/v1/models", testing::CloudReply{200, R"({"data":[{"id":"cloud-image","capabilities":["image"]}]})"});
  testing::TempHome home;
  write_store(home, cloud.base_url(), {{"model_name", "my-chat"}});
  Program program(home);
  ASSERT_NO_FATAL_FAILURE(program.sign_in(4'102'444'800'000));
  held.arm();
  // The first save's repair asks the service and waits for it.
  const int first = program.send("db:save-settings", {{"test_marker_first", 1}});
  ASSERT_TRUE(held.wait_until_held()) << "no save asked the service for its defaults";
  const Json second = program.invoke("db:save-settings", {{"test_marker_second", 2}});
  ASSERT_TRUE(second.contains("ok")) << second;
  held.release();
  const Json first_answer = program.child.answer(first, 60s);
  ASSERT_TRUE(first_answer.contains("ok")) << first_answer;

  const Json settings = program.settings();
  EXPECT_EQ(settings.value("test_marker_first", -1), 1);
  EXPECT_EQ(settings.value("test_marker_second", -1), 2) << "the save made during the other's fetch was lost";
  const Json routes = Json::parse(settings.value("ai_model_routes_json", "{}"));
  EXPECT_EQ(routes["image"]["model"], "cloud-image") << routes;
  EXPECT_EQ(program.child.finish(30s), 0);
}

// A route the user saves while the account waits on the service stays: the account
// stores what it learnt from the service, not the settings it read before asking. A
// refresh waits on the profile, or first on a new sign-in token when the session ends
// (renewed, or refused, which ends the sign-in); a sign-in waits on its answer.
TEST(SettingsWritersHeadless, ARouteSavedWhileTheAccountWaitsOnTheServiceStays) {
  const testing::CloudReply renewed{
      200, R"({"success":true,"data":{"accessToken":"at-2","refreshToken":"rt-2","expiresIn":86400}})"};
  const testing::CloudReply refused{401, R"({"success":false,"message":"refresh token revoked"})"};
  const std::string refresh = "vantor-auth:bootstrap";
  struct Case {
    std::string waits_on;
    std::string channel;
    Json payload;
    std::int64_t expires_at;
    testing::CloudReply token;
    std::string session_after;  // a text the stored session holds afterwards, empty for none
  };
  const Json sms{{"phone", "13800000000"}, {"code", "1234"}};
  for (const Case& c : {Case{"the profile", refresh, Json::object(), 4'102'444'800'000, renewed, "at-1"},
                        Case{"a renewed token", refresh, Json::object(), 1'000, renewed, "at-2"},
                        Case{"a refused renewal", refresh, Json::object(), 1'000, refused, ""},
                        Case{"a sign-in", "vantor-auth:login-sms", sms, 4'102'444'800'000, renewed, "at-sms"}}) {
    SCOPED_TRACE(c.waits_on);
    HeldAnswer held;
    testing::CloudServiceStub cloud;
    // Only the first request of the call is held: the profile, the renewal or the sign-in.
    cloud.on("/vantor/v1/users/me",
             held.answering({200, R"({"success":true,"data":{"id":"creator","nickname":"Creator"}})"}));
    cloud.on("/vantor/v1/auth/refresh", held.answering(c.token));
    cloud.on("/vantor/v1/auth/refresh-token", c.token);
    cloud.on("/vantor/v1/auth/login/sms",
             held.answering({200, R"({"success":true,"data":{"access_token":"at-sms","refresh_token":"rt-sms",)"
                                  R"("expires_in":3600,"user":{"id":"creator"}}})"}));
    cloud.on("/vantor/v1/users/me/api-keys/ensure-default",
             testing::CloudReply{200, R"({"success":true,"data":{"api_key":{"id":"k1","key":"sk-cloud-2"}}})"});
    testing::TempHome home;
    const auto chat_route = [](const std::string& model) {
      return Json{{"chat", {{"mode", "official"}, {"sourceId", "vantor_official_auto"}, {"model", model}}}}.dump();
    };
    write_store(home, cloud.base_url(),
                {{"ai_model_defaults_initialized_at", "1"}, {"ai_model_routes_json", chat_route("earlier-model")}});
    Program program(home);
    ASSERT_NO_FATAL_FAILURE(program.sign_in(c.expires_at));
    held.arm();
    const int call = program.send(c.channel, c.payload);
    ASSERT_TRUE(held.wait_until_held()) << "the call did not ask the service";
    const Json saved = program.invoke("db:save-settings", {{"ai_model_routes_json", chat_route("chosen-model")}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
    held.release();
    // A refused renewal ends the sign-in, which the call may answer as an error.
    const Json answered = program.child.answer(call, 60s);
    ASSERT_TRUE(answered.contains("ok") || c.session_after.empty()) << answered;

    const Json now = program.settings();
    EXPECT_EQ(Json::parse(now.value("ai_model_routes_json", "{}"))["chat"]["model"], "chosen-model") << now;
    EXPECT_EQ(model_file(home)["routes"]["chat"]["model"], "chosen-model");
    const std::string session = now.value("vantor_auth_session_json", "");
    if (c.session_after.empty()) {
      EXPECT_EQ(session.find("at-1"), std::string::npos) << session;
    } else {
      EXPECT_NE(session.find(c.session_after), std::string::npos) << session;
    }
    EXPECT_EQ(program.child.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::commands
