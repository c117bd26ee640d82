// A wander whose turn fails after its answer's bundle was written leaves the bundle
// listed on disk when it answers, as a failed chat round does: `vantor --headless`
// against a model stub on 127.0.0.1, the wander session's transcript path taken by a
// folder so that the turn's last write fails (a write no file permission stops, so it
// fails for root too). No store save follows a wander, so nothing else would write the
// bundle's index entry before some later save; a crash before it lost the entry.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/regular_file.h"
#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::agent::failed_wander_bundle_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) { return platform::read_regular_file(file).value_or(""); }

TEST(FailedWanderBundleHeadless, TheBundleOfAWanderWhoseTranscriptCannotBeWrittenIsListedWhenItAnswers) {
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
    const std::string idea = Json{{"content_direction", "漫步的想法"}, {"topic", {{"title", "通勤早餐"}}}}.dump();
    response.set_content(Json{{"id", "c"},
                              {"object", "chat.completion"},
                              {"model", "stub-model"},
                              {"choices", Json::array({Json{{"index", 0},
                                                            {"message", {{"role", "assistant"}, {"content", idea}}},
                                                            {"finish_reason", "stop"}}})}}
                             .dump(),
                         "application/json");
  });
  model.start();
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  testing::write_model_home(home, Json{{"settings",
                                        {{"api_endpoint", model.base_url() + "/v1"},
                                         {"api_key", "sk-test"},
                                         {"model_name", "stub-model"},
                                         {"ai_model_defaults_initialized_at", "1"}}}});
  const fs::path store = home.config() / "Vantor";
  const std::string session = "session_wander_w1";
  fs::create_directories(store / "session-transcripts" / (session + ".jsonl"));

  testing::HeadlessChild child(home);
  Json items = Json::array();
  for (const char* item : {"a", "b", "c"}) {
    items.push_back(Json{{"id", std::string("wander-") + item}, {"title", std::string("素材 ") + item},
                         {"type", "note"}, {"content", "摘要"}});
  }
  child.request(1, "ipc_send",
                Json{{"channel", "wander:brainstorm"},
                     {"payload", {{"items", items}, {"options", {{"requestId", "w1"}}}}}});
  const Json wandered = child.wait_for_event("wander:result", [](const Json&) { return true; }, 120s);
  ASSERT_TRUE(wandered["payload"].value("error", Json()).is_string()) << wandered;

  // The bundle holds the turn's answer, and the bundle index on disk lists it.
  const fs::path bundles = store / "session-bundles";
  std::optional<fs::path> bundle;
  for (const auto& entry : fs::directory_iterator(bundles)) {
    if (entry.path().filename().string().starts_with(session)) bundle = entry.path();
  }
  ASSERT_TRUE(bundle) << "no bundle of the wander was written";
  EXPECT_NE(read_all(*bundle).find("漫步的想法"), std::string::npos) << read_all(*bundle);
  const Json index = Json::parse(read_all(bundles / "index.json"), nullptr, false);
  EXPECT_NE(index.dump().find(session), std::string::npos) << index;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::agent::failed_wander_bundle_headless
