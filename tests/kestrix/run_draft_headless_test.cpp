// The draft a Kestrix run leaves in the manuscripts, in the real program against a
// loopback model: it holds the creator's text alone, while the run log, with the
// prompt, the session and where it lies, stays beside the run and is still reachable.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/kestrix_executions.h"
#include "support/killable_program.h"
#include "support/model_home.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::kestrix::run_draft_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kPost = "## 周末早餐\n\n燕麦杯做起来只要五分钟。前一晚泡好，早上加水果。";

std::string sse(const std::string& text) {
  auto chunk = [](Json delta, const Json& reason) {
    return "data: " +
           Json{{"id", "c"},
                {"object", "chat.completion.chunk"},
                {"model", "stub-model"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", reason}}})}}
               .dump() +
           "\n\n";
  };
  return chunk(Json{{"role", "assistant"}, {"content", text}}, nullptr) + chunk(Json::object(), "stop") +
         "data: [DONE]\n\n";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RunDraftHeadless, ARunsDraftHoldsTheCreatorsTextAndNoLogPathOrSessionId) {
  testing::StubServer model;
  model.server().Post("/v1/chat/completions", [](const httplib::Request& request, httplib::Response& response) {
    const Json body = parse_json(request.body).value_or(Json::object());
    const std::string text(kPost);
    if (body.value("stream", false)) {
      response.set_content(sse(text), "text/event-stream");
    } else {
      response.set_content(Json{{"choices", Json::array({Json{{"index", 0},
                                                             {"message", {{"role", "assistant"}, {"content", text}}},
                                                             {"finish_reason", "stop"}}})}}
                               .dump(),
                           "application/json");
    }
  });
  model.start();
  testing::TempHome home;
  testing::write_model_home(home, Json{{"activeSpaceId", "default"},
                                       {"settings",
                                        {{"api_endpoint", model.base_url() + "/v1"},
                                         {"model_name", "stub-model"},
                                         {"ai_model_defaults_initialized_at", "1"}}}});

  std::set<std::string> succeeded;
  testing::KillableProgram program(home, [&](const Json& line) {
    testing::note_kestrix_runs_ended(line, "succeeded", succeeded);
  });
  // "文案包" asks for a copy package: the run writes its draft into the manuscripts.
  const Json added = program.invoke("kestrix:runner-add-scheduled", Json{{"name", "周末早餐"},
                                                                       {"prompt", "写一个文案包：周末早餐"},
                                                                       {"mode", "interval"},
                                                                       {"intervalMinutes", 600}});
  const std::string task_id = added.value("ok", Json::object())["task"].value("id", "");
  ASSERT_FALSE(task_id.empty()) << added;
  const Json run = program.invoke("kestrix:runner-run-scheduled-now", Json{{"taskId", task_id}});
  const std::string execution_id = run.value("ok", Json::object()).value("executionId", "");
  ASSERT_FALSE(execution_id.empty()) << run;
  ASSERT_TRUE(program.pump_until([&] { return succeeded.contains(execution_id); }, 90s));

  const Json listed = program.invoke("kestrix:runner-list-job-executions", Json::object()).value("ok", Json());
  Json execution;
  for (const Json& item : listed) {
    if (item.value("id", "") == execution_id) execution = item;
  }
  ASSERT_TRUE(execution.is_object()) << listed;
  const std::string session_id = execution.value("sessionId", "");
  ASSERT_FALSE(session_id.empty());

  Json draft;
  Json log;
  for (const Json& artifact : execution.value("artifacts", Json::array())) {
    if (artifact.value("kind", "") == "manuscript") draft = artifact;
    if (artifact.value("kind", "") == "run-log") log = artifact;
  }
  ASSERT_TRUE(draft.is_object()) << execution;
  ASSERT_TRUE(log.is_object()) << execution;

  // The draft is the creator's post and nothing else: no log path, no session, no label
  // of what ran it, in its text or its name.
  const fs::path draft_path = draft.value("path", "");
  const std::string text = read_text(draft_path);
  EXPECT_EQ(text, kPost);
  const std::string relative = draft.value("relativePath", "");
  EXPECT_TRUE(relative.starts_with("kestrix/")) << relative;
  for (const std::string& needle : {session_id, std::string("context-session"), home.root().string(),
                                    std::string("/tmp"), std::string("run log"), std::string("Generated by")}) {
    EXPECT_EQ(text.find(needle), std::string::npos) << needle;
    EXPECT_EQ(relative.find(needle), std::string::npos) << needle;
  }

  // The log is still there beside the run, with what the draft leaves out.
  const std::string log_text = read_text(log.value("path", ""));
  EXPECT_NE(log_text.find("写一个文案包：周末早餐"), std::string::npos);
  EXPECT_NE(log_text.find(session_id), std::string::npos);
  EXPECT_NE(log_text.find("燕麦杯"), std::string::npos);
}

}  // namespace
}  // namespace vantor::kestrix::run_draft_headless
