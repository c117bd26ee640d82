// A change made while a chat turn runs shows in the turn's next round: the session's
// tools are narrowed between the first and the second request of one turn, driven
// through `vantor --headless` against a loopback OpenAI-compatible model, and the second
// request's system prompt and tool list follow the change.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime::round_prompt_change {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Has to run before the child starts, so that the child finds the stub's endpoint in its settings.
// Both configuration files come from the same `settings` value and therefore agree. Each temporary
// stream closes at the end of its statement, which puts the contents on disk before the function
// returns.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace / "notes");
  std::ofstream(workspace / "notes" / "n0.md") << "# A note\n";
  Json settings{{"api_endpoint", endpoint}, {"api_key", "sk-test"}, {"model_name", "stub-model"},
                {"ai_model_defaults_initialized_at", "1"}};
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// A body without `tools` gives an empty list, and a tool without a name gives an empty entry, so
// either shows up as a mismatch in the comparison.
std::vector<std::string> tool_names(const Json& body) {
  std::vector<std::string> names;
  for (const Json& tool : body.value("tools", Json::array())) names.push_back(tool["function"].value("name", ""));
  return names;
}

// The tool lines of the system prompt: its lines that begin with "- " and name a kind.
std::vector<std::string> prompt_tool_names(const Json& body) {
  std::vector<std::string> names;
  const std::string prompt = body["messages"][0].value("content", "");
  for (std::size_t at = 0; at < prompt.size();) {
    std::size_t end = prompt.find('\n', at);
    if (end == std::string::npos) end = prompt.size();
    const std::string line = prompt.substr(at, end - at);
    if (line.starts_with("- ") && line.find(" | kind=") != std::string::npos) {
      // For "- Read | kind=x" the separator is found at 6, so four characters from position 2 are
      // taken: "Read".
      names.push_back(line.substr(2, line.find(" | kind=") - 2));
    }
    // Steps over the newline. On a last line without one, `end` is the prompt's size, so `at`
    // passes it and the loop ends.
    at = end + 1;
  }
  return names;
}

TEST(RoundPromptChangeHeadless, ToolsNarrowedDuringATurnAreWhatItsNextRoundOffersAndDescribes) {
  // The handler uses these locals by reference from the server's side. They are declared before
  // the server and so are destroyed after it.
  std::mutex mutex;
  std::condition_variable changed;
  bool change_made = false;
  std::vector<std::string> bodies;
  testing::StubServer model;
  model.server().Post(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    // With exceptions turned off, a malformed body becomes a discarded value, which the object
    // check below sends to the plain answer.
    const Json body = Json::parse(request.body, nullptr, false);
    // Requests without tools return before anything is recorded, so `bodies` holds just the rounds
    // of the chat turn and its index is the round number.
    if (!body.is_object() || !body.contains("tools")) {
      // The program's own one-shot asks (a title): a plain answer.
      response.set_content(testing::sse_events({Json{{"choices", {{{"delta", {{"content", "标题"}}},
                                                                    {"finish_reason", "stop"}}}}}
                                                    .dump(),
                                                "[DONE]"}),
                           "text/event-stream");
      return;
    }
    std::size_t round = 0;
    {
      std::unique_lock lock(mutex);
      bodies.push_back(request.body);
      round = bodies.size() - 1;
      changed.notify_all();
      // The first round is answered only after the test changed the session.
      if (round == 0) changed.wait_for(lock, 60s, [&] { return change_made; });
    }
    // Asking for a tool in round 0 is what makes the turn send a second request.
    if (round == 0) {
      response.set_content(
          testing::sse_events(
              {Json{{"choices",
                     {{{"delta",
                        {{"role", "assistant"},
                         {"tool_calls",
                          {{{"index", 0}, {"id", "call-0"}, {"type", "function"},
                            {"function", {{"name", "Read"}, {"arguments", Json{{"path", "notes/n0.md"}}.dump()}}}}}}}},
                       {"finish_reason", nullptr}}}}}
                   .dump(),
               Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"}),
          "text/event-stream");
      return;
    }
    response.set_content(
        testing::sse_events(
            {Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", "读完了"}}}, {"finish_reason", nullptr}}}}}
                 .dump(),
             Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump(), "[DONE]"}),
        "text/event-stream");
  });
  model.start();
  testing::TempHome home;
  seed_home(home, model.base_url() + "/v1");
  testing::HeadlessChild child(home);

  const Json created = child.request(1, "ipc_invoke", Json{{"channel", "chat:create-session"}, {"payload", "narrow"}});
  const std::string session_id = created["ok"].value("id", "");
  ASSERT_FALSE(session_id.empty()) << created;
  // This call has to come back while the turn is still running, because the first round is held
  // until the change further down.
  child.request(2, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", "读笔记"}}}});
  {
    std::unique_lock lock(mutex);
    // Once the first body has arrived, its prompt and tool list are fixed. Narrowing the session
    // earlier could change round 0 as well and leave nothing to compare.
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !bodies.empty(); }));
  }
  const Json narrowed = child.request(
      3, "ipc_invoke",
      Json{{"channel", "chat:update-session-metadata"},
           {"payload", {{"sessionId", session_id}, {"metadata", {{"allowedTools", {"resource"}}}}}}},
      60s);
  // A failed expectation does not leave the test here, so the flag is still set and the held
  // handler is let go.
  EXPECT_TRUE(narrowed.contains("ok")) << narrowed;
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that the change cannot fall between the handler's check of the flag
    // and its going to sleep, where the notification would be lost.
    change_made = true;
  }
  changed.notify_all();

  bool done = false;
  std::vector<Json> seen;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The short wait returns control regularly, so the deadline is checked even when no event
    // comes.
    auto event = child.read_message(200ms);
    if (!event) continue;
    seen.push_back(*event);
    const std::string text = event->dump();
    // Leaves `done` false, so the assertion after the loop fails at once and prints the events
    // seen so far.
    if (text.find("chat.error") != std::string::npos) break;
    done = text.find("runtime:done") != std::string::npos;
  }
  ASSERT_TRUE(done) << Json(seen).dump();

  std::vector<std::string> sent;
  {
    std::lock_guard lock(mutex);
    sent = bodies;
  }
  // One body from before the change and one from after it; a further round would mean that the
  // tool call was not followed by the final answer.
  ASSERT_EQ(sent.size(), 2u);
  const Json before = Json::parse(sent[0]);
  const Json after = Json::parse(sent[1]);
  using Names = std::vector<std::string>;
  // The comparison covers order as well as names, and it is made for prompt and tool list
  // separately, so one of them lagging behind the other is noticed.
  EXPECT_EQ(prompt_tool_names(before), Names({"Read", "List", "Search", "Write", "Operate", "shell", "tool_search"}));
  EXPECT_EQ(tool_names(before), Names({"Read", "List", "Search", "Write", "Operate", "shell", "tool_search"}));
  // Allowing `resource` leaves three of the seven names: "Write", "Operate", "shell" and
  // "tool_search" must be gone from both places.
  EXPECT_EQ(prompt_tool_names(after), Names({"Read", "List", "Search"}));
  EXPECT_EQ(tool_names(after), Names({"Read", "List", "Search"}));
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::interactive_runtime::round_prompt_change
