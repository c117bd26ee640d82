// Kestrix runs in the real program against a loopback model, the program killed
// (SIGKILL) at random moments around each run's completion, a hundred times and more:
// a run the program said succeeded is still succeeded after the restart, and once the
// runner has had every chance to run the others again, the model was asked for it only
// once and its draft was written once.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "support/kestrix_executions.h"
#include "support/killable_program.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::scheduler::run_success_kill_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The marker of run `n`: every model request and draft of that run holds it.
std::string marker(int n) { return "topic-" + std::to_string(1000 + n); }

std::string sse(const Json& delta, const char* finish) {
  auto chunk = [](Json part, const Json& reason) {
    return "data: " +
           Json{{"id", "c"},
                {"object", "chat.completion.chunk"},
                {"model", "stub-model"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(part)}, {"finish_reason", reason}}})}}
               .dump() +
           "\n\n";
  };
  return chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n";
}

// A model that answers every request at once with a short text, and counts the
// requests that name each run's marker.
class CountingModel {
 public:
  CountingModel() {
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      {
        std::lock_guard lock(mutex_);
        for (int n = 0; n < kMarkers; ++n) {
          if (request.body.find(marker(n)) != std::string::npos) ++asked_[n];
        }
      }
      const std::string text = "这是草稿。";
      if (body.value("stream", false) == true) {
        response.set_content(sse(Json{{"role", "assistant"}, {"content", text}}, "stop"), "text/event-stream");
      } else {
        response.set_content(Json{{"choices", Json::array({Json{{"index", 0},
                                                               {"message", {{"role", "assistant"}, {"content", text}}},
                                                               {"finish_reason", "stop"}}})}}
                                 .dump(),
                             "application/json");
      }
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  int asked(int n) {
    std::lock_guard lock(mutex_);
    return asked_.count(n) ? asked_.at(n) : 0;
  }
  static constexpr int kMarkers = 400;

 private:
  std::mutex mutex_;
  std::map<int, int> asked_;
  testing::StubServer server_;
};

void seed_model(const testing::TempHome& home, const std::string& endpoint) {
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(home.home() / ".vantor");
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// How many drafts (run logs) of each run lie in the workspace.
std::map<int, int> drafts(const fs::path& root) {
  std::map<int, int> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file() || it->path().extension() != ".md") continue;
    if (it->path().parent_path().filename() != "runs") continue;
    std::ifstream in(it->path());
    std::stringstream text;
    text << in.rdbuf();
    for (int n = 0; n < CountingModel::kMarkers; ++n) {
      if (text.str().find(marker(n)) != std::string::npos) ++found[n];
    }
  }
  return found;
}

TEST(RunSuccessKillHeadless, ARunSaidSucceededNeverRunsAgainAndMakesOneDraftThroughManyKills) {
  CountingModel model;
  testing::TempHome home;
  seed_model(home, model.endpoint());
  std::mt19937 random(150);

  // The execution of each round's run.
  std::map<int, std::string> executions;
  // The runs that ended: the program said they succeeded, or a restart found them
  // succeeded; with how often the model had been asked for each by then.
  std::map<int, int> ended;
  std::set<std::string> said_succeeded;

  const auto note_ended = [&](const std::map<std::string, std::string>& statuses) {
    for (const auto& [n, id] : executions) {
      if (statuses.count(id) && statuses.at(id) == "succeeded") ended.try_emplace(n, model.asked(n));
    }
  };

  constexpr int kKills = 110;
  int rounds = 0;
  for (int n = 0; n < kKills; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    std::set<std::string> succeeded_now;
    testing::KillableProgram program(home, [&](const Json& line) {
      testing::note_kestrix_runs_ended(line, "succeeded", succeeded_now);
    });
    // Every run said succeeded before is still succeeded: none waits to run again.
    const auto statuses = testing::kestrix_execution_statuses(program);
    for (const auto& id : said_succeeded) {
      EXPECT_EQ(statuses.count(id) ? statuses.at(id) : "missing", "succeeded") << id;
    }
    if (::testing::Test::HasFailure()) break;
    note_ended(statuses);

    const Json added = program.invoke("kestrix:runner-add-scheduled",
                                      Json{{"name", "check " + std::to_string(n)},
                                           {"prompt", "Look at today's " + marker(n)},
                                           {"mode", "interval"},
                                           {"intervalMinutes", 600}});
    const std::string task_id = added.is_object() ? added.value("ok", Json::object())["task"].value("id", "") : "";
    ASSERT_FALSE(task_id.empty()) << added;
    const Json run = program.invoke("kestrix:runner-run-scheduled-now", Json{{"taskId", task_id}});
    const std::string execution_id = run.is_object() ? run.value("ok", Json::object()).value("executionId", "") : "";
    ASSERT_FALSE(execution_id.empty()) << run;
    executions[n] = execution_id;

    // The kill lands around the completion: half the rounds up to 200 ms after the
    // success was said (while the store's scheduled save may still be waiting), and
    // the others at a random moment after the model was asked, most of them before the
    // run has ended.
    if (random() % 2 == 0) {
      program.pump_until([&] { return succeeded_now.contains(execution_id); }, 60s);
      program.pump_for(std::chrono::milliseconds(random() % 200));
    } else {
      program.pump_until([&] { return model.asked(n) > 0; }, 60s);
      program.pump_for(std::chrono::milliseconds(random() % 30));
    }
    program.kill();
    for (const auto& id : succeeded_now) {
      said_succeeded.insert(id);
      for (const auto& [m, execution] : executions) {
        if (execution == id) ended.try_emplace(m, model.asked(m));
      }
    }
    ++rounds;
  }
  EXPECT_EQ(rounds, kKills);
  // The kills fell on both sides of the completions.
  EXPECT_GT(said_succeeded.size(), 20u);
  EXPECT_LT(said_succeeded.size(), static_cast<std::size_t>(kKills));

  // The runner now gets to every run left unfinished: each is run again and ends. A
  // run whose enqueue never reached the disk is not there to run.
  testing::KillableProgram last(home);
  const auto before = testing::kestrix_execution_statuses(last);
  for (const auto& id : said_succeeded) EXPECT_EQ(before.count(id) ? before.at(id) : "missing", "succeeded") << id;
  note_ended(before);
  (void)last.invoke("kestrix:runner-start", Json::object());
  const std::set<std::string> terminal{"succeeded", "failed", "dead_lettered", "cancelled"};
  std::int64_t next_look = 0;
  std::size_t unfinished = 0;
  const bool settled = last.pump_until(
      [&] {
        if (monotonic_ms() < next_look) return false;
        next_look = monotonic_ms() + 500;
        const auto statuses = testing::kestrix_execution_statuses(last);
        unfinished = 0;
        for (const auto& [n, id] : executions) {
          if (before.count(id)) unfinished += !statuses.count(id) || !terminal.contains(statuses.at(id));
        }
        return unfinished == 0;
      },
      180s);
  EXPECT_TRUE(settled) << unfinished << " runs left unfinished did not run again";

  // A run that had ended was never asked for again, and left one draft.
  const auto written = drafts(home.root());
  for (const auto& [n, asked] : ended) {
    EXPECT_EQ(model.asked(n), asked) << marker(n) << " asked again";
    EXPECT_EQ(written.count(n) ? written.at(n) : 0, 1) << marker(n) << " drafts";
  }
}

}  // namespace
}  // namespace vantor::scheduler::run_success_kill_headless
