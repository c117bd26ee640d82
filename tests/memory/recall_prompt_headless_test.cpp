// What the program keeps of the memory index between rounds and turns (its open
// connection, the hits of a search over unchanged memories) must never hold back a
// change: a memory added, edited or removed through the memory channel, or written by
// hand into the memory files and loaded, shows in the system prompt of the very next
// request to the model. Driven through `vantor --headless` against a loopback model.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "record_io/codec.h"
#include "workspace/loaders/memory.h"
#include "support/headless_child.h"
#include "support/sse_replay.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::memory::recall_prompt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same form serves the saved state the child starts from and the catalogue that is later
// written by hand.
Json memory_record(const std::string& id, const std::string& content, std::int64_t created_at) {
  return Json{{"id", id},           {"content", content},     {"type", "fact"},
              {"tags", Json::array()}, {"entities", Json::array()}, {"scope", "user"},
              {"createdAt", created_at}, {"status", "active"},       {"revision", 1}};
}

// A model whose first tool-bearing request is answered with one tool call only once the
// test let it go; every later request gets a plain answer. It keeps the system prompt
// of every request that offered tools.
class HeldModel {
 public:
  // The handler runs on the server's threads while the test runs on its own, so the prompts and
  // the release flag are touched under the mutex.
  HeldModel() {
    server_.server().Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      // Parsing without exceptions turns a malformed body into a value that is no object, which
      // then gets the plain answer.
      const Json body = Json::parse(request.body, nullptr, false);
      // Requests without tools are answered but not kept, so they cannot upset the prompt counts
      // the test relies on.
      const bool turn_request = body.is_object() && body.contains("tools");
      bool call_a_tool = false;
      if (turn_request) {
        std::unique_lock lock(mutex_);
        // Stored before the size is looked at, so a size of one marks the first request that
        // offered tools.
        prompts_.push_back(body["messages"][0].value("content", ""));
        call_a_tool = prompts_.size() == 1;
        arrived_.notify_all();
        // Waiting gives up the mutex, so the test can read the prompts while this request is held.
        // After 60 seconds the answer goes out anyway.
        if (call_a_tool) arrived_.wait_for(lock, 60s, [&] { return released_; });
      }
      if (call_a_tool) {
        // Asks to read the note the fixture created. The tool result makes the program send a
        // second request within the same turn, and that is the one the test is after.
        response.set_content(
            testing::sse_events(
                {Json{{"choices",
                       {{{"delta",
                          {{"role", "assistant"},
                           {"tool_calls",
                            {{{"index", 0}, {"id", "call-0"}, {"type", "function"},
                              {"function",
                               {{"name", "Read"}, {"arguments", Json{{"path", "notes/n0.md"}}.dump()}}}}}}}},
                         {"finish_reason", nullptr}}}}}
                     .dump(),
                 Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "tool_calls"}}}}}.dump(), "[DONE]"}),
            "text/event-stream");
        return;
      }
      response.set_content(
          testing::sse_events(
              {Json{{"choices", {{{"delta", {{"role", "assistant"}, {"content", "好的"}}}, {"finish_reason", nullptr}}}}}
                   .dump(),
               Json{{"choices", {{{"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump(), "[DONE]"}),
          "text/event-stream");
    });
    server_.start();
  }
  // Runs before the members are destroyed. A test that stops early may leave a request held, and
  // the handler must be let go before the server goes away.
  ~HeldModel() { release(); }

  std::string base_url() const { return server_.base_url(); }
  bool wait_for_prompts(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition variable serves both new prompts and the release, so each waiter checks its
    // own condition on waking.
    return arrived_.wait_for(lock, 60s, [&] { return prompts_.size() >= count; });
  }
  void release() {
    {
      // The flag is set under the mutex so that a handler about to wait cannot miss the change.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    arrived_.notify_all();
  }
  // Returns a copy, since the handler may add to the list as soon as the lock is gone.
  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool released_ = false;
  std::vector<std::string> prompts_;
  // Declared last and so destroyed first, while the mutex, the condition variable and the prompts
  // its handler uses still exist.
  testing::StubServer server_;
};

class MemoryRecallPromptHeadless : public ::testing::Test {
 protected:
  // Everything the child reads at its start is written here. The child is created in the test's
  // body and so finds the files in place.
  MemoryRecallPromptHeadless() {
    fs::create_directories(workspace() / "notes");
    std::ofstream(workspace() / "notes" / "n0.md") << "# A note\n";
    Json settings{{"api_endpoint", model_.base_url() + "/v1"}, {"api_key", "sk-test"},
                  {"model_name", "stub-model"},            {"ai_model_defaults_initialized_at", "1"},
                  {"workspace_dir", workspace().string()}};
    const fs::path folder = home_.config() / "Vantor";
    fs::create_directories(folder);
    std::ofstream(folder / "vantor-state.json")
        << Json{{"activeSpaceId", "default"},
                {"settings", settings},
                {"memories", Json::array({memory_record("memory-1", "coffee in the morning", 1'700'000'000'000)})}}
               .dump();
    // Derived from the same settings as the state file, so both name the same model server.
    std::ofstream(folder / "model-config.json")
        << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  }

  fs::path workspace() const { return home_.root() / "ws"; }

  Json invoke(testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    // Each request takes a fresh id. An answer without "ok" is reported as a failure and returned
    // as a null value.
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  void send(testing::HeadlessChild& child, const std::string& session_id, const std::string& message) {
    // The direct answer is not checked. The turn is followed through the child's events and the
    // prompts that reach the model.
    child.request(++id_, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", session_id}, {"message", message}}}});
  }

  // Reads events until the turn is done; false on an error or after the deadline.
  bool wait_for_done(testing::HeadlessChild& child) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      // A short wait per read lets the loop look at the deadline again even if the child stays
      // silent.
      auto event = child.read_message(200ms);
      if (!event) continue;
      // The names are searched in the whole event text, wherever they stand in it. The error is
      // looked for first, so an event with both counts as failed.
      const std::string text = event->dump();
      if (text.find("chat.error") != std::string::npos) return false;
      if (text.find("runtime:done") != std::string::npos) return true;
    }
    return false;
  }

  testing::TempHome home_;
  // Members are set up before the constructor's body runs, so the server is already listening when
  // its address is written into the settings.
  HeldModel model_;
  int id_ = 0;
};

// Looks for the memory's line after the recall heading, so the same words earlier in the prompt do
// not count. The "- [fact] " in front ties the match to the start of the content: a line for
// "espresso coffee after dinner" is not taken for one that begins with "coffee".
bool recalls(const std::string& prompt, const std::string& content) {
  const std::size_t section = prompt.find("Long-term memory recall:\n");
  return section != std::string::npos && prompt.find("- [fact] " + content, section) != std::string::npos;
}

TEST_F(MemoryRecallPromptHeadless, AChangedMemoryShowsInTheNextRequestOfTheTurnAndOfTheNextTurns) {
  testing::HeadlessChild child(home_);
  const std::string session_id = invoke(child, "chat:create-session", "recall").value("id", "");
  ASSERT_FALSE(session_id.empty());

  // Between the first and the second request of one turn: a memory added through the
  // channel.
  send(child, session_id, "coffee");
  // From here until the release the first request is unanswered, so the add below falls between
  // the two requests of the turn.
  ASSERT_TRUE(model_.wait_for_prompts(1));
  const Json added = invoke(child, "memory:add", {{"content", "espresso coffee after dinner"}, {"type", "fact"}});
  const std::string added_id = added.value("id", "");
  ASSERT_FALSE(added_id.empty()) << added;
  model_.release();
  ASSERT_TRUE(wait_for_done(child));
  auto prompts = model_.prompts();
  // One request led to the tool call and one carried its result. The first prompt was built before
  // the add and must not show the new memory; the second must.
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_TRUE(recalls(prompts[0], "coffee in the morning"));
  EXPECT_FALSE(recalls(prompts[0], "espresso coffee after dinner"));
  EXPECT_TRUE(recalls(prompts[1], "coffee in the morning"));
  EXPECT_TRUE(recalls(prompts[1], "espresso coffee after dinner"));

  // Between turns: each change, then one turn whose only request must show it.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::vector<std::string> shown;
    std::vector<std::string> gone;
  };
  // The steps build on one another: the edit of "memory-1" still has to show after the removal and
  // after the load by hand. Each content holds the word "coffee", which is also the message sent.
  // The first step changes nothing and shows that an unchanged memory is still recalled.
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, {"coffee in the morning", "espresso coffee after dinner"}, {}},
      {"edited through the channel",
       [&] { invoke(child, "memory:update", {{"id", "memory-1"}, {"content", "decaf coffee at night"}}); },
       {"decaf coffee at night", "espresso coffee after dinner"},
       {"coffee in the morning"}},
      {"removed through the channel", [&] { invoke(child, "memory:delete", {{"id", added_id}}); },
       {"decaf coffee at night"},
       {"espresso coffee after dinner"}},
      {"written by hand into the catalogue and loaded",
       [&] {
         // The catalog as the loaders read it (the file with its journal), written whole.
         const fs::path catalog = workspace() / "memory" / "catalog.json";
         Json memories = Json::array();
         // The present memories are read first because the catalogue is replaced as a whole.
         // Without them the edited memory would be missing from the new file.
         for (const auto& memory : workspace::loaders::load_memories_from_fs(catalog.parent_path())) {
           memories.push_back(Json::parse(record_io::to_value_text(memory)));
         }
         memories.push_back(memory_record("memory-by-hand", "cold brew coffee on weekends", 1'700'000'000'500));
         // The stream is a temporary that closes at the end of this statement, so the file is
         // complete before the next call has it loaded.
         std::ofstream(catalog) << Json{{"memories", memories}}.dump(2);
         // Switches to the space that is already active; the call serves to have the files loaded
         // again.
         invoke(child, "spaces:switch", {{"spaceId", "default"}});
       },
       {"decaf coffee at night", "cold brew coffee on weekends"},
       {"espresso coffee after dinner"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Counted after the change and before the message, so the difference is what this turn alone
    // sent.
    const std::size_t before = model_.prompts().size();
    send(child, session_id, "coffee");
    ASSERT_TRUE(wait_for_done(child));
    prompts = model_.prompts();
    // The tool call is given to the very first request alone, so a later turn ends with its first
    // answer and sends exactly one prompt.
    ASSERT_EQ(prompts.size(), before + 1);
    for (const std::string& content : step.shown) EXPECT_TRUE(recalls(prompts.back(), content)) << content;
    for (const std::string& content : step.gone) EXPECT_FALSE(recalls(prompts.back(), content)) << content;
  }
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::memory::recall_prompt
