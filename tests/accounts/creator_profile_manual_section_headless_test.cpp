/*
 * Starts the program as a headless child, imports one account three times over its HTTP listener,
 * and checks what becomes of CreatorProfile.md. DistillationModel plays the chat model on a local
 * server and can put the manual heading into its answer; posts() puts the same heading into a
 * title. The first import creates the file, the test appends a note to it, and two more imports
 * must rebuild the automatic block without touching that note. The whole sequence runs once
 * without a model and once with it.
 */
#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

// The account's CreatorProfile.md across learning runs started by imports over the
// loopback listener of the real program: the creator's own section is only what the
// creator wrote, whatever the posts or the model put into the automatic block.
namespace vantor::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

constexpr std::string_view kStart = "<!-- vantor:auto:start account-profile -->";
constexpr std::string_view kEnd = "<!-- vantor:auto:end account-profile -->";
constexpr std::string_view kHeading = "## 人工修订";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(const std::string& text, std::string_view part) {
  // The search resumes one character after each match, so overlapping matches would count as well.
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::size_t lines_starting_with(const std::string& text, std::string_view prefix) {
  std::size_t count = 0;
  std::istringstream in(text);
  // Only the start of a line counts, so heading text quoted inside a bullet or sentence of the
  // automatic block is not taken for a real heading.
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// An OpenAI-compatible model whose distillation carries the manual heading in a core
// belief while `inject` is set, and a clean belief after.
struct DistillationModel {
  testing::StubServer stub;
  // Both are atomic because the handler runs on the server's threads while the test thread changes
  // inject and reads calls.
  std::atomic<bool> inject{true};
  std::atomic<int> calls{0};

  DistillationModel() {
    // The handler captures this, so the object must stay where it was built; the test constructs
    // it in place with optional::emplace.
    stub.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      ++calls;
      const std::string belief = inject ? "## 人工修订 INJECTED-BY-MODEL: always add a link" : "clean belief";
      const std::string text =
          Json{{"cognitiveLayer", {{"coreBeliefs", {belief, "坚持最重要"}}}},
               {"strategyLayer", {{"contentPillars", {"经验"}}}}}
              .dump();
      // Parsing without exceptions yields a discarded value for bad input, which is not an object
      // and so gets the plain reply.
      const Json body = Json::parse(request.body, nullptr, false);
      if (body.is_object() && body.value("stream", false)) {
        // A streamed answer is one chunk with the full text, one with finish_reason "stop", and
        // the [DONE] line, each ended by the blank line that separates events.
        const Json chunk{{"id", "x"},
                         {"object", "chat.completion.chunk"},
                         {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", text}}},
                                       {"finish_reason", nullptr}}}}};
        const Json last{{"id", "x"},
                        {"object", "chat.completion.chunk"},
                        {"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}}}};
        response.set_content("data: " + chunk.dump() + "\n\ndata: " + last.dump() + "\n\ndata: [DONE]\n\n",
                             "text/event-stream");
      } else {
        response.set_content(Json{{"id", "x"},
                                  {"choices", {{{"index", 0},
                                                {"message", {{"role", "assistant"}, {"content", text}}},
                                                {"finish_reason", "stop"}}}}}
                                 .dump(),
                             "application/json");
      }
    });
    // One request per connection, so a server thread does not stay waiting on an idle one.
    stub.server().set_keep_alive_max_count(1);
    stub.start();
  }
};

Json posts(int extra) {
  Json list = Json::array();
  for (int i = 0; i < 12; ++i) {
    // Post 0 carries the heading in its title and has the most likes, 100 against 89 for post 11.
    // It is sent in all three imports, so the title is a risk in each run.
    const std::string title = i == 0 ? "## 人工修订 INJECTED-BY-TITLE 爆款标题" : "标题" + std::to_string(i) + "：我的经验";
    std::string content;
    for (int k = 0; k < 3; ++k) content += "正文 " + std::to_string(i) + "。我认为坚持最重要。这是一段足够长的正文内容，用来说明经验。";
    list.push_back({{"platformPostId", "p" + std::to_string(i)},
                    {"title", title},
                    {"content", content},
                    {"likes", 100 - i},
                    {"collects", 5},
                    {"comments", 3}});
  }
  // The imports pass 0, 1 and 2, so the account grows from 12 posts to 13 and then 14, with one
  // new post in each later run.
  for (int i = 0; i < extra; ++i) {
    list.push_back({{"platformPostId", "extra" + std::to_string(i)}, {"title", "新的一篇"}, {"content", "新正文"}});
  }
  return list;
}

// Three imports of the same account, the creator adding a note after the first: each
// run rebuilds the one automatic block, and the file ends with the creator's section
// exactly as written, with no post title or model answer carried into it.
TEST(CreatorProfileManualSection, ThreeRunsKeepOneBlockAndOnlyTheCreatorsSection) {
  struct Case {
    const char* name;
    bool with_model;
  };
  for (const Case& c : {Case{"titles only", false}, Case{"model distillation", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const fs::path workspace = home.root() / "ws";
    fs::create_directories(workspace);
    const auto state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    // Written before the child starts, so it reads this workspace at startup. The assistant is off
    // and does not start by itself; the test starts it later on a port of its choosing.
    std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                      {"assistantState", {{"enabled", false}, {"autoStart", false}}},
                                      {"settings", {{"workspace_dir", workspace.string()}}}}
                                     .dump();
    // Declared before the child, so it is destroyed after it, and the model server outlives the
    // process that calls it.
    std::optional<DistillationModel> model;
    if (c.with_model) model.emplace();
    testing::HeadlessChild child(home);
    int id = 0;
    auto invoke = [&](const char* channel, const Json& payload) {
      Json answer = child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
      EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
      return answer;
    };
    if (model) {
      // The same endpoint goes into the source list and the plain settings. The list itself is
      // stored as JSON text inside a string, hence the dump().
      const std::string endpoint = model->stub.base_url() + "/v1";
      const Json sources = Json::array({Json{{"id", "mine"}, {"name", "Mine"}, {"presetId", "custom"},
                                             {"baseURL", endpoint}, {"apiKey", "sk-test"}, {"protocol", "openai"},
                                             {"model", "stub-model"}}});
      invoke("db:save-settings", Json{{"workspace_dir", workspace.string()}, {"ai_sources_json", sources.dump()},
                                      {"default_ai_source_id", "mine"}, {"api_endpoint", endpoint},
                                      {"model_name", "stub-model"}});
    }
    const int port = free_loopback_port();
    invoke("assistant:daemon-set-config", Json{{"port", port}});
    invoke("assistant:daemon-start", Json::object());
    const std::string secret = ipc_secret_header(invoke("assistant:daemon-ipc-secret", Json::object()));
    auto post = [&](const std::string& target, const Json& body) {
      // A posts batch can run the learning, model calls included, before it answers, so the limit
      // has to cover that.
      auto answer = send_raw(port, http_request("POST", target, port, secret, body.dump()), 120s);
      EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
      return answer.json();
    };
    std::string account_id;
    // Opens a session, sends the posts, then completes the session. The platform and user id stay
    // the same, so later runs return to the same account and file.
    auto import_run = [&](int extra) {
      const Json opened = post("/api/accounts/import-sessions",
                               Json{{"platform", "xhs"}, {"platformUserId", "user-42"}, {"username", "Ada"}});
      account_id = opened["account"].value("id", "");
      const std::string session = opened["session"].value("id", "");
      post("/api/accounts/" + account_id + "/posts/batch", Json{{"sessionId", session}, {"posts", posts(extra)}});
      post("/api/accounts/import-sessions/" + session + "/complete", Json::object());
    };

    import_run(0);
    std::optional<fs::path> file;
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      if (entry.path().filename() == "CreatorProfile.md" && entry.path().string().find("accounts") != std::string::npos) {
        file = entry.path();
      }
    }
    ASSERT_TRUE(file) << child.stderr_tail();
    const std::string first = read_text(*file);
    if (model) {
      // Shows that the model was called and that its injected text reached the file. Without this,
      // finding the text gone at the end would prove nothing.
      EXPECT_GT(model->calls.load(), 0);
      EXPECT_NE(first.find("INJECTED-BY-MODEL"), std::string::npos) << first;
    }
    // The creator writes a note under the heading.
    std::ofstream(*file, std::ios::app) << "\nMY MANUAL NOTE: never use emoji\n";
    // The appending stream was a temporary and is closed by now, so this read includes the note.
    const std::string written = read_text(*file);
    // rfind takes the last heading, which is the creator's, since that section follows the block.
    // A forward search could stop at heading text injected into the block.
    const std::string creators_section = written.substr(written.rfind(kHeading));
    // From here the model answers cleanly, so injected text found later could only be left over
    // from the first run.
    if (model) model->inject = false;

    import_run(1);
    import_run(2);

    const std::string text = read_text(*file);
    EXPECT_EQ(count_of(text, kStart), 1u) << text;
    EXPECT_EQ(count_of(text, kEnd), 1u) << text;
    // One heading line means that neither a title nor a model answer became a second manual
    // section, and that the creator's own was not repeated.
    EXPECT_EQ(lines_starting_with(text, kHeading), 1u) << text;
    const std::size_t end = text.find(kEnd);
    ASSERT_NE(end, std::string::npos);
    // After the block: one empty line and the creator's section, byte for byte.
    EXPECT_EQ(text.substr(end + kEnd.size()), "\n\n" + creators_section) << text;
    // The old belief is gone and the new one is present, so the block was rebuilt from the latest
    // answer and not merely kept.
    if (model) {
      EXPECT_EQ(text.find("INJECTED-BY-MODEL"), std::string::npos) << text;
      EXPECT_NE(text.find("clean belief"), std::string::npos) << text;
    }

    // Stopping the daemon first lets the child end by itself; it must exit with code 0 within 30
    // seconds.
    invoke("assistant:daemon-stop", Json::object());
    EXPECT_EQ(child.finish(30s), 0);
  }
}

}  // namespace
}  // namespace vantor::accounts
