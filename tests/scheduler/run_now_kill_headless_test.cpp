// Kestrix runs started by hand in the real program against a loopback model, the program
// killed (SIGKILL) right after what it said, round after round: an execution the
// run-now channel answered with is there after the restart, and a run the program said
// failed is still recorded as failed (to be retried, or given up), never found
// "running" and taken for a run that died.
#include <chrono>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/kestrix_executions.h"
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
                  {{"api_endpoint", endpoint},
                   {"model_name", "stub-model"},
                   {"ai_model_defaults_initialized_at", "1"}}}});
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
    const auto statuses = testing::kestrix_execution_statuses(program);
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
    testing::KillableProgram program(home, [&](const Json& line) {
      testing::note_kestrix_runs_ended(line, "failed", failed_now);
    });
    const auto statuses = testing::kestrix_execution_statuses(program);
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
