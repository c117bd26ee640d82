// Kestrix runs started by hand in the real program against a loopback model, the program
// killed (SIGKILL) right after what it said, round after round: an execution the
// run-now channel answered with is there after the restart, and a run the program said
// failed is still recorded as failed (to be retried, or given up), never found
// "running" and taken for a run that died.
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/killable_program.h"
#include "support/model_home.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::scheduler::run_now_kill_headless {
namespace {

using namespace std::chrono_literals;

// A model that answers every request at once: a short text, or a refusal when `refuse`.
class LoopbackModel {
 public:
  explicit LoopbackModel(bool refuse) {
    server_.server().Post("/v1/chat/completions", [refuse](const httplib::Request& request,
                                                           httplib::Response& response) {
      if (refuse) {
        response.status = 400;
        response.set_content(R"({"error":{"message":"model refused the request","type":"invalid_request_error"}})",
                             "application/json");
        return;
      }
      const Json message{{"role", "assistant"}, {"content", "这是草稿。"}};
      if (parse_json(request.body).value_or(Json::object()).value("stream", false) == true) {
        const auto chunk = [](const Json& delta, const Json& finish) {
          return "data: " +
                 Json{{"id", "c"},
                      {"object", "chat.completion.chunk"},
                      {"model", "stub-model"},
                      {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
                     .dump() +
                 "\n\n";
        };
        response.set_content(chunk(message, nullptr) + chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                             "text/event-stream");
        return;
      }
      response.set_content(
          Json{{"choices", Json::array({Json{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}}.dump(),
          "application/json");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }

 private:
  testing::StubServer server_;
};

void seed_model(const testing::TempHome& home, const std::string& endpoint) {
  testing::write_model_home(
      home, Json{{"activeSpaceId", "default"},
                 {"settings",
                  {{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}}}});
}

// Each execution's status as the program lists it.
std::map<std::string, std::string> execution_statuses(testing::KillableProgram& program) {
  std::map<std::string, std::string> statuses;
  const Json answer = program.invoke("kestrix:runner-list-job-executions", Json::object());
  const Json listed = answer.is_object() ? answer.value("ok", Json()) : Json();
  for (const Json& execution : listed.is_array() ? listed : listed.value("executions", Json::array())) {
    statuses[execution.value("id", "")] = execution.value("status", "");
  }
  return statuses;
}

// A scheduled task added and run now: the execution the channel answered with, or
// empty (with the test failed) when a call was refused.
std::string run_a_task_now(testing::KillableProgram& program, int n) {
  const Json added = program.invoke("kestrix:runner-add-scheduled", Json{{"name", "check " + std::to_string(n)},
                                                                        {"prompt", "Look at today's news"},
                                                                        {"mode", "interval"},
                                                                        {"intervalMinutes", 600}});
  const std::string task_id = added.is_object() ? added.value("ok", Json::object())["task"].value("id", "") : "";
  EXPECT_FALSE(task_id.empty()) << added;
  if (task_id.empty()) return {};
  const Json run = program.invoke("kestrix:runner-run-scheduled-now", Json{{"taskId", task_id}});
  const std::string execution_id = run.is_object() ? run.value("ok", Json::object()).value("executionId", "") : "";
  EXPECT_FALSE(execution_id.empty()) << run;
  return execution_id;
}

// The executions a failed "task.finish" checkpoint or a "task_failed" event named,
// wherever the line holds them.
void note_failed(const Json& value, std::set<std::string>& failed) {
  if (value.is_array()) {
    for (const Json& item : value) note_failed(item, failed);
    return;
  }
  if (!value.is_object()) return;
  if (value.value("eventType", "") == "task_failed") failed.insert(value.value("executionId", ""));
  if (value.value("checkpointType", "") == "task.finish" && value.contains("payload") &&
      value["payload"].is_object() && value["payload"].value("status", "") == "failed") {
    failed.insert(value["payload"].value("executionId", ""));
  }
  for (const auto& [key, item] : value.items()) note_failed(item, failed);
}

TEST(RunNowKillHeadless, AnExecutionTheChannelAnsweredWithIsThereAfterAKill) {
  LoopbackModel model(false);
  testing::TempHome home;
  seed_model(home, model.endpoint());
  std::mt19937 random(150);
  std::set<std::string> answered;
  constexpr int kKills = 60;
  // One round more than kills: the last one only looks.
  for (int n = 0; n <= kKills; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    testing::KillableProgram program(home);
    const auto statuses = execution_statuses(program);
    for (const auto& id : answered) EXPECT_TRUE(statuses.contains(id)) << id << " is missing";
    if (::testing::Test::HasFailure() || n == kKills) break;
    const std::string execution_id = run_a_task_now(program, n);
    ASSERT_FALSE(execution_id.empty());
    answered.insert(execution_id);
    program.pump_for(std::chrono::milliseconds(random() % 20));
    program.kill();
  }
}

TEST(RunFailureKillHeadless, ARunSaidFailedIsRecordedFailedAfterAKill) {
  LoopbackModel model(true);
  testing::TempHome home;
  seed_model(home, model.endpoint());
  std::mt19937 random(150);
  std::set<std::string> said_failed;
  constexpr int kKills = 60;
  const std::set<std::string> failed_statuses{"retrying", "failed", "dead_lettered"};
  for (int n = 0; n <= kKills; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    std::set<std::string> failed_now;
    testing::KillableProgram program(home, [&](const Json& line) { note_failed(line, failed_now); });
    const auto statuses = execution_statuses(program);
    for (const auto& id : said_failed) {
      EXPECT_TRUE(statuses.contains(id) && failed_statuses.contains(statuses.at(id)))
          << id << " reads " << (statuses.contains(id) ? statuses.at(id) : "missing");
    }
    if (::testing::Test::HasFailure() || n == kKills) break;
    const std::string execution_id = run_a_task_now(program, n);
    ASSERT_FALSE(execution_id.empty());
    ASSERT_TRUE(program.pump_until([&] { return failed_now.contains(execution_id); }, 60s))
        << "the run was never said failed";
    program.pump_for(std::chrono::milliseconds(random() % 30));
    program.kill();
    said_failed.insert(failed_now.begin(), failed_now.end());
  }
}

}  // namespace
}  // namespace vantor::scheduler::run_now_kill_headless
