#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/audio/capture.h"
#include "commands/channel_outcome.h"

// The five "audio:" channels of the front end: whether a microphone can be used, the
// system's microphone settings, and one recording at a time that ends either with the
// clip as a Base64 WAV in the answer or thrown away. Nothing is written to disk or to
// the store.
namespace vantor::commands::audio {

// The recording held from a successful start until the next stop or cancel.
struct ActiveAudioRecording {
  StopSender stop_sender;
  std::string device_name;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<StreamErrorSlot> stream_error;
  std::optional<std::thread> capture_thread;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The process-wide recording slot. It is damaged for good when an operation fails
// unexpectedly while holding it.
Guarded<std::optional<ActiveAudioRecording>>& active_audio_recording();

// Serves "audio:get-capture-capability", "audio:open-microphone-settings",
// "audio:start-recording", "audio:stop-recording" and "audio:cancel-recording" on the
// system's capture host; any other name is not mine. The payload is not read.
ChannelOutcome handle_audio_channel(std::string_view channel, const Json& payload);

// The same on the given capture host.
ChannelOutcome handle_audio_channel_on(const std::shared_ptr<CaptureHost>& host, std::string_view channel);

// The default input device and its default configuration, and whether a recording is
// active; opens no stream.
Json get_capture_capability(CaptureHost& host);

// Opens the desktop's sound settings: {"path": what was opened, "success": true}, or
// the opener's error text.
Result<Json> open_microphone_settings();

// Starts a recording unless one is active, waiting for the capture thread to report.
Result<Json> start_recording(const std::shared_ptr<CaptureHost>& host);

// Ends the active recording: stop answers the clip, cancel throws the audio away.
Result<Json> stop_recording(bool cancel);

// The stop answer for what a recording captured (the recording has already ended):
// the discarded answer for a cancel, else the checks on the audio and the clip.
Result<Json> recording_stop_answer(bool cancel, std::span<const std::int16_t> samples,
                                   const std::optional<std::string>& stream_error, std::uint64_t duration_ms,
                                   std::uint32_t sample_rate, std::uint16_t channels, std::string_view device_name);

// (sample count × 1000 / rate) / channels, truncating; 0 for a rate or channel count of 0.
std::uint64_t captured_duration_ms(std::size_t sample_count, std::uint32_t sample_rate, std::uint16_t channels);

// A short reason code for an audio error text: "unknown" (blank), "permission_denied",
// "device_unavailable" or "host_error", by English keywords in the lower-cased text.
std::string classify_audio_error(std::string_view text);

}  // namespace vantor::commands::audio
