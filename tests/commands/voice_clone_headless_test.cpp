// Voice clones through the real program against a loopback voice gateway: the queued
// clone asks the gateway exactly what the direct one does, and samples named by callers
// other than the user stay inside the workspace.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::voice_clone_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

// Written to disk as the sample and compared with the uploaded file part, so a test passes only if
// the bytes arrive unchanged. They are not a playable recording.
constexpr const char* kSampleBytes = "RIFF-sample-bytes-of-the-user";

// The voice gateway: every clone request's form fields (the file by its bytes).
class VoiceGateway {
 public:
  // The route is registered before the server starts, so no request can arrive ahead of its
  // handler. The leading wildcard in the pattern takes the /v1 prefix that v1() adds.
  VoiceGateway() {
    stub_.server().Post(R"(.*/audio/voices/clone)", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      // Flattens the multipart form to name and content, dropping file names and content types. If
      // a name came twice, the later part would replace the earlier one.
      std::map<std::string, std::string> fields;
      for (const auto& [name, part] : request.files) fields[name] = part.content;
      {
        // The handler runs on a server thread while the test reads from its own. The clone is
        // stored before the response is filled in, so once the program has its answer, clones()
        // already counts it.
        std::lock_guard lock(mutex_);
        clones_.push_back(std::move(fields));
      }
      response.set_content(R"({"voice_id":"voice-1","name":"sample","status":"ready"})", "application/json");
    });
    stub_.start();
  }
  std::string v1() const { return stub_.base_url() + "/v1"; }
  // Returns a copy made under the lock, so callers can index and compare it while the server goes
  // on recording.
  std::vector<std::map<std::string, std::string>> clones() {
    std::lock_guard lock(mutex_);
    return clones_;
  }

 private:
  testing::StubServer stub_;
  std::mutex mutex_;
  std::vector<std::map<std::string, std::string>> clones_;
};

// Plays an OpenAI-compatible model that answers its first turn with one tool call and
// then with text; the program's tool result is kept.
struct OneToolCallModel {
  testing::StubServer server;
  // Guards calls, tool_result and clone_uploads, which handlers change while the test reads them.
  // The tool and arguments are set before the server starts and are just read afterwards.
  std::mutex mutex;
  int calls = 0;
  // Holds the tool message's content as dumped JSON, so text keeps its quotes and escapes; look
  // for a substring instead of comparing the whole. Empty until a request carries a tool message.
  std::string tool_result;
  std::string tool;
  Json arguments;
  int clone_uploads = 0;  // clone requests that reached this host instead of the gateway

  OneToolCallModel(std::string tool_name, Json tool_arguments)
      : tool(std::move(tool_name)), arguments(std::move(tool_arguments)) {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      int call = 0;
      {
        // Counting the request and scanning its messages happen under one lock. A test that sees
        // requests() reach 2 therefore finds the tool result from that second request already
        // stored.
        std::lock_guard lock(mutex);
        call = calls++;
        // A chat request repeats the conversation so far, so the scan overwrites as it goes and
        // the last tool message wins. The first request has none yet and leaves the result empty.
        for (const Json& message : body.value("messages", Json::array())) {
          if (message.value("role", "") == "tool") tool_result = message.value("content", Json()).dump();
        }
      }
      // The plain text answer is the default, and call 0 replaces it with the tool call. Calls 1,
      // 2 and later get text and "stop", so the exchange cannot loop on tool calls.
      Json delta{{"role", "assistant"}, {"content", "好的。"}};
      std::string finish = "stop";
      if (call == 0) {
        // The arguments are dumped to a string because this protocol carries a function's
        // arguments as JSON text, not as a nested object.
        delta = Json{{"role", "assistant"},
                     {"tool_calls", Json::array({Json{{"index", 0},
                                                      {"id", "call-1"},
                                                      {"type", "function"},
                                                      {"function", {{"name", tool}, {"arguments", arguments.dump()}}}}})}};
        finish = "tool_calls";
      }
      // Wraps one delta as a server-sent event, where the blank line ends the event. The finish
      // reason is a Json so that it can be null as well as text.
      const auto chunk = [](Json d, Json f) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", f}}})}}
                   .dump() +
               "\n\n";
      };
      // The delta goes out with a null finish reason, then an empty delta carries the real one,
      // then the end marker follows: the order a streaming client expects.
      response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    // A clone sent to the chat model's host by mistake is counted here and answered with 404, so
    // it cannot pass for a success or go unnoticed.
    server.server().Post(R"(.*/audio/voices/clone)", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++clone_uploads;
      response.status = 404;
    });
    server.start();
  }
  std::string result() {
    std::lock_guard lock(mutex);
    return tool_result;
  }
  int requests() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// The tests treat this folder as the workspace; files placed beside it in the home folder count as
// outside.
fs::path workspace_folder(const testing::TempHome& home) { return home.home() / ".vantor"; }

// The voice keys are merged over the caller's settings, so on a clash the fixed values win;
// callers add other keys, such as the chat endpoint. Call it before building Program, so the files
// are there when the child reads them.
void seed_home(const testing::TempHome& home, const std::string& endpoint, Json settings = Json::object()) {
  settings.update(Json{{"ai_model_defaults_initialized_at", "1"},
                {"voice_endpoint", endpoint},
                {"voice_api_key", "sk-voice-test"},
                {"voice_tts_model", "tts-model"},
                {"voice_clone_model", "voice-clone-v1"}});
  fs::create_directories(workspace_folder(home));
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  // Both files are written from the same settings and so agree. Each stream is a temporary that
  // closes at the end of its statement, which flushes the file before the next step.
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// The program with its local listener started on a free loopback port.
struct Program {
  testing::HeadlessChild child;
  int port = free_loopback_port();
  // Incremented before use, so the first request is 1 and no two share an id. Code that talks to
  // child directly must take its id from here too.
  int id = 0;

  explicit Program(const testing::TempHome& home) : child(home) {}
  // Calls a channel as the user does. The 120 s limit is longer than the 90000 ms the queued clone
  // asks for, so the program's own time-out would be reported first.
  Json user(const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
  }
  void start_listener() {
    // The port is configured before the start, so that the listener comes up where outside() sends
    // its requests.
    EXPECT_TRUE(user("assistant:daemon-set-config", Json{{"port", port}}).contains("ok"));
    EXPECT_TRUE(user("assistant:daemon-start", Json::object()).contains("ok"));
  }
  // Calls a channel over HTTP as another local program would; start_listener() must have run. The
  // secret is fetched through the user's connection for each call, so that a refusal concerns the
  // channel or the path and not a missing header.
  RawAnswer outside(const std::string& channel, const Json& payload) {
    return send_raw(port, http_request("POST", "/api/ipc/invoke", port,
                                       ipc_secret_header(user("assistant:daemon-ipc-secret", Json::object())),
                                       Json{{"channel", channel}, {"payload", payload}}.dump()),
                    60s);
  }
};

TEST(VoiceCloneHeadless, AQueuedCloneSendsTheSameRequestAsADirectOne) {
  VoiceGateway gateway;
  testing::TempHome home;
  seed_home(home, gateway.v1());
  // Lies outside the workspace on purpose: the user's own call may name such a file.
  const fs::path sample = home.home() / "recordings" / "my-voice.wav";
  fs::create_directories(sample.parent_path());
  std::ofstream(sample) << kSampleBytes;

  Program program(home);
  const Json direct = program.user("voice:clone", Json{{"samplePath", sample.string()}, {"runtimeBypass", true}});
  ASSERT_TRUE(direct.contains("ok")) << direct;
  // Without the bypass the clone goes through the queue, and waiting for completion ensures its
  // upload has arrived before clones() is read. The calls run one after the other, so entry 0 is
  // the direct clone and entry 1 the queued one.
  const Json queued = program.user(
      "voice:clone", Json{{"samplePath", sample.string()}, {"waitForCompletion", true}, {"timeoutMs", 90000}});
  ASSERT_TRUE(queued.contains("ok")) << queued;

  const auto clones = gateway.clones();
  ASSERT_EQ(clones.size(), 2u);
  EXPECT_EQ(clones[0].at("file"), kSampleBytes);
  EXPECT_EQ(clones[0].at("model"), "voice-clone-v1");
  // The count is checked first because at() throws on a missing key; an absent field then fails as
  // an ordinary mismatch with "".
  EXPECT_EQ(clones[0].count("target_tts_model") ? clones[0].at("target_tts_model") : "", "tts-model");
  // Compares the whole maps, so a field that one path adds, drops or changes fails here, even one
  // not named above.
  EXPECT_EQ(clones[1], clones[0]);
  EXPECT_EQ(program.child.finish(30s), 0);
}

TEST(VoiceCloneHeadless, SamplesNamedByOutsideCallersStayInsideTheWorkspace) {
  VoiceGateway gateway;
  testing::TempHome home;
  seed_home(home, gateway.v1());
  const fs::path secret = home.home() / "private-recording.wav";
  std::ofstream(secret) << kSampleBytes;
  const fs::path samples = workspace_folder(home) / "samples";
  fs::create_directories(samples);
  std::ofstream(samples / "inside.wav") << "RIFF-inside";
  // The link's own path is inside the workspace but its target is not, so a check that compares
  // path text alone would let it through.
  fs::create_symlink(secret, samples / "linked.wav");

  Program program(home);
  program.start_listener();
  // Four spellings of the same private file: its plain path, the link by absolute and by relative
  // path, and a climb in which the two ".." steps go from samples to .vantor and then to the home
  // folder.
  const std::vector<std::string> outside_the_workspace = {
      secret.string(),
      (samples / "linked.wav").string(),
      "samples/linked.wav",
      (samples / ".." / ".." / "private-recording.wav").string(),
  };
  for (const std::string& path : outside_the_workspace) {
    // Each path is tried both direct and queued, eight clone calls in all, since a check on one
    // route would not cover the other.
    for (const Json& extra : {Json{{"runtimeBypass", true}}, Json{{"waitForCompletion", true}}}) {
      SCOPED_TRACE(path + " " + extra.dump());
      Json payload = extra;
      payload["samplePath"] = path;
      const RawAnswer answer = program.outside("voice:clone", payload);
      EXPECT_NE(answer.body.find("workspace"), std::string::npos) << answer.body;
    }
    // The generation panel's clone submission spends with nobody watching: it is not
    // open to the listener at all.
    const RawAnswer submitted = program.outside("generation:submit-voice-clone", Json{{"samplePath", path}});
    EXPECT_NE(submitted.body.find("not open to the local listener"), std::string::npos) << path << " " << submitted.body;
  }
  // Given time, a queued clone would have reached the gateway by the time a later call
  // is answered.
  program.user("generation:list-jobs", Json::object());
  EXPECT_TRUE(gateway.clones().empty());

  // A sample inside the workspace is cloned for them as before.
  const RawAnswer inside =
      program.outside("voice:clone", Json{{"samplePath", (samples / "inside.wav").string()}, {"runtimeBypass", true}});
  // "voice-1" is the id the stub gateway hands out, so finding it shows that the gateway's answer
  // came back to the caller.
  EXPECT_NE(inside.body.find("voice-1"), std::string::npos) << inside.body;
  ASSERT_EQ(gateway.clones().size(), 1u);
  EXPECT_EQ(gateway.clones()[0].at("file"), "RIFF-inside");
  EXPECT_EQ(program.child.finish(30s), 0);
}

// The model's own workflow action is held to the same rule: a sample outside the
// workspace is refused and never reaches the gateway.
TEST(VoiceCloneHeadless, TheAgentsCloneActionTakesNoSampleFromOutsideTheWorkspace) {
  VoiceGateway gateway;
  testing::TempHome home;
  const fs::path secret = home.home() / "private-recording.wav";
  // The model is built before the home is seeded because its address goes into the settings, and
  // the sample's path is needed earlier still, for the tool arguments.
  OneToolCallModel model("workflow", Json{{"action", "voice.clone"},
                                          {"payload", {{"samplePath", secret.string()}, {"waitForCompletion", true}}}});
  seed_home(home, gateway.v1(), Json{{"api_endpoint", model.server.base_url() + "/v1"}, {"model_name", "stub-model"}});
  // The file really exists, so the refusal cannot be put down to a missing sample.
  std::ofstream(secret) << kSampleBytes;

  Program program(home);
  // The chat turn continues after this request, so its outcome is read from the model stub below.
  // The hints list voice.clone as allowed, which leaves the sample's location as the thing under
  // test.
  program.child.request(++program.id, "ipc_send",
                        Json{{"channel", "chat:send-message"},
                             {"payload", {{"sessionId", "session-voice"},
                                          {"message", "clone my voice"},
                                          {"taskHints", {{"allowedOperateActions", Json::array({"voice.clone"})}}}}}});
  // Reading the child's messages in 300 ms slices keeps its output drained while the turn runs.
  // Two model requests mean that the tool call was made and its result sent back; the deadline
  // ends the wait if that never happens.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (model.requests() < 2 && std::chrono::steady_clock::now() < deadline) program.child.read_message(300ms);
  ASSERT_GE(model.requests(), 2) << "the model was not asked again after its tool call";
  EXPECT_NE(model.result().find("only voice samples inside the workspace can be cloned"), std::string::npos)
      << model.result();
  EXPECT_TRUE(gateway.clones().empty());
  {
    std::lock_guard lock(model.mutex);
    EXPECT_EQ(model.clone_uploads, 0);
  }
  EXPECT_EQ(program.child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::voice_clone_headless
