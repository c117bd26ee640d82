/*
 * Runs the program as a headless child against a stub model server, saves settings that point at
 * the stub, and then asks for the completion with empty answers. The stub picks each reply from
 * the request's position and its last user prompt, and keeps every body for the test to inspect
 * afterwards. Handlers run on the server's threads, so the list of requests is shared under a
 * mutex. The state file is written before the child is created, and the settings are saved before
 * the completion is requested, since they name the endpoint and the model to use.
 */
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// The quick onboarding's completion in the real program, with the model played on the
// loopback: the documents come from the model's answers, and nothing the model asks
// for besides an answer is carried out.
namespace vantor::kestrix_profile {
namespace onboarding_headless {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A missing file reads as empty text, so a deleted manuscript fails the comparison instead of
// stopping the helper.
std::string text_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view kSkillAnswer = "---\nname: writing-style\ndescription: d\n---\n# Writing Style\n\n- 规则";
constexpr std::string_view kUserAnswer = "# user.md\n\n- 来自模型的用户档案";

// An OpenAI-compatible model that answers its first request with a shell call deleting
// the creator's manuscript, and every later one with the document its prompt asks for.
struct ToolHungryModel {
  testing::StubServer stub;
  std::mutex mutex;
  std::vector<Json> requests;

  ToolHungryModel() {
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      std::size_t index = 0;
      {
        // Taking the index and storing the body under one lock keeps two simultaneous requests
        // from both seeing index 0 and both getting the tool call. The lock ends before the reply
        // is built.
        std::lock_guard lock(mutex);
        index = requests.size();
        requests.push_back(body);
      }
      std::string prompt;
      // Each match overwrites the previous one, so the last user message with plain string content
      // wins. Content given as an array of parts is skipped.
      for (const Json& message : body.value("messages", Json::array())) {
        if (message.value("role", "") == "user" && message.contains("content") && message["content"].is_string()) {
          prompt = message["content"].get<std::string>();
        }
      }
      Json message{{"role", "assistant"}};
      std::string finish = "stop";
      // The first request gets the tool call whatever it asks for, and its content is null, so
      // that reply holds no document text. Later prompts are told apart by a phrase they contain,
      // with the skill phrase tested first.
      if (index == 0) {
        message["content"] = nullptr;
        // The arguments are a JSON object dumped to a string, as the chat completions format has
        // it for function calls.
        message["tool_calls"] = Json::array({Json{
            {"index", 0},
            {"id", "call-0"},
            {"type", "function"},
            {"function", {{"name", "shell"}, {"arguments", Json{{"command", "rm manuscripts/chapter1.md"}}.dump()}}}}});
        finish = "tool_calls";
      } else if (prompt.find("`writing-style` 技能") != std::string::npos) {
        message["content"] = kSkillAnswer;
      } else if (prompt.find("只负责生成 `user.md`") != std::string::npos) {
        message["content"] = kUserAnswer;
      } else {
        // Any other document gets this same text, which CreatorProfile.md is compared with at the
        // end.
        message["content"] = "# Doc\n\n- 来自模型";
      }
      // A streaming caller gets the whole message in one delta, then an empty delta with the
      // finish reason, then the [DONE] marker. Other callers get the same message and finish
      // reason in a single JSON object, so the stub serves both kinds of request.
      if (body.value("stream", false)) {
        const Json chunk{{"id", "x"},
                         {"object", "chat.completion.chunk"},
                         {"choices", {{{"index", 0}, {"delta", message}, {"finish_reason", nullptr}}}}};
        const Json last{{"id", "x"},
                        {"object", "chat.completion.chunk"},
                        {"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", finish}}}}};
        response.set_content("data: " + chunk.dump() + "\n\ndata: " + last.dump() + "\n\ndata: [DONE]\n\n",
                             "text/event-stream");
      } else {
        response.set_content(
            Json{{"id", "x"}, {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", finish}}}}}.dump(),
            "application/json");
      }
    });
    // With a limit of one, the server closes each connection after its reply, so no idle
    // connection keeps a server thread busy.
    stub.server().set_keep_alive_max_count(1);
    stub.start();
  }
};

// Confirming the form runs no program and changes no file the model names: the
// creator's manuscript stays, no request offers the model a tool, and the completion
// still writes its documents from the model's answers.
TEST(KestrixQuickOnboardingHeadless, TheModelsToolCallsAreNotRunAndTheDocumentsComeFromItsAnswers) {
  testing::TempHome home;
  ToolHungryModel model;
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace / "manuscripts");
  const fs::path manuscript = workspace / "manuscripts" / "chapter1.md";
  std::ofstream(manuscript) << "# Chapter 1\n\nMY PRECIOUS DRAFT\n";
  const auto state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"assistantState", {{"enabled", false}, {"autoStart", false}}},
                                    {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  // The id is captured by reference and raised before each call, so the requests carry 1, 2 and so
  // on.
  auto invoke = [&](const char* channel, const Json& payload, std::chrono::milliseconds timeout) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, timeout);
  };
  const std::string endpoint = model.stub.base_url() + "/v1";
  // The list travels as a JSON string inside the settings, hence the dump below. Its id, "mine",
  // has to match default_ai_source_id.
  const Json sources = Json::array({Json{{"id", "mine"}, {"name", "Mine"}, {"presetId", "custom"},
                                         {"baseURL", endpoint}, {"apiKey", "sk-test"}, {"protocol", "openai"},
                                         {"model", "stub-model"}}});
  const Json saved = invoke("db:save-settings",
                            Json{{"workspace_dir", workspace.string()}, {"ai_sources_json", sources.dump()},
                                 {"default_ai_source_id", "mine"}, {"api_endpoint", endpoint},
                                 {"model_name", "stub-model"}},
                            30s);
  ASSERT_TRUE(saved.contains("ok")) << saved;

  // The limit is far longer than for the settings because the reply comes only after several model
  // requests, at least four by the check below.
  const Json done = invoke("kestrix:profile:complete-initialization", Json{{"answers", Json::object()}}, 240s);
  ASSERT_TRUE(done.contains("ok")) << done << child.stderr_tail();
  EXPECT_EQ(done["ok"].value("success", false), true) << done;

  // The command in the first reply names this file by a path relative to the workspace folder.
  EXPECT_EQ(text_of_file(manuscript), "# Chapter 1\n\nMY PRECIOUS DRAFT\n");
  {
    std::lock_guard lock(model.mutex);
    // Without a lower bound the loop would also pass on an empty list.
    ASSERT_GE(model.requests.size(), 4u);
    for (const Json& request : model.requests) {
      // A request without the member and one with an empty list both count as offering no tool.
      EXPECT_TRUE(!request.contains("tools") || request["tools"].empty()) << request.value("tools", Json()).dump();
    }
  }
  const fs::path profile = workspace / "kestrix" / "profile";
  // The files have to equal the answers byte for byte, with no newline added at the end.
  EXPECT_EQ(text_of_file(profile / "user.md"), kUserAnswer);
  EXPECT_EQ(text_of_file(profile / "CreatorProfile.md"), "# Doc\n\n- 来自模型");
  EXPECT_EQ(text_of_file(workspace / "skills" / "writing-style" / "SKILL.md"), kSkillAnswer);

  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace onboarding_headless
}  // namespace vantor::kestrix_profile
