// Generated images and speech are stored as what their bytes are, and a provider's error
// reaches the user with its status and message: driven through `vantor --headless`, the
// image providers (OpenAI-style, Gemini, DashScope) and the speech gateway played on
// 127.0.0.1, the joined speech measured with the real ffprobe.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace generated_media_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The explicit lengths keep the embedded zero bytes, which would end a plain C string early: 8
// signature bytes plus 8 of the IHDR chunk header make 16, and the JPEG header below makes 11.
// What follows each header is filler text, so these samples carry an image's opening bytes but
// cannot be decoded as pictures.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "pixels";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + "jpeg-pixels";
const std::string kHtml = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Console</body></html>";

// Appends the low `bytes` bytes of the value, least significant first, as WAV headers need. For
// example 24000 (0x5DC0) written in 4 bytes gives C0 5D 00 00. `bytes` must not exceed 4, since a
// larger shift is undefined for a 32-bit value.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A mono 16-bit PCM WAV file of a 440 Hz tone.
std::string wav_tone(int rate, double seconds) {
  // The product is truncated to whole samples: 24000 Hz for 1.0 s gives 24000 samples, hence 48000
  // data bytes.
  const auto samples = static_cast<std::uint32_t>(rate * seconds);
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) {
    // The amplitude of 8000 stays well inside the signed 16-bit range, so the conversion below
    // cannot overflow.
    const double value = 8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / rate);
    // The value passes through the signed type first because converting a negative double straight
    // to an unsigned type is undefined. The second cast keeps the two's complement bits that the
    // file stores.
    put_le(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
  }
  std::string wav = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the whole fmt chunk
  // and 8 for the data chunk's header, which is 36 plus the samples. One second at 24 kHz gives
  // 48036.
  put_le(wav, 36 + static_cast<std::uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, 1, 2);  // mono
  put_le(wav, static_cast<std::uint32_t>(rate), 4);
  // Bytes per second: with one channel of two bytes per sample, 24000 Hz gives 48000. The next two
  // fields, 2 bytes per frame and 16 bits per sample, must agree with it.
  put_le(wav, static_cast<std::uint32_t>(rate) * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  wav += "data";
  put_le(wav, static_cast<std::uint32_t>(data.size()), 4);
  return wav + data;
}

// Every regular file under the folder, recursively.
std::vector<fs::path> files_under(const fs::path& folder) {
  // A folder that does not exist sets `error` instead of throwing, so the loop is skipped and the
  // result is empty. The tests rely on this to check that nothing was stored even when the folder
  // was never created.
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) found.push_back(it->path());
  }
  return found;
}

// Image providers and a speech gateway on one loopback server. The prompt chooses the
// image answer; `speech` is the speech gateway's answer.
struct MediaProviders {
  testing::StubServer stub;
  // Guards the recorded requests and the speech answer, because the handlers run on the server's
  // threads while the test runs on its own.
  std::mutex mutex;
  std::vector<Json> image_requests;
  // Counts reads of the HTML page, which lets a test prove that a link to it was not followed.
  std::atomic<int> page_reads{0};
  // The tests fill the body and type before they invoke `voice:speech`, as the handler sends
  // whatever is here at that moment.
  std::string speech_body;
  std::string speech_type;

  std::string base() const { return stub.base_url(); }

  MediaProviders() {
    stub.server().Post("/images/generations", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body, nullptr, false);
      const std::string prompt = body.value("prompt", "");
      {
        std::lock_guard lock(mutex);
        // The whole body is kept so that a test can later add up the `n` values that were asked
        // for.
        image_requests.push_back(body);
      }
      // The PNG is the answer for a prompt that matches none of the lines below, such as "count".
      // The reply holds one item whatever `n` says.
      Json item = {{"b64_json", encode_base64(kPng)}};
      if (prompt == "jpeg") item = {{"b64_json", encode_base64(kJpeg)}};
      if (prompt == "html inline") item = {{"b64_json", encode_base64(kHtml)}};
      if (prompt == "html link") item = {{"url", base() + "/page.html"}};
      res.set_content(Json{{"data", Json::array({item})}}.dump(), "application/json");
    });
    stub.server().Get("/page.html", [this](const httplib::Request&, httplib::Response& res) {
      ++page_reads;
      res.set_content(kHtml, "text/html");
    });
    // The model name in the path is not examined. The raw body is searched for the word
    // "forbidden", and a request without it gets the 429 answer.
    stub.server().Post(R"(/models/([^/]+):generateContent)", [this](const httplib::Request& req,
                                                                     httplib::Response& res) {
      const std::string prompt = req.body.find("forbidden") != std::string::npos ? "forbidden" : "busy";
      if (prompt == "forbidden") {
        res.status = 403;
        // The help link leads back to this server's own page, so a program that took the link
        // inside the error for an image address would raise `page_reads`.
        const Json help = {{"@type", "type.googleapis.com/google.rpc.Help"},
                           {"links", Json::array({{{"description", "Google developers console"},
                                                   {"url", base() + "/page.html"}}})}};
        res.set_content(Json{{"error",
                              {{"code", 403},
                               {"message", "Generative Language API has not been used in project 42 before"},
                               {"status", "PERMISSION_DENIED"},
                               {"details", Json::array({help})}}}}
                            .dump(),
                        "application/json");
      } else {
        res.status = 429;
        res.set_content(Json{{"error",
                              {{"code", 429},
                               {"message", "Resource has been exhausted (e.g. check quota)."},
                               {"status", "RESOURCE_EXHAUSTED"}}}}
                            .dump(),
                        "application/json");
      }
    });
    // This provider puts its code and message at the top level of the answer, unlike the nested
    // "error" object above, so the two routes exercise different error shapes.
    stub.server().Post("/api/v1/services/aigc/image-generation/generation",
                       [](const httplib::Request&, httplib::Response& res) {
                         res.status = 401;
                         res.set_content(Json{{"code", "InvalidApiKey"},
                                              {"message", "Invalid API-key provided."},
                                              {"request_id", "req-1"}}
                                             .dump(),
                                         "application/json");
                       });
    stub.server().Post("/v1/audio/speech", [this](const httplib::Request&, httplib::Response& res) {
      // The same body answers each request, so a job with two segments receives the same tone
      // twice.
      std::lock_guard lock(mutex);
      res.set_content(speech_body, speech_type);
    });
    // Started after the last route is registered, so no request can arrive ahead of its handler.
    stub.start();
  }

  std::vector<Json> seen_images() {
    // Returns a copy made under the lock, so the caller can walk it while handlers may still
    // append.
    std::lock_guard lock(mutex);
    return image_requests;
  }
};

// A headless program whose settings name the providers, with the temporary home's
// default workspace.
struct MediaProgram {
  MediaProviders& providers;
  // Declared before `workspace`, which is initialised from it, and before `child`, so that the
  // child is destroyed while the home still exists.
  testing::TempHome home;
  fs::path workspace = home.home() / ".vantor";
  // Optional because the child must start after the constructor body has written the state file; a
  // plain member would be built before that.
  std::optional<testing::HeadlessChild> child;
  int id = 0;

  explicit MediaProgram(MediaProviders& with) : providers(with) {
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    // The temporary stream is closed at the end of this statement, so the settings are completely
    // on disk before the child is launched below.
    std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                      {"settings",
                                       {{"image_endpoint", providers.base()},
                                        {"image_model", "gpt-image-1"},
                                        {"image_api_key", "sk-image"},
                                        {"voice_endpoint", providers.base() + "/v1/"},
                                        {"voice_api_key", "sk-voice"},
                                        {"voice_tts_model", "speech-02"}}}}
                                     .dump();
    child.emplace(home);
  }

  Json invoke(const std::string& channel, const Json& payload, std::chrono::milliseconds timeout = 120s) {
    // The id is raised before use, so requests carry 1, 2, 3 and so on, and no id repeats within
    // one child.
    return child->request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, timeout);
  }

  fs::path media() const { return workspace / "media"; }
};

// An empty result means that the answer has no error. An error that is not a string is returned as
// its JSON text, so the callers' substring searches work on both forms.
std::string error_of(const Json& answer) {
  if (!answer.contains("error")) return {};
  return answer["error"].is_string() ? answer["error"].get<std::string>() : answer["error"].dump();
}

TEST(GeneratedMediaHeadless, ImagesAreStoredAsWhatTheyAreAndErrorsKeepTheProvidersWords) {
  MediaProviders providers;
  MediaProgram program(providers);

  // JPEG bytes are a JPEG, named and typed so.
  const Json jpeg = program.invoke("image-gen:generate", {{"runtimeBypass", true}, {"prompt", "jpeg"}});
  // Fatal, because the lines below index into "ok", which an error answer would lack.
  ASSERT_TRUE(jpeg.contains("ok")) << jpeg.dump();
  ASSERT_EQ(jpeg["ok"]["assets"].size(), 1u);
  const Json& asset = jpeg["ok"]["assets"][0];
  EXPECT_EQ(asset["mimeType"], "image/jpeg");
  EXPECT_TRUE(asset["relativePath"].get<std::string>().ends_with(".jpg")) << asset.dump();
  EXPECT_TRUE(fs::exists(program.media() / asset["relativePath"].get<std::string>()));

  // Answers that are no image, and error statuses, fail with the cause and store nothing.
  struct Case {
    Json payload;
    // Each of these fragments must occur in the error text.
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {{{"prompt", "html inline"}}, {"not image data", "HTML"}},
      {{{"prompt", "html link"}}, {"not image data", "HTML"}},
      {{{"prompt", "busy"}, {"providerTemplate", "gemini-generate-content"}, {"model", "gemini-3-image"}},
       {"HTTP 429", "Resource has been exhausted"}},
      {{{"prompt", "a cat"}, {"providerTemplate", "dashscope-wan-native"}, {"model", "wan2.6-t2i"}},
       {"HTTP 401", "Invalid API-key provided."}},
  };
  // The JPEG above is already stored, so the cases are checked against this count and not against
  // an empty folder.
  const std::size_t files_before = files_under(program.media() / "generated").size();
  for (const Case& c : cases) {
    Json payload = c.payload;
    payload["runtimeBypass"] = true;
    const Json answer = program.invoke("image-gen:generate", payload);
    const std::string error = error_of(answer);
    EXPECT_FALSE(error.empty()) << payload.dump() << " -> " << answer.dump().substr(0, 2000);
    for (const std::string& part : c.named) EXPECT_NE(error.find(part), std::string::npos) << error;
    // A complaint about missing fields would be true of a 429 or 401 body as well, yet would hide
    // the provider's own reason from the user.
    EXPECT_EQ(error.find("neither b64_json nor url"), std::string::npos) << error;
  }
  EXPECT_EQ(files_under(program.media() / "generated").size(), files_before);

  // A request for three images asks the provider for three in all and keeps three.
  const std::size_t requests_before = providers.seen_images().size();
  const Json three = program.invoke("image-gen:generate", {{"runtimeBypass", true}, {"prompt", "count"}, {"count", 3}});
  ASSERT_TRUE(three.contains("ok")) << three.dump();
  EXPECT_EQ(three["ok"]["assets"].size(), 3u);
  const auto seen = providers.seen_images();
  std::int64_t asked = 0;
  // A request without `n` adds 0. As each answer brings one image, three requests with `n` = 1
  // give both the three assets and the sum of 3; one request with `n` = 3 would bring back a
  // single item.
  for (std::size_t i = requests_before; i < seen.size(); ++i) asked += seen[i].value("n", 0);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(program.child->finish(30s), 0);
}

TEST(GeneratedMediaHeadless, AGeminiRefusalWithAHelpLinkFailsTheJobAndStoresNothing) {
  MediaProviders providers;
  MediaProgram program(providers);
  const Json submitted = program.invoke(
      "generation:submit-image",
      {{"prompt", "forbidden"}, {"providerTemplate", "gemini-generate-content"}, {"model", "gemini-3-image"}});
  ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
  const Json& job = submitted["ok"];
  // The id is accepted either directly in the answer or inside a nested "job" object.
  const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
  ASSERT_FALSE(job_id.empty()) << submitted.dump();

  // The job may be retried before it ends; it ends without completing.
  Json ended;
  for (int wait = 0; wait < 20; ++wait) {
    // The wait is bounded at 20 s a round and 20 rounds, about 400 s at worst. Its answer is not
    // examined; the state is read from the job record on the next line.
    const Json awaited = program.invoke("generation:await-job", {{"jobId", job_id}, {"timeoutMs", 20000}});
    ended = program.invoke("generation:get-job", {{"jobId", job_id}});
    const std::string status = ended["ok"].value("status", "");
    // "completed" also ends the loop, so an unexpected success fails the check below at once
    // instead of using up the remaining rounds.
    if (status == "failed" || status == "dead_lettered" || status == "completed") break;
  }
  const std::string status = ended["ok"].value("status", "");
  EXPECT_TRUE(status == "failed" || status == "dead_lettered") << ended.dump().substr(0, 3000);
  const std::string job_text = ended.dump();
  EXPECT_NE(job_text.find("HTTP 403"), std::string::npos) << job_text.substr(0, 3000);
  EXPECT_NE(job_text.find("has not been used in project 42"), std::string::npos) << job_text.substr(0, 3000);
  // The link in the refusal's details must not be fetched as if it were the generated picture.
  EXPECT_EQ(providers.page_reads.load(), 0);
  EXPECT_TRUE(files_under(program.media() / "generated").empty());
  EXPECT_EQ(program.child->finish(30s), 0);
}

TEST(GeneratedMediaHeadless, SpeechThatIsNoAudioFailsAndStoresNothing) {
  MediaProviders providers;
  MediaProgram program(providers);

  // An HTML page under a success status is no speech.
  providers.speech_body = kHtml;
  // The handler sets no status, so the page goes out as a 200 and the failure has to come from
  // what was sent.
  providers.speech_type = "text/html; charset=utf-8";
  const Json page = program.invoke("voice:speech",
                                   {{"runtimeBypass", true}, {"input", "你好"}, {"voiceId", "male-qn-qingse"}});
  const std::string error = error_of(page);
  ASSERT_FALSE(error.empty()) << page.dump();
  EXPECT_NE(error.find("not audio data"), std::string::npos) << error;
  EXPECT_TRUE(files_under(program.media() / "generated" / "tts").empty());
  EXPECT_EQ(program.child->finish(30s), 0);
}

TEST(GeneratedMediaHeadless, PausesBetween24kHzWavSegmentsKeepTheirLength) {
  MediaProviders providers;
  MediaProgram program(providers);
  // Two one-second 24 kHz segments around 0.875 s + 0.875 s of pause: 3.75 s in all.
  providers.speech_body = wav_tone(24000, 1.0);
  providers.speech_type = "audio/wav";
  const Json joined = program.invoke(
      "voice:speech", {{"voiceId", "male-qn-qingse"},
                       {"responseFormat", "wav"},
                       {"waitForCompletion", true},
                       {"timeoutMs", 120000},
                       {"segments", Json::array({{{"input", "one"}, {"pauseAfterSeconds", 0.875}},
                                                 {{"input", "two"}, {"pauseBeforeSeconds", 0.875}}})}});
  ASSERT_TRUE(joined.contains("ok")) << joined.dump().substr(0, 3000);
  // A missing path becomes an empty string, which does not exist, so the next assertion stops the
  // test with the answer printed.
  const std::string path = joined["ok"]["finalAudio"].value("path", "");
  ASSERT_TRUE(fs::exists(path)) << joined.dump().substr(0, 3000);
  platform::process::ProcessOptions probe;
  // These output options drop the section wrapper and the key name, leaving a bare number that
  // `std::stod` can parse.
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path};
  probe.timeout = 60s;
  auto probed = platform::process::run_process(probe);
  // Must hold before the parse below, since `std::stod` throws on text without a number.
  ASSERT_TRUE(probed && probed->status.success());
  const double seconds = std::stod(probed->stdout_text);
  // The tolerance is far smaller than one pause: losing either would give 2.875 s.
  EXPECT_NEAR(seconds, 3.75, 0.05);
  EXPECT_EQ(program.child->finish(30s), 0);
}

}  // namespace generated_media_headless_test
}  // namespace vantor::commands
