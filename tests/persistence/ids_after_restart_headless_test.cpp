// A program started right after one that made many ids in a short time: the ids the
// earlier one made ran ahead of the clock and stand in its files, and a chat turn in
// one of those sessions must not hand them out again, or its question and answer (each
// a repeated id, which a session file keeps only the first of) are gone after a restart.
// Runs `vantor --headless` against a model played by a stub on 127.0.0.1.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "persistence_test_support.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBusySession = "session-busy";
// Message ids for every millisecond from a second before the test writes the file until
// long after the program's first turn could make its own, however slow the machine.
constexpr int kIdsAheadMs = 60'000;

class IdsAfterRestartHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
      if (request.body.find("\"stream\":true") == std::string::npos) {
        response.status = 400;  // titles and other plain requests
        response.set_content(R"({"error":{"message":"no plain answers here"}})", "application/json");
        return;
      }
      const auto chunk = [](const std::string& text, const Json& finish) {
        return Json{{"choices", {{{"delta", {{"content", text}}}, {"finish_reason", finish}}}}}.dump();
      };
      response.set_content(testing::sse_events({chunk("记下了", nullptr), chunk("。", "stop"), "[DONE]"}),
                           "text/event-stream");
    });
    model_.start();
    const Json settings{{"api_endpoint", model_.base_url() + "/v1"},
                        {"api_key", "sk-test"},
                        {"model_name", "stub-model"},
                        {"ai_model_defaults_initialized_at", "1"}};
    const fs::path folder = home_.config() / "Vantor";
    test::write_file(folder / "model-config.json",
                     dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings)));
    test::write_file(folder / "vantor-state.json", Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump());

    const std::int64_t from = now_ms() - 1000;
    std::string lines = Json{{"type", "session"},   {"id", kBusySession},      {"title", "Busy"},
                             {"createdAt", "1000"}, {"updatedAt", "2000"}, {"metadata", nullptr},
                             {"starred", false},    {"archived", false}}
                            .dump() +
                        "\n";
    for (int i = 0; i < kIdsAheadMs; ++i) {
      lines += Json{{"type", "message"},
                    {"id", "message-" + std::to_string(from + i)},
                    {"sessionId", kBusySession},
                    {"role", i % 2 ? "assistant" : "user"},
                    {"content", "m" + std::to_string(i)},
                    {"createdAt", std::to_string(1'000'000 + i)}}
                   .dump() +
               "\n";
    }
    test::write_file(folder / "sessions" / (std::string(kBusySession) + ".jsonl"), lines);
    test::write_file(folder / "sessions" / "index.json",
                     Json::array({{{"id", kBusySession},
                                   {"title", "Busy"},
                                   {"createdAt", "1000"},
                                   {"updatedAt", "2000"},
                                   {"metadata", nullptr},
                                   {"archived", false},
                                   {"archivedAt", nullptr},
                                   {"starred", false},
                                   {"messageCount", kIdsAheadMs},
                                   {"workingDirectory", nullptr}}})
                         .dump(2));
  }

  Json messages(testing::HeadlessChild& child) {
    const Json answer = child.request(++id_, "ipc_invoke", {{"channel", "chat:get-messages"}, {"payload", kBusySession}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 500);
    return answer.value("ok", Json::array());
  }

  testing::StubServer model_;
  testing::TempHome home_;
  int id_ = 0;
};

TEST_F(IdsAfterRestartHeadless, ATurnInASessionWithIdsAheadOfTheClockIsKeptAcrossARestart) {
  {
    testing::HeadlessChild child(home_);
    ASSERT_EQ(messages(child).size(), static_cast<std::size_t>(kIdsAheadMs));
    child.send_line(Json{{"id", ++id_},
                         {"command", "ipc_send"},
                         {"args", {{"channel", "chat:send-message"}, {"payload", {{"sessionId", kBusySession}, {"message", "新的问题"}}}}}}
                        .dump());
    child.wait_for_event("runtime:event", [](const Json& payload) {
      return payload.is_object() && payload.value("eventType", "") == "runtime:done";
    });
    const Json now = messages(child);
    ASSERT_EQ(now.size(), static_cast<std::size_t>(kIdsAheadMs + 2));
    // The new records' ids are none of the file's.
    std::set<std::string> stored;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kIdsAheadMs); ++i) stored.insert(now[i].value("id", ""));
    for (std::size_t i = kIdsAheadMs; i < now.size(); ++i) EXPECT_FALSE(stored.contains(now[i].value("id", ""))) << now[i];
    EXPECT_EQ(child.finish(30s), 0);
  }
  testing::HeadlessChild child(home_);
  const Json after = messages(child);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(kIdsAheadMs + 2));
  EXPECT_EQ(after[kIdsAheadMs].value("content", ""), "新的问题");
  EXPECT_EQ(after[kIdsAheadMs + 1].value("content", ""), "记下了。");
  EXPECT_EQ(after[kIdsAheadMs - 1].value("content", ""), "m" + std::to_string(kIdsAheadMs - 1));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::persistence
