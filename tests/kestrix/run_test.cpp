/*
 * Drives Kestrix runs against a loopback model and checks what they leave behind: the returned
 * result, output files, work items, the chat session and the announced event. A world starts the
 * provider first and then an app whose model settings point at it; a test picks the provider's
 * mode before it starts the run. The provider's handler and the test run on different threads and
 * meet through one mutex and condition variable, which signal both an arriving request and the
 * release of a stalled one. The last test needs no provider, because it hands a finished reply to
 * the chat postprocess.
 */
#include "kestrix/run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/agent_test_support.h"
#include "agent/chat.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "kestrix/outputs.h"
#include "runtime/subagents/subagent_provider_support.h"
#include "support/stub_server.h"
#include "workspace/workspace.h"

namespace vantor::kestrix::runs {
namespace {

namespace fs = std::filesystem;

// A loopback OpenAI-compatible provider that answers, fails, or holds every request
// until it is released.
struct KestrixRunProvider {
  enum class Mode { Answer, Fail, Stall };

  testing::StubServer stub;
  std::mutex mutex;
  std::condition_variable changed;
  // Tests set this without taking the mutex, so it must be set before a run can send its first
  // request.
  Mode mode = Mode::Answer;
  // Never goes back to false: after a release, later stalled requests fail at once.
  bool released = false;
  int requests = 0;
  std::vector<std::string> bodies;

  KestrixRunProvider() {
    // A refused request is not retried on the same connection; closing it spares the
    // server's shutdown the keep-alive wait.
    stub.server().set_keep_alive_max_count(1);
    // The handler captures this, so the provider must stay where it was built.
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex);
      ++requests;
      bodies.push_back(request.body);
      // Comes before the mode is looked at, so a waiting test learns of a request that is about to
      // stall.
      changed.notify_all();
      if (mode == Mode::Stall) {
        // Waiting gives up the mutex, which lets release() in. The 20 second cap keeps a server
        // thread from hanging if nobody releases it; either way the request ends with status 500.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        response.status = 500;
        return;
      }
      if (mode == Mode::Fail) {
        response.status = 400;
        response.set_content(Json{{"error", {{"message", "the model refused"}}}}.dump(), "application/json");
        return;
      }
      subagent_testing::answer_chat_completion(request, response, "今日巡检完成");
    });
    stub.start();
  }
  // Runs before the members are destroyed, so a handler still stalled when a test ends early is
  // let go before the server is torn down.
  ~KestrixRunProvider() { release(); }

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Tests the count rather than the signal alone, so a request that came in before this call is
  // seen too. Gives false after 10 seconds without one.
  bool wait_for_request() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests > 0; });
  }
};

struct KestrixRunWorld {
  KestrixRunProvider provider;
  // Must stay below provider: its initializer needs the address of the server that provider has
  // already started, and the app is then destroyed before that server.
  agent_testing::ManagedApp m{agent_testing::with_model({}, provider.stub.base_url() + "/v1")};

  fs::path kestrix() { return *workspace::kestrix_root(*m.state); }
  std::vector<store::WorkItemRecord> work_items() {
    return m.read([](const store::AppStore& s) { return s.work_items; });
  }
  std::vector<store::ChatMessageRecord> messages(const std::string& session_id) {
    return m.read([&](const store::AppStore& s) {
      std::vector<store::ChatMessageRecord> found;
      for (const auto& message : s.chat_messages) {
        if (message.session_id == session_id) found.push_back(message);
      }
      return found;
    });
  }
  // The check for a missing folder is needed because the recursive iterator throws on one; a run
  // that saved nothing counts as 0.
  std::size_t files_under(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }
  // Covers the three output folders of the Kestrix root and its folder among the manuscripts; a
  // file written elsewhere would not be counted.
  std::size_t output_files() {
    return files_under(kestrix() / "runs") + files_under(kestrix() / "retro") + files_under(kestrix() / "images") +
           files_under(*workspace::manuscripts_root(*m.state) / "kestrix");
  }
};

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(KestrixRun, ScheduledTaskRunWritesTheRunLogWorkItemAndMessage) {
  KestrixRunWorld w;
  const std::string prompt = "检查今天的选题\n并给出建议";
  auto run = execute_kestrix_task_run(*w.m.app, *w.m.state, prompt, "scheduled-task", std::string("scheduled"),
                                      std::string("task-7"), "  每日选题 ");
  ASSERT_TRUE(run) << run.error();
  // The id ends with the scope and the task id passed above, which gives each task a session apart
  // from the space's own.
  const std::string session = "context-session:kestrix:automation:default:scheduled:task-7";

  EXPECT_EQ((*run)["success"], true);
  EXPECT_EQ((*run)["artifactKind"], "automation");
  EXPECT_EQ((*run)["response"], "今日巡检完成");
  EXPECT_EQ((*run)["sessionId"], session);
  ASSERT_EQ((*run)["artifacts"].size(), 1U);
  // Position 1 skips the opening quote of the JSON string. The ten bytes are the first three
  // characters, three bytes each, and one byte of the fourth, which is enough for a search by
  // bytes and stops before the escaped line break.
  EXPECT_NE(w.provider.bodies.at(0).find(Json(prompt).dump().substr(1, 10)), std::string::npos);

  // runs/<session>-scheduled-task-<T>.md with its thirteen lines.
  const fs::path log = (*run)["artifacts"][0]["path"].get<std::string>();
  EXPECT_EQ(log.parent_path(), w.kestrix() / "runs");
  const std::string name = log.filename().string();
  const std::string prefix = session + "-scheduled-task-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  // The time is not known in advance, so it is cut out of the file name, less the prefix and the
  // three characters of ".md". Expecting it in the log text then shows that name and log carry the
  // same time.
  const std::string time = name.substr(prefix.size(), name.size() - prefix.size() - 3);
  EXPECT_EQ(read_text(log), "# Kestrix Run\n\n- Source: scheduled-task\n- Session: " + session + "\n- Time: " + time +
                                "\n\n## Prompt\n\n" + prompt + "\n\n## Response\n\n今日巡检完成\n");
  EXPECT_EQ(w.output_files(), 1U);

  const auto items = w.work_items();
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0].type, "automation");
  EXPECT_EQ(items[0].title, "Kestrix scheduled-task");
  EXPECT_EQ(items[0].description, prompt);
  EXPECT_EQ(items[0].summary, std::string(kKestrixRunWorkItemSummary));
  EXPECT_EQ(items[0].priority, 2);
  EXPECT_EQ(items[0].status, "done");
  // Compared as a whole object, so an added key fails as surely as a missing one.
  EXPECT_EQ(*items[0].metadata, (Json{{"artifactKind", "automation"},
                                      {"artifacts", (*run)["artifacts"]},
                                      {"sessionId", session},
                                      {"source", "scheduled-task"}}));

  const auto messages = w.m.events->payloads_of("kestrix:runner-message");
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Json{{"artifactKind", "automation"}, {"artifacts", (*run)["artifacts"]}, {"sessionId", session}}));

  // The session is the task's, bound to the space, and the turn stored no user message.
  const auto sessions = w.m.read([](const store::AppStore& s) { return s.chat_sessions; });
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].id, session);
  // The blanks around the title passed in are gone.
  EXPECT_EQ(sessions[0].title, "每日选题");
  // The context is the space's, even though the session belongs to the task.
  EXPECT_EQ((*sessions[0].metadata)["contextId"], "kestrix-singleton:default");
  for (const auto& message : w.messages(session)) EXPECT_NE(message.role, "user") << message.content;
}

TEST(KestrixRun, RunNowRunsInTheSpaceSessionAndACopyPromptSavesAManuscript) {
  KestrixRunWorld w;
  auto plain = execute_kestrix_run(*w.m.app, *w.m.state, "巡检一下", "runner-run-now");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["sessionId"], "context-session:kestrix:kestrix-singleton:default");
  EXPECT_EQ((*plain)["artifactKind"], "run");
  EXPECT_EQ((*plain)["artifacts"].size(), 1U);

  // The words 文案包 in the prompt make this a copy run, which adds a manuscript after the run log.
  // The log stays at index 0 and the manuscript is at 1.
  auto copy = execute_kestrix_run(*w.m.app, *w.m.state, "写一份文案包", "runner-run-now");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ((*copy)["artifactKind"], "copy");
  ASSERT_EQ((*copy)["artifacts"].size(), 2U);
  EXPECT_EQ((*copy)["artifacts"][1]["kind"], "manuscript");
  EXPECT_TRUE(fs::exists((*copy)["artifacts"][1]["path"].get<std::string>()));
  const auto sessions = w.m.read([](const store::AppStore& s) { return s.chat_sessions; });
  // Both runs used the space's one session, while each added its own work item.
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].title, "Kestrix");
  EXPECT_EQ(w.work_items().size(), 2U);
}

// A task id and title from outside never steer a write out of the output folders.
TEST(KestrixRun, AHostileTaskIdAndTitleStayInTheirFolders) {
  KestrixRunWorld w;
  // The word save-retro in the prompt asks for a second file, so the hostile values are tried on
  // both the runs and the retro folder.
  auto run = execute_kestrix_task_run(*w.m.app, *w.m.state, "做一份 save-retro", "long-cycle-task",
                                      std::string("long_cycle"), std::string("../../../../etc/x.md"), "../../t");
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ((*run)["artifacts"].size(), 2U);
  // The direct parent is compared, so a separator surviving from the id or title would show as a
  // different folder.
  EXPECT_EQ(fs::path((*run)["artifacts"][0]["path"].get<std::string>()).parent_path(), w.kestrix() / "runs");
  EXPECT_EQ(fs::path((*run)["artifacts"][1]["path"].get<std::string>()).parent_path(), w.kestrix() / "retro");
  // Each dot and slash of the task id becomes a dash: four times "../" gives twelve dashes, then
  // "etc/x.md" becomes "etc-x-md".
  EXPECT_EQ((*run)["sessionId"], "context-session:kestrix:automation:default:long_cycle:------------etc-x-md");
  EXPECT_EQ(w.output_files(), 2U);
}

TEST(KestrixRun, AFailingProviderReachesTheCallerAndLeavesNothingSaved) {
  KestrixRunWorld w;
  w.provider.mode = KestrixRunProvider::Mode::Fail;
  auto run = execute_kestrix_task_run(*w.m.app, *w.m.state, "写一份文案包", "scheduled-task", std::string("scheduled"),
                                      std::string("task-7"), "t");
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().message().find("the model refused"), std::string::npos) << run.error();
  // This prompt would save a log and a manuscript if it succeeded, so 0 means that neither was
  // written ahead of the model's answer.
  EXPECT_EQ(w.output_files(), 0U);
  EXPECT_TRUE(w.work_items().empty());
  EXPECT_TRUE(w.m.events->payloads_of("kestrix:runner-message").empty());
  // The session binding stays.
  EXPECT_EQ(w.m.read([](const store::AppStore& s) { return s.chat_sessions.size(); }), 1U);
}

TEST(KestrixRun, AStalledProviderCancelledByTheUserLeavesNothingSaved) {
  KestrixRunWorld w;
  w.provider.mode = KestrixRunProvider::Mode::Stall;
  // The run blocks while the provider stalls, so it needs its own thread. The future from
  // std::async waits for that thread when destroyed, and it is declared after w, so w outlives the
  // run even if an assertion leaves early.
  auto pending = std::async(std::launch::async, [&] {
    return execute_kestrix_run(*w.m.app, *w.m.state, "本周复盘", "runner-run-now");
  });
  // Makes sure the run is already waiting on the model, so the cancel meets a request in progress.
  ASSERT_TRUE(w.provider.wait_for_request());
  ASSERT_TRUE(interactive_runtime_shared::request_chat_runtime_cancel(*w.m.state, "context-session:kestrix:kestrix-singleton:default"));
  // The 15 seconds are fewer than the handler's 20, so a run that ended only when the provider
  // gave up would fail here.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  auto run = pending.get();
  // Comes after the result is taken, so it was the cancel and not the release that ended the run.
  w.provider.release();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "chat generation cancelled");
  EXPECT_EQ(w.output_files(), 0U);
  EXPECT_TRUE(w.work_items().empty());
  EXPECT_TRUE(w.m.events->payloads_of("kestrix:runner-message").empty());
}

// The chat postprocess of a Kestrix chat saves through these outputs as the
// "chat-session" source and announces what it saved.
TEST(KestrixRun, TheChatPostprocessSavesThroughTheInstalledOutputs) {
  agent_testing::ManagedApp m;
  agent::chat::set_kestrix_output_services(kestrix_chat_output_services());
  agent::chat::run_kestrix_chat_postprocess(*m.app, "本周复盘", "context-session:kestrix:kestrix-singleton:default",
                                            "复盘完成", "本周复盘");
  // The services are taken out again before the first assertion, so a failing check cannot leave
  // them installed for later tests.
  agent::chat::set_kestrix_output_services({});
  const auto messages = m.events->payloads_of("kestrix:runner-message");
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0]["artifactKind"], "retro");
  // 本周复盘 asks for a retro, so the log at index 0 is followed by the retro file, which ends with
  // the reply after a blank line.
  ASSERT_EQ(messages[0]["artifacts"].size(), 2U);
  const std::string log = read_text(messages[0]["artifacts"][0]["path"].get<std::string>());
  EXPECT_NE(log.find("- Source: chat-session\n"), std::string::npos) << log;
  EXPECT_TRUE(read_text(messages[0]["artifacts"][1]["path"].get<std::string>()).ends_with("\n\n复盘完成"));
}

}  // namespace
}  // namespace vantor::kestrix::runs
