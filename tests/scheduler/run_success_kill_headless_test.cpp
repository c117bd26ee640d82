// Kestrix runs in the real program against a loopback model, the program killed
// (SIGKILL) at random moments around each run's completion, a hundred times and more:
// a run the program said succeeded is still succeeded after the restart, and once the
// runner has had every chance to run the others again, the model was asked for it only
// once and its draft was written once.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "base/clock.h"
#include "platform/process.h"
#include "support/headless_child.h"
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

// The program as a child the test kills; its output is read as it comes and the runs it
// said succeeded are noted.
class KillableProgram {
 public:
  explicit KillableProgram(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
  }
  ~KillableProgram() {
    if (child_ && !child_->try_wait()) kill();
  }
  // The answer to one channel call ("ok" or "error"), or null when none came in time.
  Json invoke(const std::string& channel, const Json& payload, std::chrono::milliseconds limit = 60s) {
    const int id = next_id_++;
    const Json line{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}};
    if (!child_->write_stdin(line.dump() + "\n")) return nullptr;
    const std::int64_t deadline = monotonic_ms() + limit.count();
    while (monotonic_ms() < deadline) {
      auto message = read(20ms);
      if (message && message->value("id", -1) == id) return *message;
    }
    return nullptr;
  }
  // Reads what comes until `done` holds or `limit` passes.
  template <class Done>
  bool pump_until(Done done, std::chrono::milliseconds limit) {
    const std::int64_t deadline = monotonic_ms() + limit.count();
    while (!done()) {
      if (monotonic_ms() >= deadline) return false;
      (void)read(10ms);
    }
    return true;
  }
  void pump_for(std::chrono::milliseconds limit) {
    pump_until([] { return false; }, limit);
  }
  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }
  // The executions a "task_completed" event or a succeeded "task.finish" named.
  const std::set<std::string>& said_succeeded() const { return said_succeeded_; }

 private:
  std::optional<Json> read(std::chrono::milliseconds limit) {
    auto text = child_->read_stdout_line(limit);
    if (!text) return std::nullopt;
    auto message = parse_json(*text);
    if (!message || !message->is_object()) return std::nullopt;
    const std::string event = message->value("event", "");
    const Json& payload = (*message)["payload"];
    if (event == "kestrix:task-event" && payload.is_object() && payload.value("eventType", "") == "task_completed") {
      said_succeeded_.insert(payload.value("executionId", ""));
    }
    if (event == "runtime:checkpoint") note_finish_checkpoint(payload);
    return *message;
  }

  // A "task.finish" checkpoint of a succeeded run, wherever the envelope holds it.
  void note_finish_checkpoint(const Json& value) {
    if (value.is_array()) {
      for (const Json& item : value) note_finish_checkpoint(item);
      return;
    }
    if (!value.is_object()) return;
    if (value.value("checkpointType", "") == "task.finish" && value.contains("payload") &&
        value["payload"].is_object() && value["payload"].value("status", "") == "succeeded") {
      said_succeeded_.insert(value["payload"].value("executionId", ""));
    }
    for (const auto& [key, item] : value.items()) note_finish_checkpoint(item);
  }

  std::optional<platform::process::ChildProcess> child_;
  int next_id_ = 1;
  std::set<std::string> said_succeeded_;
};

// Each execution's status as the program lists it.
std::map<std::string, std::string> execution_statuses(KillableProgram& program) {
  std::map<std::string, std::string> statuses;
  const Json answer = program.invoke("kestrix:runner-list-job-executions", Json::object());
  const Json listed = answer.is_object() ? answer.value("ok", Json()) : Json();
  for (const Json& execution : listed.is_array() ? listed : listed.value("executions", Json::array())) {
    statuses[execution.value("id", "")] = execution.value("status", "");
  }
  return statuses;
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
    KillableProgram program(home);
    // Every run said succeeded before is still succeeded: none waits to run again.
    const auto statuses = execution_statuses(program);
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
      program.pump_until([&] { return program.said_succeeded().contains(execution_id); }, 60s);
      program.pump_for(std::chrono::milliseconds(random() % 200));
    } else {
      program.pump_until([&] { return model.asked(n) > 0; }, 60s);
      program.pump_for(std::chrono::milliseconds(random() % 30));
    }
    program.kill();
    for (const auto& id : program.said_succeeded()) {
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
  KillableProgram last(home);
  const auto before = execution_statuses(last);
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
        const auto statuses = execution_statuses(last);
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
