/*
 * Checks the audio channels from request to JSON answer, first through the plain functions that
 * classify errors and build the stop answer, then through whole recordings on a fake host. Start
 * puts a recording into one process-wide slot, and stop or cancel takes it out, so a test that
 * starts a recording must also end it or the next start is refused. Expected troubles, such as a
 * missing microphone or a second start, come back as ordinary answers with success false and a
 * reason code; a channel error is kept for broken internals. The last tests reach outside the
 * process, to a desktop program and to ALSA's null device.
 */
#include "commands/audio/recording_channel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "commands/dispatcher.h"
#include "fake_capture_host.h"
#include "support/temp_home.h"

namespace vantor::commands::audio {
namespace {

using testing::FakeCaptureHost;

// Unwraps an answer that must be a value. If the channel failed or did not claim the name, the
// test is marked failed and null JSON is returned, so the comparison in the caller fails as well
// instead of reading a missing value.
Json channel_answer(const std::shared_ptr<FakeCaptureHost>& host, std::string_view channel) {
  ChannelOutcome outcome = handle_audio_channel_on(host, channel);
  EXPECT_TRUE(outcome.is_value()) << channel << ": " << (outcome.is_error() ? outcome.error_text() : "not mine");
  return outcome.is_value() ? outcome.json() : Json();
}

TEST(AudioRecordingClassify, ReasonCodesFollowTheEnglishKeywords) {
  struct Case {
    std::string_view text, reason;
  };
  // Blank text is unknown, and text without any keyword is a host_error, which is why the Chinese
  // message lands there. Case is ignored. Permission words are tried before device words: "Access
  // denied to the input device" holds both and counts as permission_denied.
  for (auto [text, reason] : {Case{" \t\n", "unknown"},
                              Case{"", "unknown"},
                              Case{"Operation NOT PERMITTED by the system", "permission_denied"},
                              Case{"Access denied to the input device", "permission_denied"},
                              Case{"the audio input stream stopped", "device_unavailable"},
                              Case{"Invalid device", "device_unavailable"},
                              Case{"timed out", "host_error"},
                              Case{"未检测到可用麦克风设备", "host_error"}}) {
    EXPECT_EQ(classify_audio_error(text), reason) << text;
  }
}

TEST(AudioRecordingStop, AnswersFollowTheCapturedAudio) {
  // At 1000 frames a second in mono one sample lasts one millisecond, so sample counts below read
  // directly as durations.
  const std::vector<std::int16_t> seven_seconds(7 * 1000, 1);  // 1 kHz mono
  const std::vector<std::int16_t> short_by_one(6999, 1);

  // Cancelling is decided first: neither the stream error nor the seven seconds of audio has a
  // say, and the answer is a success without a clip.
  auto cancelled = recording_stop_answer(true, seven_seconds, std::string("stream broke"), 1234, 1000, 1, "mic");
  EXPECT_EQ(*cancelled, (Json{{"discarded", true}, {"durationMs", 1234}, {"success", true}}));

  EXPECT_EQ(*recording_stop_answer(false, {}, std::nullopt, 500, 1000, 1, "mic"),
            (Json{{"error", "录音未采集到有效音频"}, {"reason", "empty_recording"}, {"success", false}}));
  // With no audio at all, a recorded stream error takes the place of the general text, as it is,
  // and its reason is classified from its words.
  EXPECT_EQ(*recording_stop_answer(false, {}, std::string("input overflow"), 500, 1000, 1, "mic"),
            (Json{{"error", "input overflow"}, {"reason", "device_unavailable"}, {"success", false}}));
  // When some audio did arrive, the same kind of error still fails the stop, but the text is
  // wrapped in a request to record again and the timed duration is added.
  EXPECT_EQ(*recording_stop_answer(false, seven_seconds, std::string("stream broke"), 7000, 1000, 1, "mic"),
            (Json{{"durationMs", 7000},
                  {"error", "录音流中途中断，请重新录制：stream broke"},
                  {"reason", "device_unavailable"},
                  {"success", false}}));

  // The timer may run ahead of the audio by up to 3000 ms, limit included: 10000 - 7000 passes,
  // while 10000 - 6999 = 3001 in the next case is refused.
  auto exactly_3000_short = recording_stop_answer(false, seven_seconds, std::nullopt, 10000, 1000, 1, "mic");
  ASSERT_TRUE(exactly_3000_short);
  EXPECT_EQ((*exactly_3000_short)["success"], true);
  EXPECT_EQ((*exactly_3000_short)["clip"]["capturedDurationMs"], 7000);

  auto too_short = recording_stop_answer(false, short_by_one, std::nullopt, 10000, 1000, 1, "mic");
  EXPECT_EQ(*too_short, (Json{{"capturedDurationMs", 6999},
                              {"durationMs", 10000},
                              {"error", "录音采样不完整：计时约 10.0 秒，实际音频约 7.0 秒，请重新录制"},
                              {"reason", "capture_duration_mismatch"},
                              {"success", false}}));
  // A gap of 12340 - 8000 = 4340 ms is refused. The text shows seconds with one decimal, so 12.34
  // becomes 12.3, while the JSON fields of such a refusal keep whole milliseconds.
  const std::vector<std::int16_t> eight_seconds(8000, 1);
  EXPECT_EQ((*recording_stop_answer(false, eight_seconds, std::nullopt, 12340, 1000, 1, "mic"))["error"],
            "录音采样不完整：计时约 12.3 秒，实际音频约 8.0 秒，请重新录制");
  // Audio longer than the timer is fine.
  EXPECT_EQ((*recording_stop_answer(false, eight_seconds, std::nullopt, 10, 1000, 1, "mic"))["success"], true);

  // Three samples cannot fill frames of two channels. This encoder failure is passed on as an
  // error, not turned into an answer with success false.
  const std::int16_t odd[] = {1, 2, 3};
  EXPECT_EQ(recording_stop_answer(false, odd, std::nullopt, 0, 1000, 2, "mic").error().message(),
            "The number of samples written is not a multiple of the number of channels.");
}

TEST(AudioRecordingStop, CapturedDurationCountsFramesPerChannel) {
  EXPECT_EQ(captured_duration_ms(480000, 48000, 1), 10000u);
  // 480000 samples over two channels are 240000 frames, which last five seconds at 48 kHz. A rate
  // or channel count of zero answers 0 instead of dividing by it.
  EXPECT_EQ(captured_duration_ms(480000, 48000, 2), 5000u);
  EXPECT_EQ(captured_duration_ms(480000, 0, 1), 0u);
  EXPECT_EQ(captured_duration_ms(480000, 48000, 0), 0u);
}

TEST(AudioRecordingChannel, RecordsOneClipAtATime) {
  auto host = std::make_shared<FakeCaptureHost>();
  Json capability = channel_answer(host, "audio:get-capture-capability");
  EXPECT_EQ(capability, (Json{{"activeRecording", false},
                              {"available", true},
                              {"channels", 1},
                              {"deviceName", "Fake Microphone"},
                              {"platform", "linux"},
                              {"reason", nullptr},
                              {"sampleFormat", "I16"},
                              {"sampleRate", 48000},
                              {"success", true}}));

  // Taken before the start, as a lower bound for the start time here and for the time in the file
  // name further down.
  const std::int64_t before = now_ms();
  Json started = channel_answer(host, "audio:start-recording");
  EXPECT_EQ(started["success"], true);
  EXPECT_EQ(started["channels"], 1);
  EXPECT_EQ(started["deviceName"], "Fake Microphone");
  EXPECT_EQ(started["sampleRate"], 48000);
  EXPECT_EQ(started["strategy"], "native");
  ASSERT_TRUE(started["startedAt"].is_number_integer());
  EXPECT_GE(started["startedAt"].get<std::int64_t>(), before);

  EXPECT_EQ(channel_answer(host, "audio:start-recording"),
            (Json{{"error", "已有录音任务正在进行"}, {"reason", "already_recording"}, {"success", false}}));
  EXPECT_TRUE(host->playing());  // the first recording goes on
  EXPECT_EQ(channel_answer(host, "audio:get-capture-capability")["activeRecording"], true);

  // 24000 mono samples at 48 kHz last 500 ms and take 48000 bytes, which with the 44-byte header
  // gives the file size checked below.
  const std::vector<std::int16_t> half_second(24000, 100);
  ASSERT_TRUE(host->deliver(std::span<const std::int16_t>(half_second)));
  Json stopped = channel_answer(host, "audio:stop-recording");
  ASSERT_EQ(stopped["success"], true) << stopped.dump();
  EXPECT_FALSE(host->playing());
  const Json& clip = stopped["clip"];
  auto wav = decode_base64(clip["audioBase64"].get<std::string>(), Base64Padding::required);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->size(), 44u + 48000u);
  EXPECT_EQ(clip["byteLength"], wav->size());
  EXPECT_EQ(clip["capturedDurationMs"], 500);
  EXPECT_EQ(clip["channels"], 1);
  EXPECT_EQ(clip["deviceName"], "Fake Microphone");
  // This duration comes from the timer and varies from run to run, so only its type is checked.
  // The samples were delivered in one go, which is why capturedDurationMs can be exact.
  EXPECT_TRUE(clip["durationMs"].is_number_unsigned());
  EXPECT_EQ(clip["mimeType"], "audio/wav");
  EXPECT_EQ(clip["sampleRate"], 48000);
  EXPECT_EQ(clip["strategy"], "native");
  const std::string file_name = clip["fileName"];
  ASSERT_TRUE(file_name.starts_with("vantor-audio-") && file_name.ends_with(".wav")) << file_name;
  // Thirteen characters are the length of "vantor-audio-"; stoll reads the digits after it and
  // stops at ".wav".
  EXPECT_GE(std::stoll(file_name.substr(13)), before);

  EXPECT_EQ(channel_answer(host, "audio:stop-recording"),
            (Json{{"error", "当前没有进行中的录音"}, {"reason", "not_recording"}, {"success", false}}));
}

TEST(AudioRecordingChannel, CancelDiscardsAndAStreamErrorFailsTheStop) {
  auto host = std::make_shared<FakeCaptureHost>();
  ASSERT_EQ(channel_answer(host, "audio:start-recording")["success"], true);
  const std::int16_t values[] = {1, 2, 3};
  host->deliver(std::span<const std::int16_t>(values));
  Json cancelled = channel_answer(host, "audio:cancel-recording");
  EXPECT_EQ(cancelled["discarded"], true);
  EXPECT_EQ(cancelled["success"], true);
  EXPECT_TRUE(cancelled["durationMs"].is_number());
  // The first cancel emptied the slot, so a second one finds nothing to cancel.
  EXPECT_EQ(channel_answer(host, "audio:cancel-recording")["reason"], "not_recording");

  ASSERT_EQ(channel_answer(host, "audio:start-recording")["success"], true);
  // The error is only noted here; the recording stays in the slot until the stop. Audio arriving
  // afterwards does not clear it, and since the buffer is then not empty, the wrapped form of the
  // text is answered.
  host->report_stream_error("input overflow in stream");
  host->deliver(std::span<const std::int16_t>(values));  // more audio after the error
  Json failed = channel_answer(host, "audio:stop-recording");
  EXPECT_EQ(failed["error"], "录音流中途中断，请重新录制：input overflow in stream");
  EXPECT_EQ(failed["reason"], "device_unavailable");
  EXPECT_EQ(channel_answer(host, "audio:stop-recording")["reason"], "not_recording");  // the recording ended
}

TEST(AudioRecordingChannel, MachineWithoutMicrophone) {
  auto host = std::make_shared<FakeCaptureHost>(std::nullopt);
  EXPECT_EQ(channel_answer(host, "audio:start-recording"),
            (Json{{"error", "未检测到可用麦克风设备"}, {"reason", "host_error"}, {"success", false}}));
  // Here success means that the question was answered; whether recording can work is told by
  // available. The same missing microphone is no_input_device here but host_error from start,
  // which classifies the text.
  EXPECT_EQ(channel_answer(host, "audio:get-capture-capability"),
            (Json{{"activeRecording", false},
                  {"available", false},
                  {"message", "未检测到可用麦克风设备"},
                  {"platform", "linux"},
                  {"reason", "no_input_device"},
                  {"success", true}}));
  EXPECT_EQ(channel_answer(host, "audio:stop-recording")["reason"], "not_recording");

  // The two failures are treated differently: an unreadable name is replaced by a default one,
  // while an unreadable configuration makes the device unavailable and supplies both message and
  // reason.
  FakeCaptureHost::Device unreadable;
  unreadable.name = fail("no name");
  unreadable.default_config = fail("Permission denied reading the device");
  auto broken = std::make_shared<FakeCaptureHost>(unreadable);
  EXPECT_EQ(channel_answer(broken, "audio:get-capture-capability"),
            (Json{{"activeRecording", false},
                  {"available", false},
                  {"deviceName", "默认输入设备"},
                  {"message", "Permission denied reading the device"},
                  {"platform", "linux"},
                  {"reason", "permission_denied"},
                  {"success", true}}));
  Json refused = channel_answer(broken, "audio:start-recording");
  EXPECT_EQ(refused["error"], "Permission denied reading the device");
  EXPECT_EQ(refused["reason"], "permission_denied");

  // A capture thread that ends without a word leaves the slot empty.
  FakeCaptureHost::Device throwing;
  // The lookup throws inside the capture thread, so no start report is ever sent. The waiting side
  // sees the closed channel and answers an error, not JSON.
  throwing.lookup_throws = true;
  auto silent = std::make_shared<FakeCaptureHost>(throwing);
  EXPECT_EQ(handle_audio_channel_on(silent, "audio:start-recording").error_text(), "receiving on a closed channel");
  // The slot belongs to the process, not to a host, so asking through the other host shows just as
  // well that the failed start left nothing behind.
  EXPECT_EQ(channel_answer(host, "audio:get-capture-capability")["activeRecording"], false);
}

TEST(AudioRecordingChannel, OtherNamesAreNotMineAndTheAreaComesSecond) {
  auto host = std::make_shared<FakeCaptureHost>();
  EXPECT_TRUE(handle_audio_channel_on(host, "audio:unknown").is_not_mine());
  EXPECT_TRUE(handle_audio_channel("voice:list", Json()).is_not_mine());
  // Handlers are listed in a fixed order, system before audio; further areas may follow.
  auto areas = area_channel_handlers();
  ASSERT_GE(areas.size(), 2u);
  EXPECT_EQ(areas[0].area, "system");
  EXPECT_EQ(areas[1].area, "audio");
}

// An exception inside the slot's access damages it. Start, stop and cancel then all fail with the
// same lock error, while the capability question still answers and reports no active recording.
// The child hands its verdict back through the exit code, 0 when every comparison held.
TEST(AudioRecordingChannel, DamagedSlotRefusesRecordingButAnswersCapability) {
  // The slot is process-wide and stays damaged, so this runs in a child process.
  EXPECT_EXIT(
      {
        try {
          (void)active_audio_recording().with(
              [](std::optional<ActiveAudioRecording>&) -> int { throw std::runtime_error("fault"); }, "");
        } catch (const std::runtime_error&) {
        }
        auto host = std::make_shared<FakeCaptureHost>();
        bool ok = start_recording(host).error().message() == "音频录制状态锁异常" &&
                  stop_recording(false).error().message() == "音频录制状态锁异常" &&
                  stop_recording(true).error().message() == "音频录制状态锁异常" &&
                  get_capture_capability(*host)["activeRecording"] == false &&
                  get_capture_capability(*host)["available"] == true;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// PATH pointed at one folder while the object lives.
class AudioSettingsPath {
 public:
  explicit AudioSettingsPath(const std::filesystem::path& folder) {
    // The text is copied into saved_ because the pointer from getenv may no longer be valid once
    // setenv has changed the variable.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", folder.c_str(), 1);
  }
  ~AudioSettingsPath() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

TEST(AudioRecordingChannel, MicrophoneSettingsOpenTheDesktopSoundPanel) {
  testing::TempHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  {
    // The folder is still empty, so none of the four known programs can be found, whatever the
    // machine has installed.
    AudioSettingsPath path(bin);
    EXPECT_EQ(handle_audio_channel("audio:open-microphone-settings", Json()).error_text(),
              "无法打开系统声音设置：未找到声音设置程序（gnome-control-center、systemsettings、pavucontrol 或 "
              "cinnamon-settings）");
  }

  const auto marker = home.root() / "opened";
  const auto program = bin / "pavucontrol";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".tmp' && /bin/mv '"
                         << marker.string() << ".tmp' '" << marker.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The lambda limits the changed PATH to this one call; it is restored before the result is
  // checked.
  ChannelOutcome opened = [&] {
    AudioSettingsPath path(bin);
    return handle_audio_channel("audio:open-microphone-settings", Json());
  }();
  ASSERT_TRUE(opened.is_value()) << opened.error_text();
  EXPECT_EQ(opened.json(), (Json{{"path", "pavucontrol --tab=4"}, {"success", true}}));
  // The panel runs on its own; wait a bounded while for it to leave its mark.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    // At most 500 rounds of 10 ms, about five seconds. If the marker never appears, the argument
    // read below is empty and the comparison fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream written(marker);
  std::string argument((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argument, "--tab=4");
}

// The real capture service on ALSA's null device, which every machine can offer.
TEST(AudioRecordingChannel, PortAudioNullDeviceRecordsAndCancels) {
  testing::TempHome home;
  // Written before the capture host is created, so that ALSA finds the null device as its default
  // when the devices are listed.
  std::ofstream(home.home() / ".asoundrc") << "pcm.!default {type null}\n";
  auto host = platform::microphone::default_capture_host();
  if (!host->default_input_device()) GTEST_SKIP() << "PortAudio lists no device for ALSA's null device here";

  ChannelOutcome capability = handle_audio_channel("audio:get-capture-capability", Json());
  ASSERT_TRUE(capability.is_value());
  EXPECT_EQ(capability.json()["available"], true) << capability.json().dump();
  EXPECT_EQ(capability.json()["platform"], "linux");
  // The rate depends on the library and the machine, so only its type is checked.
  EXPECT_TRUE(capability.json()["sampleRate"].is_number_unsigned());

  ChannelOutcome started = handle_audio_channel("audio:start-recording", Json());
  ASSERT_TRUE(started.is_value());
  ASSERT_EQ(started.json()["success"], true) << started.json().dump();
  EXPECT_LE(started.json()["channels"].get<int>(), 2);
  // Cancelled, not stopped: a stop would judge the captured audio against the timer, while a
  // cancel ends the recording whatever the null device delivered.
  ChannelOutcome cancelled = handle_audio_channel("audio:cancel-recording", Json());
  ASSERT_TRUE(cancelled.is_value());
  EXPECT_EQ(cancelled.json()["discarded"], true);
}

}  // namespace
}  // namespace vantor::commands::audio
