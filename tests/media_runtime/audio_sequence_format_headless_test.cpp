// A speech sequence keeps its pauses when the speech service answers in another audio
// format than the one asked for, as gateways do: driven through `vantor --headless` with
// the speech service played on 127.0.0.1 and the joined file read by the real ffprobe.
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace audio_sequence_format_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs ffmpeg or ffprobe; its standard output and standard error together.
std::string run_media_program(std::vector<std::string> argv) {
  platform::process::ProcessOptions options;
  options.argv = std::move(argv);
  // Two minutes bound each program, so a hung ffmpeg shows up as a failed expectation instead of
  // stalling the whole test run.
  options.timeout = std::chrono::seconds(120);
  auto run = platform::process::run_process(options);
  EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
  // The error stream is kept because ffmpeg writes its log there, silencedetect's lines included.
  // A run that could not start yields an empty string, which callers have to cope with.
  return run ? run->stdout_text + run->stderr_text : std::string();
}

// One second of a 440 Hz tone, 24 kHz mono, in the container of `extension`.
std::string spoken_second(const fs::path& folder, const std::string& extension) {
  const fs::path file = folder / ("tone." + extension);
  // -nostdin keeps ffmpeg from reading the test's own input, and the extension of the output path
  // picks the container and codec.
  run_media_program({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=24000", "-t", "1", "-ac", "1", file.string()});
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double probe_seconds(const fs::path& file) {
  const std::string out = run_media_program(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()});
  // ffprobe prints the bare number and a newline, and stod stops at the newline. Empty output
  // gives 0.0, so the length check fails without an exception.
  return out.empty() ? 0.0 : std::stod(out);
}

// The name keeps ffprobe's trailing newline, so a caller compares with "mp3\n" and not with "mp3".
std::string probe_codec(const fs::path& file) {
  return run_media_program({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                            "-of", "default=nw=1:nk=1", file.string()});
}

// The lengths of the stretches of silence (at least 0.3 s) ffmpeg hears in the file.
std::vector<double> silences(const fs::path& file) {
  // No -loglevel here: silencedetect reports at the info level, and "error" would leave nothing to
  // match. The null muxer decodes the file without writing another.
  const std::string out = run_media_program({"ffmpeg", "-nostdin", "-hide_banner", "-i", file.string(), "-af",
                                             "silencedetect=d=0.3:n=-50dB", "-f", "null", "-"});
  std::vector<double> found;
  static const std::regex duration(R"(silence_duration: ([0-9.]+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), duration); it != std::sregex_iterator(); ++it) {
    found.push_back(std::stod((*it)[1].str()));
  }
  return found;
}

TEST(AudioSequenceFormatHeadless, PausesSurviveASpeechServiceAnsweringInAnotherFormat) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace);
  // Asked for one format, the service answers with the other.
  const std::map<std::string, std::pair<std::string, std::string>> answered = {
      {"wav", {spoken_second(home.tmp(), "mp3"), "audio/mpeg"}},
      {"mp3", {spoken_second(home.tmp(), "wav"), "audio/wav"}},
  };
  testing::StubServer gateway;
  std::mutex mutex;
  std::vector<std::string> asked;
  gateway.server().Post("/v1/audio/speech", [&](const httplib::Request& request, httplib::Response& response) {
    // A body that is not JSON becomes an empty object, so its format stays empty, matches no entry
    // of `answered` and gets status 400.
    const Json body = parse_json(request.body).value_or(Json::object());
    std::string format = body.value("response_format", "");
    // The format may stand at the top level of the request or inside audio_setting; the nested one
    // is read only when the first is empty.
    if (format.empty() && body.contains("audio_setting")) format = body["audio_setting"].value("format", "");
    {
      // The handler runs on the server's threads, not on the test's, so the list is guarded.
      std::lock_guard lock(mutex);
      asked.push_back(format);
    }
    const auto found = answered.find(format);
    if (found == answered.end()) {
      response.status = 400;
      return;
    }
    response.set_content(found->second.first, found->second.second);
  });
  gateway.start();

  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the child is constructed below.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"workspace_dir", workspace.string()},
                                      {"voice_endpoint", gateway.base_url() + "/v1"},
                                      {"voice_api_key", "sk-voice"},
                                      {"voice_tts_model", "tts-model"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  for (const std::string format : {"wav", "mp3"}) {
    SCOPED_TRACE(format + " asked");
    const Json payload{{"voiceId", "male-qn-qingse"},
                       {"responseFormat", format},
                       {"segments", Json::array({Json{{"input", "第一段"}, {"pauseAfterSeconds", 0.5}},
                                                 Json{{"input", "第二段"}, {"pauseAfterSeconds", 0.5}}})},
                       {"waitForCompletion", true},
                       {"timeoutMs", 120000}};
    // The wait of 300 s is longer than the 120 s in timeoutMs, which leaves the program time to
    // report its own timeout first.
    const Json answer =
        child.request(++id, "ipc_invoke", Json{{"channel", "voice:speech"}, {"payload", payload}}, 300s);
    // The test stops here on an error answer, because the lines below index into it and operator[]
    // on a const Json needs the key to exist.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 3000);
    const Json final_audio = answer["ok"].value("finalAudio", Json::object());
    ASSERT_TRUE(final_audio.contains("path")) << answer.dump().substr(0, 3000);
    const fs::path joined = final_audio["path"].get<std::string>();
    // Name and codec both follow the format asked for, whatever the service sent: with "wav"
    // asked, MP3 bytes come in and pcm_s16le has to come out.
    EXPECT_EQ(joined.extension(), "." + format);
    EXPECT_EQ(probe_codec(joined), format == "wav" ? "pcm_s16le\n" : "mp3\n");
    // speech 1 + pause 0.5 + speech 1 + pause 0.5
    EXPECT_NEAR(probe_seconds(joined), 3.0, 0.15);
    const std::vector<double> heard = silences(joined);
    // Two stretches are expected because the pause after the last segment is kept as well as the
    // one between the segments.
    EXPECT_EQ(heard.size(), 2u) << ::testing::PrintToString(heard);
    for (double seconds : heard) EXPECT_NEAR(seconds, 0.5, 0.1);
  }
  // Two segments in each of two sequences make four calls, one per segment, with the wav sequence
  // finished before the mp3 one starts.
  EXPECT_EQ(asked, (std::vector<std::string>{"wav", "wav", "mp3", "mp3"}));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace audio_sequence_format_headless_test
}  // namespace vantor::media_runtime
