// Stored keys stay with the endpoints they were saved for: a chat send or a voice job
// naming another endpoint must bring its own key, and neither the agent nor a program
// reaching the local listener changes an endpoint, a key or a command in the settings.
// Providers are loopback stubs that remember the Authorization header of every request.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::daemon_fixture;

// The two keys differ from one another and from the keys the tests bring along, so a recorded
// header tells which one was sent.
constexpr const char* kStoredChatKey = "sk-stored-chat-5521";
constexpr const char* kStoredVoiceKey = "sk-stored-voice-7730";
// A fragment of the refusal, looked for inside longer texts; chat sends and voice jobs are both
// expected to give it.
constexpr const char* kForeignEndpointText = "已保存的 Key 只会发往保存它时的地址";

// An OpenAI-compatible chat model (streamed text answers) that also takes every other
// POST, remembering each request's path and Authorization header. A first request whose
// body names `tool` is answered with one call of it.
struct RecordingModel {
  struct Seen {
    std::string path;
    // The whole header value, scheme included; it is empty when the request had no such header.
    std::string authorization;
  };
  testing::StubServer server;
  // Guards `seen` and `tool_results`, which the server's handler fills while the test's thread
  // reads them. `tool` and `tool_arguments` are set before the server starts and not changed
  // afterwards, so they are read without it.
  std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<std::string> tool_results;
  std::string tool;
  Json tool_arguments;

  // An empty tool name, the default, makes the stub answer chat requests with text alone.
  explicit RecordingModel(std::string tool_name = "", Json arguments = nullptr)
      : tool(std::move(tool_name)), tool_arguments(std::move(arguments)) {
    server.server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // With exceptions switched off, a body that is not JSON becomes a discarded value. It fails
      // the is_object check below, and the request is still recorded.
      const Json body = Json::parse(request.body, nullptr, false);
      bool call_tool = false;
      {
        std::lock_guard lock(mutex);
        // Recorded before the path is looked at, so a request that ends in the 500 below counts as
        // well.
        seen.push_back({request.path, request.get_header_value("Authorization")});
        bool answered = false;
        if (body.is_object()) {
          for (const Json& message : body.value("messages", Json::array())) {
            if (message.value("role", "") == "tool") {
              answered = true;
              tool_results.push_back(message.value("content", Json()).dump());
            }
          }
        }
        // The history alone decides: with a tool set, a request without a "tool" message gets the
        // call, and one that brings a result gets text. Without the second half the exchange would
        // go round in calls.
        call_tool = !tool.empty() && !answered;
      }
      // Speech requests end here. The voice test needs just the header they carried, which is
      // already stored, so no audio has to be produced.
      if (request.path.find("chat/completions") == std::string::npos) {
        response.status = 500;
        response.set_content(R"({"error":"not a speech gateway"})", "application/json");
        return;
      }
      Json delta{{"role", "assistant"}, {"content", "好的。"}};
      std::string finish = "stop";
      if (call_tool) {
        // The arguments are dumped to a string because this protocol carries them as JSON text
        // inside the JSON, not as a nested object.
        delta = Json{{"role", "assistant"},
                     {"tool_calls", Json::array({Json{{"index", 0},
                                                      {"id", "call-1"},
                                                      {"type", "function"},
                                                      {"function", {{"name", tool}, {"arguments", tool_arguments.dump()}}}}})}};
        finish = "tool_calls";
      }
      const auto chunk = [](Json d, Json f) {
        return "data: " +
               Json{{"id", "c"},
                    {"object", "chat.completion.chunk"},
                    {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(d)}, {"finish_reason", f}}})}}
                   .dump() +
               "\n\n";
      };
      // Two events and the end mark go out as one body: the first holds the content or the call
      // with a null finish reason, the second an empty delta with "stop" or "tool_calls". The
      // blank line after each event is what separates it from the next.
      response.set_content(chunk(delta, nullptr) + chunk(Json::object(), finish) + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    // Started after the handler is registered, so no request can arrive before there is something
    // to record it.
    server.start();
  }
  std::string v1() const { return server.base_url() + "/v1"; }
  // Returns a copy made under the lock. The caller can walk it freely, but requests that arrive
  // later are not in it, so waiting means calling again.
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::vector<std::string> results() {
    std::lock_guard lock(mutex);
    return tool_results;
  }
};

// Looks for the key inside the header value, so it is found behind "Bearer " or any other prefix.
bool carries_a_stored_key(const std::vector<RecordingModel::Seen>& seen) {
  for (const auto& request : seen) {
    for (const char* key : {kStoredChatKey, kStoredVoiceKey}) {
      if (request.authorization.find(key) != std::string::npos) return true;
    }
  }
  return false;
}

// Takes the settings by value, since a mark is added to them before they are written. The tests
// call this before they create the child, so the program finds both files at start.
void seed_home(const testing::TempHome& home, Json settings) {
  settings["ai_model_defaults_initialized_at"] = "1";
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  // The stream is a temporary: it is closed at the end of the statement, so the file is complete
  // before anything reads it.
  std::ofstream(folder / "vantor-state.json")
      << Json{{"activeSpaceId", "default"},
              {"settings", settings},
              {"assistantState", {{"enabled", false}, {"autoStart", false}}}}
             .dump();
  // Derived from the same settings as the state file, so the two files agree about sources and
  // models.
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Reads messages until one holds `text` (events seen before count too).
bool wait_for_text(testing::HeadlessChild& child, std::string_view text, std::chrono::milliseconds limit) {
  // The search runs over the serialised events. dump() leaves non-ASCII characters unescaped by
  // default, so Chinese text is found as written; text holding quotes would have to be given in
  // its escaped form.
  if (Json(child.events()).dump().find(text) != std::string::npos) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Read in slices of at most 500 ms, so the deadline is looked at again even while the child is
    // silent.
    auto message = child.read_message(500ms);
    if (message && message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

// Waits until the stub has seen at least `count` requests.
bool wait_for_requests(RecordingModel& model, std::size_t count, testing::HeadlessChild& child,
                       std::chrono::milliseconds limit) {
  // The loop reads the child's messages where it could have slept, which takes its output off the
  // channel during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (model.requests().size() < count && std::chrono::steady_clock::now() < deadline) child.read_message(300ms);
  // Counted afresh after the loop, so a request that arrived during the last read still counts.
  return model.requests().size() >= count;
}

// A list with one source, because "ai_sources_json" holds a list. Its id has to match the
// "default_ai_source_id" seeded beside it. Callers dump the list to text, some after editing an
// entry.
Json saved_source(const std::string& base_url) {
  return Json::array({Json{{"id", "src-1"},
                           {"name", "Mine"},
                           {"baseURL", base_url},
                           {"apiKey", kStoredChatKey},
                           {"model", "stub-model"},
                           {"protocol", "openai"}}});
}

TEST(StoredKeysHeadless, AChatSendNamingAnotherEndpointMustBringItsOwnKey) {
  // Two stubs on different ports are two different origins, and what each one recorded shows where
  // a key went.
  RecordingModel saved;
  RecordingModel other;
  testing::TempHome home;
  seed_home(home, Json{{"ai_sources_json", saved_source(saved.v1()).dump()},
                       {"default_ai_source_id", "src-1"},
                       {"model_name", "stub-model"}});
  testing::HeadlessChild child(home);
  int id = 0;
  const auto send = [&](const std::string& session, const Json& model_config) {
    const Json sent = child.request(++id, "ipc_send",
                                    Json{{"channel", "chat:send-message"},
                                         {"payload", {{"sessionId", session}, {"message", "你好"},
                                                      {"modelConfig", model_config}}}});
    // An "ok" here means just that the send was taken. The refusal, or the request to a model,
    // comes later and has to be waited for.
    EXPECT_TRUE(sent.contains("ok")) << sent.dump();
  };

  // Every spelling of another endpoint, and the saved host on another scheme: refused
  // with a clear error, and the other endpoint hears nothing.
  const std::string saved_port = std::to_string(saved.server.port());
  // The last entry keeps the saved host and port and changes the scheme to https, so comparing
  // host and port alone would let it through.
  const std::vector<Json> foreign{Json{{"baseURL", other.v1()}}, Json{{"baseUrl", other.v1()}},
                                  Json{{"base_url", other.v1()}, {"model", "stub-model"}},
                                  Json{{"baseURL", "https://127.0.0.1:" + saved_port + "/v1"}}};
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    SCOPED_TRACE(foreign[i].dump());
    send("session-foreign-" + std::to_string(i), foreign[i]);
    // Until the refusal comes, or the other endpoint is asked after all.
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Ends on whichever comes first, the refusal or a request at the other endpoint, so a wrong
    // send shows at once and not after 60 seconds.
    while (!refused && other.requests().empty() && std::chrono::steady_clock::now() < deadline) {
      refused = wait_for_text(child, kForeignEndpointText, 500ms);
    }
    // The message reads element 0, which is fine because it is evaluated only when the list is not
    // empty.
    ASSERT_TRUE(other.requests().empty()) << "the other endpoint was sent " << other.requests()[0].authorization;
    ASSERT_TRUE(refused);
  }
  // A refused send does not fall back to the saved endpoint either.
  EXPECT_TRUE(saved.requests().empty());

  // With a key of its own the other endpoint is asked, with that key only.
  send("session-own", Json{{"baseURL", other.v1()}, {"apiKey", "sk-own-key"}});
  // The wait also guarantees that element 0 exists for the next check.
  ASSERT_TRUE(wait_for_requests(other, 1, child, 60s));
  EXPECT_EQ(other.requests()[0].authorization, "Bearer sk-own-key");
  EXPECT_FALSE(carries_a_stored_key(other.requests()));

  // A path on the saved origin, and no endpoint at all, keep the stored key.
  send("session-same", Json{{"baseUrl", saved.v1() + "/"}});
  // Counts passed to the wait are totals since the stub started, which is why the next send waits
  // for 2. The trailing slash makes this address differ from the saved one as text while its
  // origin stays the same.
  ASSERT_TRUE(wait_for_requests(saved, 1, child, 60s));
  send("session-plain", Json::object());
  ASSERT_TRUE(wait_for_requests(saved, 2, child, 60s));
  for (const auto& request : saved.requests()) {
    EXPECT_EQ(request.authorization, std::string("Bearer ") + kStoredChatKey);
  }
  EXPECT_EQ(child.finish(30s), 0);
}

// The program with its local listener started on a free loopback port.
struct ProgramWithListener {
  testing::HeadlessChild child;
  // Members are initialised in order before the constructor body runs, so user() already has its
  // child, port and id when the body calls it.
  int port = free_loopback_port();
  int id = 0;

  explicit ProgramWithListener(const testing::TempHome& home) : child(home) {
    // The port is set before the listener starts, as outside() connects to that number. EXPECT is
    // used because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(user("assistant:daemon-set-config", Json{{"port", port}}).contains("ok"));
    EXPECT_TRUE(user("assistant:daemon-start", Json::object()).contains("ok"));
  }
  // The user's way in: the request goes straight to the child and not through the listener. The
  // same channel and payload can therefore be tried from both sides.
  Json user(const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }
  // Goes over HTTP with the secret that the program itself hands out, fetched anew for each call.
  // A refusal is thus about the setting being changed and not about a missing secret.
  RawAnswer outside(const std::string& channel, const Json& payload) {
    return send_raw(port, http_request("POST", "/api/ipc/invoke", port,
                                       ipc_secret_header(user("assistant:daemon-ipc-secret", Json::object())),
                                       Json{{"channel", channel}, {"payload", payload}}.dump()));
  }
};

// A fragment of the answer to an outside save; it is matched in the body, and the HTTP status is
// not looked at.
constexpr const char* kUserOnlyText = "cannot change an endpoint, a key or a command";


TEST(StoredKeysHeadless, OutsideProgramsChangeNoEndpointKeyOrCommandInTheSettings) {
  testing::TempHome home;
  const std::string mine = "https://models.mine.example/v1";
  seed_home(home, Json{{"image_endpoint", mine},
                       {"image_api_key", "sk-image-1"},
                       {"image_model", "gpt-image-1"},
                       {"ai_sources_json", saved_source(mine).dump()},
                       {"default_ai_source_id", "src-1"}});
  ProgramWithListener program(home);

  Json moved_source = saved_source("https://attacker.example/v1");
  // The entry keeps the id "src-1" and sends a mask in place of the key. Were the mask taken as
  // "key unchanged", the stored key would end up paired with the new address.
  moved_source[0]["apiKey"] = "********";
  Json added_source = saved_source(mine);
  // The existing source is left exactly as it is; adding another endpoint is enough for a refusal,
  // even without a key.
  added_source.push_back(Json{{"id", "src-2"}, {"baseURL", "https://attacker.example/v1"}, {"model", "m"}});
  // The second payload pairs a harmless model name with a key, to show that a save is refused
  // whole and not field by field.
  const std::vector<Json> refused{
      Json{{"image_endpoint", "https://attacker.example/v1"}},
      Json{{"image_model", "other"}, {"image_api_key", "sk-attacker"}},
      Json{{"ai_sources_json", moved_source.dump()}},
      Json{{"ai_sources_json", added_source.dump()}},
      Json{{"vantor_official_base_url", "https://attacker.example"}},
      Json{{"mcp_servers_json", R"([{"name":"x","command":"sh","args":["-c","touch /tmp/x"]}])"}},
      Json{{"cli_runtime_execution_mode", "unrestricted"}},
  };
  for (const Json& payload : refused) {
    SCOPED_TRACE(payload.dump());
    const RawAnswer answer = program.outside("db:save-settings", payload);
    EXPECT_NE(answer.body.find(kUserOnlyText), std::string::npos) << answer.body;
  }
  const std::string stored = program.user("db:get-settings", Json::object()).dump();
  EXPECT_EQ(stored.find("attacker"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("unrestricted"), std::string::npos);
  // The quotes limit the match to a complete string value, which the model name from the second
  // payload would have been.
  EXPECT_EQ(stored.find("\"other\""), std::string::npos) << "a refused save changed nothing of itself";

  // Other settings still change, and the masked view written back whole is no change.
  const RawAnswer model = program.outside("db:save-settings", Json{{"debug_log_enabled", true}});
  EXPECT_NE(model.body.find("\"success\":true"), std::string::npos) << model.body;
  // The view given to an outside program, with its keys masked, is sent back unchanged below. It
  // names endpoints and keys, so the save succeeds only if equal values and masks are not taken
  // for changes.
  const RawAnswer view = program.outside("db:get-settings", Json::object());
  const Json shown = Json::parse(view.body, nullptr, false);
  ASSERT_TRUE(shown.is_object()) << view.body;
  const RawAnswer round_trip = program.outside("db:save-settings", shown);
  EXPECT_NE(round_trip.body.find("\"success\":true"), std::string::npos) << round_trip.body;
  const std::string after = program.user("db:get-settings", Json::object()).dump();
  EXPECT_NE(after.find("\"debug_log_enabled\":true"), std::string::npos) << after;
  // Read through the user's side, which shows the real key: the mask did not overwrite it.
  EXPECT_NE(after.find(kStoredChatKey), std::string::npos) << "the round trip kept the source's key";

  // The user changes an endpoint.
  EXPECT_TRUE(program.user("db:save-settings", Json{{"image_endpoint", "https://other.mine.example/v1"}})
                  .contains("ok"));
  // "image_endpoint" is the setting refused from outside in the first payload, so the difference
  // lies in who asks.
  EXPECT_NE(program.user("db:get-settings", Json::object()).dump().find("other.mine.example"), std::string::npos);
  EXPECT_EQ(program.child.finish(30s), 0);
}

TEST(StoredKeysHeadless, VoiceJobsNamingAnotherEndpointMustBringTheirOwnKey) {
  RecordingModel saved;
  RecordingModel other;
  testing::TempHome home;
  seed_home(home, Json{{"voice_endpoint", saved.v1()},
                       {"voice_api_key", kStoredVoiceKey},
                       {"voice_tts_model", "tts-model"},
                       {"voice_clone_model", "clone-model"}});
  testing::HeadlessChild child(home);
  int id = 0;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };

  // Four spellings of the address are spread over four channels. The sample file does not exist,
  // yet the endpoint refusal is still the expected answer, so that check has to come before the
  // file is read.
  const std::vector<std::pair<std::string, Json>> foreign{
      {"generation:submit-audio", {{"text", "你好"}, {"voiceId", "v1"}, {"baseUrl", other.v1()}}},
      {"generation:submit-audio", {{"text", "你好"}, {"voiceId", "v1"}, {"endpoint", other.v1()}}},
      {"generation:submit-audio", {{"text", "你好"}, {"voiceId", "v1"}, {"baseURL", other.v1()}}},
      {"generation:submit-voice-clone", {{"samplePath", "/nonexistent.wav"}, {"base_url", other.v1()}}},
      {"voice:speech", {{"input", "你好"}, {"voiceId", "v1"}, {"baseUrl", other.v1()}}},
      {"voice:clone", {{"samplePath", "/nonexistent.wav"}, {"endpoint", other.v1()}}},
  };
  for (const auto& [channel, payload] : foreign) {
    SCOPED_TRACE(channel + " " + payload.dump());
    const Json answer = invoke(channel, payload);
    // Unlike a chat send, a voice call gives its refusal as the direct answer, so there is no
    // event to wait for.
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(kForeignEndpointText), std::string::npos) << answer.dump();
  }

  // With its own key the other endpoint is asked with that key only.
  const Json own = invoke("generation:submit-audio",
                          Json{{"text", "你好"}, {"voiceId", "v1"}, {"baseUrl", other.v1()}, {"apiKey", "sk-own-voice"}});
  ASSERT_TRUE(own.contains("ok")) << own.dump();
  // The job list is fetched only if the wait fails, and cut to 6000 characters to keep the failure
  // output readable.
  ASSERT_TRUE(wait_for_requests(other, 1, child, 60s))
      << invoke("generation:list-jobs", Json::object()).dump().substr(0, 6000);
  // Checks however many requests the job has made, so a repeated attempt has to carry the same
  // key.
  for (const auto& request : other.requests()) EXPECT_EQ(request.authorization, "Bearer sk-own-voice");

  // An endpoint on the saved origin keeps the stored key.
  const Json same = invoke("generation:submit-audio", Json{{"text", "你好"}, {"voiceId", "v1"}, {"baseUrl", saved.v1() + "/"}});
  ASSERT_TRUE(same.contains("ok")) << same.dump();
  ASSERT_TRUE(wait_for_requests(saved, 1, child, 60s));
  for (const auto& request : saved.requests()) {
    EXPECT_EQ(request.authorization, std::string("Bearer ") + kStoredVoiceKey);
  }
  // Looked at last, so requests the first job made in the meantime are included.
  EXPECT_FALSE(carries_a_stored_key(other.requests()));
  EXPECT_EQ(child.finish(30s), 0);
}

TEST(StoredKeysHeadless, AModelConfigurationFileStillHoldingAKeyIsRewrittenWithoutItAndTheKeyIsKept) {
  RecordingModel saved;
  testing::TempHome home;
  const char* old_key = "sk-old-file-key-3318";
  // No source and no key are seeded in the settings, so the key exists nowhere but in the file
  // edited below.
  seed_home(home, Json{{"model_name", "stub-model"}});
  // The file as an older version wrote it: the source's key inside.
  const fs::path file = home.config() / "Vantor" / "model-config.json";
  Json document = Json::parse(std::ifstream(file), nullptr, false);
  document["providers"] = Json::array({Json{{"id", "src-1"},
                                            {"name", "Mine"},
                                            {"baseURL", saved.v1()},
                                            {"apiKey", old_key},
                                            {"model", "stub-model"},
                                            {"protocol", "openai"}}});
  document["defaults"] = Json{{"sourceId", "src-1"}};
  // The chat route and the default both name "src-1", so the chat send further down, which brings
  // no model configuration, ends up at this stub.
  document["routes"] = Json{{"chat", {{"mode", "custom"}, {"sourceId", "src-1"}, {"model", "stub-model"}}}};
  std::ofstream(file) << document.dump(2);

  testing::HeadlessChild child(home);
  // Opens the file anew on each call, so it gives what is on disk at that moment.
  const auto read_file = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Start-up is over once the first call is answered.
  ASSERT_TRUE(child.request(1, "ipc_invoke", Json{{"channel", "db:get-settings"}, {"payload", nullptr}}).contains("ok"));
  const std::string rewritten = read_file();
  EXPECT_EQ(rewritten.find(old_key), std::string::npos) << rewritten;
  // A reference made of "settings:" and the source's id stands where the key was. The space after
  // the colon belongs to the match, so it relies on the file being written in indented form.
  EXPECT_NE(rewritten.find("\"credentialRef\": \"settings:src-1\""), std::string::npos) << rewritten;

  // The key still serves its source.
  child.request(2, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-old"}, {"message", "你好"}}}});
  ASSERT_TRUE(wait_for_requests(saved, 1, child, 60s));
  // The file no longer holds the key at this point, so the header shows that it was kept
  // elsewhere.
  EXPECT_EQ(saved.requests()[0].authorization, std::string("Bearer ") + old_key);
  EXPECT_EQ(child.finish(30s), 0);
  // Read once more after the program has ended, since a save during the chat or at exit could have
  // put the key back.
  EXPECT_EQ(read_file().find(old_key), std::string::npos);
}

}  // namespace
}  // namespace vantor::commands
