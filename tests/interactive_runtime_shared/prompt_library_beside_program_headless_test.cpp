// The system prompt's template is taken from the prompt library beside the running
// program, wherever the program is now: moved while it runs, its rounds use the library
// where it went, not one since put where it was.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/model_home.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime_shared {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An OpenAI-compatible model that streams one short answer and keeps each request's
// system prompt.
struct SystemPromptModel {
  testing::StubServer server;
  std::mutex mutex;
  std::vector<std::string> prompts;

  SystemPromptModel() {
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      std::string prompt;
      if (body.is_object() && body.contains("messages") && !body["messages"].empty()) {
        prompt = body["messages"][0].value("content", "");
      }
      {
        std::lock_guard lock(mutex);
        prompts.push_back(std::move(prompt));
      }
      response.set_content(testing::openai_answer_events("好的。"), "text/event-stream");
    });
    server.start();
  }
  std::string last_prompt() {
    std::lock_guard lock(mutex);
    return prompts.empty() ? std::string() : prompts.back();
  }
};

// A copy of the program in `folder`, with a prompt library beside it whose system
// template says `marker`.
void place_program(const fs::path& folder, const std::string& marker) {
  fs::create_directories(folder / "library" / "runtime" / "pi");
  fs::copy_file(testing::vantor_binary_path(), folder / "vantor", fs::copy_options::overwrite_existing);
  std::ofstream(folder / "library" / "runtime" / "pi" / "system_base.txt") << marker << "\n{available_tools}\n";
}

TEST(PromptLibraryBesideProgramHeadless, AProgramMovedWhileItRunsUsesTheLibraryWhereItWent) {
  SystemPromptModel model;
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  testing::write_model_home(home, Json{{"activeSpaceId", "default"},
                                       {"settings", Json{{"ai_model_defaults_initialized_at", "1"},
                                                         {"api_endpoint", model.server.base_url() + "/v1"},
                                                         {"api_key", "sk-test"},
                                                         {"model_name", "stub-model"}}},
                                       {"assistantState", {{"enabled", false}, {"autoStart", false}}}});
  const fs::path first = home.root() / "app-first";
  const fs::path moved = home.root() / "app-moved";
  place_program(first, "模板甲 marker-first");

  testing::HeadlessChild child(home, {}, (first / "vantor").string());
  testing::await_signed_out_start(child);
  int id = 0;
  const Json created =
      child.request(++id, "ipc_invoke", Json{{"channel", "chat:create-session"}, {"payload", "模板"}}, 30s);
  ASSERT_TRUE(created.contains("ok")) << created;
  const std::string session_id = created["ok"]["id"];
  std::size_t rounds = 0;
  const auto round = [&] {
    const Json sent = child.request(++id, "ipc_send",
                                    Json{{"channel", "chat:send-message"},
                                         {"payload", Json{{"sessionId", session_id}, {"message", "你好"}}}});
    ASSERT_TRUE(sent.contains("ok")) << sent;
    child.wait_for_event("runtime:event", [skip = rounds](const Json& event) mutable {
      return event.value("eventType", "") == "runtime:done" && skip-- == 0;
    });
    ++rounds;
  };

  round();
  EXPECT_NE(model.last_prompt().find("marker-first"), std::string::npos) << model.last_prompt();
  round();
  EXPECT_NE(model.last_prompt().find("marker-first"), std::string::npos) << model.last_prompt();

  // Moved, and another copy of the program with a library of its own put where it was.
  fs::rename(first, moved);
  place_program(first, "模板乙 marker-stale");
  round();
  EXPECT_NE(model.last_prompt().find("marker-first"), std::string::npos) << model.last_prompt();
  EXPECT_EQ(model.last_prompt().find("marker-stale"), std::string::npos);

  // Moved back over the other copy: the library beside it again.
  fs::remove_all(first);
  fs::rename(moved, first);
  std::ofstream(first / "library" / "runtime" / "pi" / "system_base.txt") << "模板丙 marker-back\n{available_tools}\n";
  round();
  EXPECT_NE(model.last_prompt().find("marker-back"), std::string::npos) << model.last_prompt();
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
