// Media providers that repeat the key they were sent in their refusal, as some gateways
// do: driven through `vantor --headless` with the providers and the chat model played on
// 127.0.0.1, the key must reach neither the answers, the job store, the log files nor the
// tool result the chat model is given.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace echoed_key_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every key below holds this word, so one search finds any of them.
constexpr std::string_view kMarker = "ECHOED";
// The stub's refusal with the key swapped for the placeholder. Finding it shows two things at
// once: the provider's wording came through, and the key in it was replaced. Nothing in it needs
// JSON escaping, so it can be searched for in dumped JSON as it stands.
constexpr std::string_view kMasked = "Incorrect API key provided: <REDACTED>";

// Answers every provider route with 401 and a message that quotes the bearer key.
void serve_echoing_refusals(testing::StubServer& provider) {
  // Captures nothing, so the server can keep using the handler after this function has returned.
  const auto echo = [](const httplib::Request& request, httplib::Response& response) {
    std::string key = request.get_header_value("Authorization");
    // "Bearer " is seven characters, so "Bearer sk-image-ECHOED-1111" is quoted back as
    // "sk-image-ECHOED-1111". A header without that prefix is quoted whole.
    if (key.starts_with("Bearer ")) key.erase(0, 7);
    response.status = 401;
    response.set_content(Json{{"error", {{"message", "Incorrect API key provided: " + key}}}}.dump(),
                         "application/json");
  };
  // The paths start with /v1 because both tests pass base_url() + "/v1" as the endpoint. A media
  // route missing here would not answer with the refusal text, and the searches for kMasked would
  // fail.
  for (const char* route : {"/v1/images/generations", "/v1/audio/speech", "/v1/audio/voices/clone",
                            "/v1/videos/generations/async"}) {
    provider.server().Post(route, echo);
  }
}

// All three media share one endpoint but have a key each. The part after the marker tells in a
// failure dump which key got through.
Json media_settings(const std::string& endpoint, const fs::path& workspace) {
  return Json{{"workspace_dir", workspace.string()},
              {"image_endpoint", endpoint},
              {"image_model", "gpt-image-1"},
              {"image_api_key", "sk-image-ECHOED-1111"},
              {"video_endpoint", endpoint},
              {"video_model", "video-model"},
              {"video_api_key", "sk-video-ECHOED-2222"},
              {"voice_endpoint", endpoint},
              {"voice_api_key", "sk-voice-ECHOED-3333"},
              {"voice_tts_model", "tts-model"},
              {"voice_clone_model", "voice-clone-v1"}};
}

// Stores the same settings twice, as they are in the state file and converted in the model
// configuration. Both tests call it before they start the child. Each stream is a temporary, so
// its file is written and closed by the end of its statement.
void write_home(const testing::TempHome& home, const Json& settings) {
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Half a second of 24 kHz mono 16-bit silence as a WAV file.
void write_voice_sample(const fs::path& path) {
  // 12000 samples at 24000 a second last half a second, and at 2 bytes each they take 24000 bytes.
  const std::uint32_t samples = 12000;
  const std::uint32_t data_bytes = samples * 2;
  // WAV numbers are little-endian whatever the host: 24000 is 0x5DC0 and is written as C0 5D 00
  // 00.
  auto put32 = [](std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  auto put16 = [](std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
  };
  std::string wav = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of
  // the data chunk's header, then the samples. Here that is 36 + 24000 = 24036.
  put32(wav, 36 + data_bytes);
  wav += "WAVEfmt ";
  put32(wav, 16);
  // Format 1 is plain PCM; the next field is the channel count.
  put16(wav, 1);
  put16(wav, 1);
  put32(wav, 24000);
  // Bytes per second: 24000 samples of one channel at 2 bytes. The two fields after it, bytes per
  // frame and bits per sample, must agree with this.
  put32(wav, 48000);
  put16(wav, 2);
  put16(wav, 16);
  wav += "data";
  put32(wav, data_bytes);
  wav.append(data_bytes, '\0');
  std::ofstream(path, std::ios::binary) << wav;
}

// The files under `folder` (recursively) that hold `text`, with their number of hits.
std::vector<std::string> files_holding(const fs::path& folder, std::string_view text) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and the
  // paths found so far are returned.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A path is listed once, however often the text occurs in the file.
    if (content.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// Asks for each medium directly, then sends a video through the job queue, and searches the
// answers, the job list, the logs and stderr. The searches for kMasked matter as much as those for
// the marker: without them a call that never reached the provider would pass.
TEST(EchoedKeyHeadless, AnEchoedKeyStaysOutOfAnswersJobsAndLogs) {
  testing::StubServer provider;
  serve_echoing_refusals(provider);
  provider.start();

  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace);
  // The clone call takes the path of a sample, so there has to be a real audio file for it.
  const fs::path sample = workspace / "voice.wav";
  write_voice_sample(sample);
  write_home(home, media_settings(provider.base_url() + "/v1", workspace));
  testing::HeadlessChild child(home);

  struct Call {
    std::string channel;
    Json payload;
  };
  // Speech is asked for twice, with runtimeBypass and with waitForCompletion, so that the refusal
  // is checked under both options. The 60000 ms in the payload is well inside the 180 s that the
  // test waits for an answer.
  const std::vector<Call> calls = {
      {"image-gen:generate", Json{{"prompt", "a fox"}}},
      {"voice:speech", Json{{"text", "hello"}, {"voiceId", "male-qn-qingse"}, {"runtimeBypass", true}}},
      {"voice:speech",
       Json{{"text", "hello"}, {"voiceId", "male-qn-qingse"}, {"waitForCompletion", true}, {"timeoutMs", 60000}}},
      {"voice:clone", Json{{"samplePath", sample.string()}, {"runtimeBypass", true}}},
      {"video-gen:generate", Json{{"prompt", "a fox runs"}}},
  };
  // Counts on past the loop, so that no two requests share an id: 1 to 5 here, then 6, 7 and 8 for
  // the job calls.
  int id = 0;
  for (const Call& call : calls) {
    const Json answer =
        child.request(++id, "ipc_invoke", Json{{"channel", call.channel}, {"payload", call.payload}}, 180s);
    // The whole answer is searched as text, so the key is found in whatever field it sits.
    const std::string text = answer.dump();
    SCOPED_TRACE(call.channel + " " + call.payload.dump());
    // The refusal still reaches the user, in the provider's words but for the key.
    EXPECT_NE(text.find(kMasked), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find(kMarker), std::string::npos) << text.substr(0, 2000);
  }

  // A queued video job stores its failure as the job's error.
  const Json submitted = child.request(
      ++id, "ipc_invoke", Json{{"channel", "generation:submit-video"}, {"payload", {{"prompt", "a fox runs"}}}}, 60s);
  // Must stop the test: indexing a const Json with a key it lacks is undefined.
  ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
  const Json& job = submitted["ok"];
  // The id is taken from the top of the answer or from a nested job object. An empty one is
  // refused below, before it is used to wait for the job.
  const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
  ASSERT_FALSE(job_id.empty()) << submitted.dump();
  const Json awaited = child.request(
      ++id, "ipc_invoke",
      Json{{"channel", "generation:await-job"}, {"payload", {{"jobId", job_id}, {"timeoutMs", 60000}}}}, 120s);
  EXPECT_NE(awaited.dump().find(kMasked), std::string::npos) << awaited.dump().substr(0, 2000);

  // Asked after the wait, when the job has already reported its failure, so the list should show
  // the stored error.
  const Json jobs =
      child.request(++id, "ipc_invoke", Json{{"channel", "generation:list-jobs"}, {"payload", nullptr}}, 60s);
  ASSERT_TRUE(jobs.contains("ok")) << jobs.dump().substr(0, 2000);
  EXPECT_NE(jobs.dump().find(kMasked), std::string::npos) << jobs.dump().substr(0, 3000);
  EXPECT_EQ(jobs.dump().find(kMarker), std::string::npos) << jobs.dump().substr(0, 3000);
  const std::string diagnostics = child.stderr_tail();
  EXPECT_EQ(child.finish(30s), 0);

  // Read after the child has finished, so that lines written during shutdown are searched too.
  // Comparing with an empty list makes a failure print the paths.
  EXPECT_EQ(files_holding(home.config() / "Vantor" / "logs", kMarker), std::vector<std::string>{});
  EXPECT_EQ(diagnostics.find(kMarker), std::string::npos) << diagnostics;
}

// A chat model that asks once for an image, then answers in plain text; it keeps the
// request that carried the tool's result. The same server plays the refusing media
// providers, wherever the image route of the model configuration leads.
struct ImageAskingModel {
  testing::StubServer server;
  // Guards tool_result_body, which the server's thread writes and the test reads.
  std::mutex mutex;
  std::string tool_result_body;

  // The handler holds `this`, so the object must stay where it was built. The server starts last,
  // when every route is in place.
  ImageAskingModel() {
    server.server().Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = parse_json(request.body).value_or(Json::object());
      bool answered = false;
      // The turn is told from the request itself, not from a counter, so an extra or repeated
      // request cannot move the script on.
      for (const Json& message : body.value("messages", Json::array())) answered |= message.value("role", "") == "tool";
      if (answered) {
        std::lock_guard lock(mutex);
        tool_result_body = request.body;
      }
      // Dumped to a string below, since the chat completions format carries a function's arguments
      // as JSON text.
      const Json arguments{{"resource", "image"},
                           {"operation", "generate"},
                           {"input", {{"prompt", "a fox"}, {"aspectRatio", "1:1"}, {"quality", "low"}, {"resolution", "1K"}}}};
      Json call{{"index", 0},
                {"id", "call-1"},
                {"type", "function"},
                {"function", {{"name", "Operate"}, {"arguments", arguments.dump()}}}};
      Json message = answered ? Json{{"role", "assistant"}, {"content", "图片没有生成。"}}
                              : Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}};
      const std::string finish = answered ? "stop" : "tool_calls";
      // Requests that do not stream get a fixed short text and no tool call, so only a streamed
      // turn can ask for the image.
      if (!body.value("stream", false)) {
        message.erase("tool_calls");
        message["content"] = "t";
        response.set_content(
            Json{{"choices", Json::array({Json{{"message", message}, {"finish_reason", "stop"}}})}}.dump(),
            "application/json");
        return;
      }
      // The whole message goes out as one delta. A second chunk with an empty delta then carries
      // the finish reason, and [DONE] closes the stream.
      Json chunk{{"id", "c"}, {"object", "chat.completion.chunk"},
                 {"choices", Json::array({Json{{"index", 0}, {"delta", message}, {"finish_reason", nullptr}}})}};
      Json last = chunk;
      last["choices"][0]["delta"] = Json::object();
      last["choices"][0]["finish_reason"] = finish;
      response.set_content("data: " + chunk.dump() + "\n\ndata: " + last.dump() + "\n\ndata: [DONE]\n\n",
                           "text/event-stream");
    });
    serve_echoing_refusals(server);
    server.start();
  }
};

// The tool messages of a chat request body.
std::string tool_messages(const std::string& request_body) {
  std::string found;
  for (const Json& message : parse_json(request_body).value_or(Json::object()).value("messages", Json::array())) {
    if (message.value("role", "") == "tool") found += message.dump() + "\n";
  }
  return found;
}

TEST(EchoedKeyHeadless, TheChatModelHearsOfTheRefusalWithoutTheEchoedKey) {
  ImageAskingModel model;

  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace);
  Json settings = media_settings(model.server.base_url() + "/v1", workspace);
  // The chat source has a key of its own with the marker in it, so the searches below cover that
  // key as well as the media keys.
  const Json sources = Json::array({Json{{"id", "mine"},
                                         {"name", "Mine"},
                                         {"presetId", "custom"},
                                         {"baseURL", model.server.base_url() + "/v1"},
                                         {"apiKey", "sk-own-ECHOED-4444"},
                                         {"protocol", "openai"},
                                         {"model", "stub-model"}}});
  // This setting holds the list as JSON text, not as an array.
  settings["ai_sources_json"] = sources.dump();
  settings["default_ai_source_id"] = "mine";
  settings["ai_model_defaults_initialized_at"] = "1";
  write_home(home, settings);
  testing::HeadlessChild child(home);

  child.request(1, "ipc_send",
                Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-img"}, {"message", "画一只狐狸"}}}});
  // The turn's end is taken from this event, not from the answer to the send. By then the tool
  // result has gone back to the model.
  child.wait_for_event("chat:response-end", [](const Json&) { return true; }, 180s);
  {
    std::lock_guard lock(model.mutex);
    // Without a captured request the search for the marker would pass on an empty string.
    ASSERT_FALSE(model.tool_result_body.empty());
    EXPECT_NE(model.tool_result_body.find(kMasked), std::string::npos) << tool_messages(model.tool_result_body);
    EXPECT_EQ(model.tool_result_body.find(kMarker), std::string::npos) << tool_messages(model.tool_result_body);
  }
  EXPECT_EQ(child.finish(30s), 0);
  // Nor is it kept with the session: only the files that keep the user's keys hold them.
  std::vector<std::string> holding;
  for (const std::string& file : files_holding(home.root(), kMarker)) {
    const std::string name = fs::path(file).filename().string();
    // Matching the start of the name also lets through copies with a suffix added to these names.
    if (!name.starts_with("vantor-state.json") && !name.starts_with("model-config.json")) holding.push_back(file);
  }
  EXPECT_EQ(holding, std::vector<std::string>{});
}

}  // namespace echoed_key_headless_test
}  // namespace vantor::media_runtime
