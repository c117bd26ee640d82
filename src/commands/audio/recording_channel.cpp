/*
 * Runs one microphone recording at a time behind the audio channels. A start spawns the capture
 * thread, waits for its single report and, on success, moves the thread, the stop sender and the
 * shared buffers into a process-wide slot. A stop or cancel empties that slot, ends the thread,
 * takes the samples and builds the answer. Start and stop work inside the slot's guard from
 * beginning to end, so neither sees the other half done. Refusals with a reason code travel as
 * ordinary values with success false; a failed Result is used for the remaining errors, such as a
 * damaged sample buffer.
 */
#include "commands/audio/recording_channel.h"

#include <future>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "platform/host.h"

namespace vantor::commands::audio {

namespace {

constexpr const char* kSlotDamaged = "音频录制状态锁异常";
constexpr const char* kNoInputDevice = "未检测到可用麦克风设备";
constexpr const char* kDefaultDeviceName = "默认输入设备";
// Largest gap in milliseconds by which the timed duration may exceed the captured audio: 3000
// still passes, 3001 is refused.
constexpr std::uint64_t kAllowedShortfallMs = 3000;

// Callers return this as a value, not through fail(), so the reason code reaches the caller next
// to the text.
Json failure_answer(std::string error, std::string reason) {
  return Json{{"error", std::move(error)}, {"reason", std::move(reason)}, {"success", false}};
}

// A damaged slot reads as "not recording" here, which keeps the capability query answering; the
// guard's error text is discarded, hence the empty string.
bool recording_is_active() {
  return active_audio_recording()
      .with([](const std::optional<ActiveAudioRecording>& slot) { return slot.has_value(); }, std::string())
      .value_or(false);
}

// Joining never fails the operation, however the thread ended.
void join_capture_thread(std::thread& thread) {
  if (!thread.joinable()) return;
  // A std::thread destroyed while still joinable ends the process, so callers join before they let
  // go of it.
  try {
    thread.join();
  } catch (const std::system_error&) {
  }
}

// For example, 6500 becomes "6.5".
std::string one_decimal_seconds(std::uint64_t milliseconds) {
  return fmt::format("{:.1f}", static_cast<double>(milliseconds) / 1000.0);
}

}  // namespace

Guarded<std::optional<ActiveAudioRecording>>& active_audio_recording() {
  static Guarded<std::optional<ActiveAudioRecording>> slot;
  return slot;
}

ChannelOutcome handle_audio_channel(std::string_view channel, const Json&) {
  // The prefix is checked before the default capture host is asked for, so names meant for other
  // handlers never reach the audio platform.
  if (!channel.starts_with("audio:")) return ChannelOutcome::not_mine();
  return handle_audio_channel_on(platform::microphone::default_capture_host(), channel);
}

ChannelOutcome handle_audio_channel_on(const std::shared_ptr<CaptureHost>& host, std::string_view channel) {
  if (channel == "audio:get-capture-capability") return ChannelOutcome::value(get_capture_capability(*host));
  if (channel == "audio:open-microphone-settings") return ChannelOutcome::from(open_microphone_settings());
  if (channel == "audio:start-recording") return ChannelOutcome::from(start_recording(host));
  if (channel == "audio:stop-recording") return ChannelOutcome::from(stop_recording(false));
  if (channel == "audio:cancel-recording") return ChannelOutcome::from(stop_recording(true));
  return ChannelOutcome::not_mine();
}

Json get_capture_capability(CaptureHost& host) {
  // This is a snapshot: the guard is released before the device is queried, so a start or stop in
  // between can outdate the flag.
  const bool active = recording_is_active();
  const std::string platform_name = platform::host::host_platform_facts().os_name;
  std::unique_ptr<InputDevice> device = host.default_input_device();
  if (!device) {
    // The query itself succeeded, so success stays true and "available" carries the bad news.
    return Json{{"activeRecording", active}, {"available", false},         {"message", kNoInputDevice},
                {"platform", platform_name}, {"reason", "no_input_device"}, {"success", true}};
  }
  std::string device_name = device->name().value_or(kDefaultDeviceName);
  auto config = device->default_input_config();
  if (!config) {
    std::string reason = classify_audio_error(config.error().message());
    return Json{{"activeRecording", active},   {"available", false},  {"deviceName", std::move(device_name)},
                {"message", config.error().message()}, {"platform", platform_name}, {"reason", std::move(reason)},
                {"success", true}};
  }
  // These are the device's defaults. A recording picks its own configuration, so the rate and
  // channels answered by a start can differ from the ones given here.
  return Json{{"activeRecording", active},
              {"available", true},
              {"channels", config->channels},
              {"deviceName", std::move(device_name)},
              {"platform", platform_name},
              {"reason", nullptr},
              {"sampleFormat", std::string(platform::microphone::sample_format_name(config->sample_format))},
              {"sampleRate", config->sample_rate},
              {"success", true}};
}

Result<Json> open_microphone_settings() {
  auto opened = platform::microphone::open_sound_input_settings();
  if (!opened) return fail(std::move(opened.error()));
  return Json{{"path", std::move(*opened)}, {"success", true}};
}

Result<Json> start_recording(const std::shared_ptr<CaptureHost>& host) {
  return active_audio_recording().with(
      [&](std::optional<ActiveAudioRecording>& slot) -> Result<Json> {
        // The guard is held until the capture thread has reported, so a second start arriving
        // meanwhile finds the finished result of the first and cannot open a second stream.
        if (slot) return failure_answer("已有录音任务正在进行", "already_recording");
        auto samples = std::make_shared<SampleBuffer>();
        auto stream_error = std::make_shared<StreamErrorSlot>();
        std::promise<StartReport> report;
        // The future has to be taken before the promise is moved into the thread.
        std::future<StartReport> reported = report.get_future();
        auto [stop_sender, stop_receiver] = stop_channel();

        auto thread = spawn_recording_thread(host, std::move(report), std::move(stop_receiver), samples, stream_error);
        if (!thread) return fail(std::move(thread.error()));
        StartReport start;
        try {
          // Blocks until the stream runs or has failed. If the promise is destroyed without a
          // report, get() throws and the start fails instead of waiting forever.
          start = reported.get();
        } catch (const std::future_error&) {
          join_capture_thread(*thread);
          return fail("receiving on a closed channel");
        }
        if (auto* error = std::get_if<std::string>(&start)) {
          // After reporting an error the thread ends by itself, so this join needs no stop
          // message.
          join_capture_thread(*thread);
          std::string reason = classify_audio_error(*error);
          return failure_answer(std::move(*error), std::move(reason));
        }
        auto& info = std::get<RecordingStartInfo>(start);
        // The slot is filled last, so every earlier return leaves it empty for another try. The
        // clock starts after the report, which keeps the time spent opening the device out of the
        // duration.
        slot = ActiveAudioRecording{std::move(stop_sender), info.device_name, std::chrono::steady_clock::now(),
                                    samples, stream_error, std::move(*thread), info.sample_rate, info.channels};
        return Json{{"channels", info.channels},   {"deviceName", info.device_name},
                    {"sampleRate", info.sample_rate}, {"startedAt", now_ms()},
                    {"strategy", "native"},        {"success", true}};
      },
      kSlotDamaged);
}

Result<Json> stop_recording(bool cancel) {
  return active_audio_recording().with(
      [&](std::optional<ActiveAudioRecording>& slot) -> Result<Json> {
        // Emptying the slot first frees it whatever happens below: even if taking the samples
        // fails, a new recording can start.
        std::optional<ActiveAudioRecording> recording = std::exchange(slot, std::nullopt);
        if (!recording) return failure_answer("当前没有进行中的录音", "not_recording");
        // The stop must be sent before the join, because the thread keeps the stream open until it
        // arrives and the join would otherwise never return.
        recording->stop_sender.send();
        if (recording->capture_thread) join_capture_thread(*recording->capture_thread);
        // The stream is closed now, so nothing else holds the buffer: take it instead of
        // copying what may be hundreds of megabytes.
        auto samples = recording->samples->with(
            [](std::vector<std::int16_t>& buffer) { return std::exchange(buffer, {}); }, "录音样本锁异常");
        // This comes before the cancel check, so a damaged sample buffer fails a cancel too.
        if (!samples) return fail(std::move(samples.error()));
        // A damaged error slot, unlike a damaged sample buffer, counts as no stream error.
        std::optional<std::string> stream_error =
            recording->stream_error->with([](const std::optional<std::string>& text) { return text; }, std::string())
                .value_or(std::nullopt);
        // Measured after the join, so it includes the time taken to close the stream. The steady
        // clock is not moved by changes to the system time.
        const auto elapsed = std::chrono::steady_clock::now() - recording->started_at;
        const auto duration_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        return recording_stop_answer(cancel, *samples, stream_error, duration_ms, recording->sample_rate,
                                     recording->channels, recording->device_name);
      },
      kSlotDamaged);
}

Result<Json> recording_stop_answer(bool cancel, std::span<const std::int16_t> samples,
                                   const std::optional<std::string>& stream_error, std::uint64_t duration_ms,
                                   std::uint32_t sample_rate, std::uint16_t channels, std::string_view device_name) {
  // Cancel is decided first, so neither missing audio nor a stream error turns it into a failure.
  if (cancel) return Json{{"discarded", true}, {"durationMs", duration_ms}, {"success", true}};
  if (samples.empty()) {
    // With no samples, a stream error explains more than the general "empty" answer, so it takes
    // precedence.
    if (stream_error) return failure_answer(*stream_error, classify_audio_error(*stream_error));
    return failure_answer("录音未采集到有效音频", "empty_recording");
  }
  // Audio collected before the stream broke is not handed out, even if there is plenty of it.
  if (stream_error) {
    Json answer = failure_answer("录音流中途中断，请重新录制：" + *stream_error, classify_audio_error(*stream_error));
    answer["durationMs"] = duration_ms;
    return answer;
  }
  const std::uint64_t captured_ms = captured_duration_ms(samples.size(), sample_rate, channels);
  // The first comparison protects the unsigned subtraction, which would wrap round when the audio
  // is longer than the timer. With 10000 ms timed and 6500 ms captured the gap is 3500, so the
  // recording is refused as 10.0 against 6.5 seconds.
  if (duration_ms > captured_ms && duration_ms - captured_ms > kAllowedShortfallMs) {
    Json answer = failure_answer(fmt::format("录音采样不完整：计时约 {} 秒，实际音频约 {} 秒，请重新录制",
                                             one_decimal_seconds(duration_ms), one_decimal_seconds(captured_ms)),
                                 "capture_duration_mismatch");
    answer["capturedDurationMs"] = captured_ms;
    answer["durationMs"] = duration_ms;
    return answer;
  }
  auto wav = encode_wav_bytes(samples, sample_rate, channels);
  if (!wav) return fail(std::move(wav.error()));
  // byteLength counts the WAV bytes before Base64, not the length of the longer text in
  // audioBase64.
  Json clip = {{"audioBase64", encode_base64(*wav)},
               {"byteLength", wav->size()},
               {"capturedDurationMs", captured_ms},
               {"channels", channels},
               {"deviceName", std::string(device_name)},
               {"durationMs", duration_ms},
               {"fileName", fmt::format("vantor-audio-{}.wav", now_ms())},
               {"mimeType", "audio/wav"},
               {"sampleRate", sample_rate},
               {"strategy", "native"}};
  return Json{{"clip", std::move(clip)}, {"success", true}};
}

std::uint64_t captured_duration_ms(std::size_t sample_count, std::uint32_t sample_rate, std::uint16_t channels) {
  if (sample_rate == 0 || channels == 0) return 0;
  // Multiplying first keeps the fraction of a second: 72000 samples at 48000 Hz in 2 channels give
  // 1500, then 750 ms. The zero check above prevents a division by zero.
  return static_cast<std::uint64_t>(sample_count) * 1000 / sample_rate / channels;
}

std::string classify_audio_error(std::string_view text) {
  const std::string lowered = ascii_lower(trim_text(text));
  auto mentions = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
      if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
  };
  if (lowered.empty()) return "unknown";
  // The order matters: "microphone permission denied" contains words from both lists and must come
  // out as a permission problem. A text with no keyword, such as one wholly in Chinese, ends as
  // "host_error".
  if (mentions({"permission", "not permitted", "unauthorized", "access denied"})) return "permission_denied";
  if (mentions({"device", "input", "microphone", "stream"})) return "device_unavailable";
  return "host_error";
}

}  // namespace vantor::commands::audio
