#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "platform/microphone.h"

// The engine behind a microphone recording: a capture thread that opens the default
// microphone, converts every delivered buffer to signed 16-bit samples in a shared
// buffer and keeps the stream open until told to stop, and the WAV encoder for what
// was collected. Nothing here touches the disk.
namespace vantor::commands::audio {

using platform::microphone::CaptureHost;
using platform::microphone::InputConfig;
using platform::microphone::InputDevice;
using platform::microphone::InputStream;
using platform::microphone::SampleFormat;

// What the capture thread reports once the stream runs; rate and channels are those of
// the configuration actually chosen.
struct RecordingStartInfo {
  std::string device_name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Signed 16-bit samples, channels interleaved in delivery order.
using SampleBuffer = Guarded<std::vector<std::int16_t>>;
// The text of the latest stream error.
using StreamErrorSlot = Guarded<std::optional<std::string>>;

// The capture thread's one message to the start: the stream runs, or an error text.
using StartReport = std::variant<RecordingStartInfo, std::string>;

// A channel of empty stop messages between the recording and its capture thread. A
// sender that is destroyed counts as a stop too.
struct StopState {
  std::mutex mutex;
  std::condition_variable signalled;
  bool stopped = false;
};

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender();
  // Sends the stop message; harmless when the receiver is gone.
  void send() const;

 private:
  std::shared_ptr<StopState> state_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
  // Blocks until a stop message arrives or the sender is gone.
  void wait() const;

 private:
  std::shared_ptr<StopState> state_;
};

std::pair<StopSender, StopReceiver> stop_channel();

// Starts the capture thread: default device (none: "未检测到可用麦克风设备"), its name
// (else "默认输入设备"), the chosen configuration, the stream, play; then the start
// report, and the stream stays open until the stop. Every failure is reported as its
// text and ends the thread; the thread never reports twice and nothing escapes it.
// Fails only when the thread cannot be created.
Result<std::thread> spawn_recording_thread(std::shared_ptr<CaptureHost> host, std::promise<StartReport> report,
                                           StopReceiver stop, std::shared_ptr<SampleBuffer> samples,
                                           std::shared_ptr<StreamErrorSlot> stream_error);

// The device's default configuration when it has 8,000 to 96,000 Hz and 1 or 2
// channels (whatever its format); otherwise the first I16/U16/F32 range with 1 or 2
// channels that reaches into 8,000 to 96,000 Hz, at 48,000 Hz when it can, else at the
// nearest rate it allows up to 96,000; else the first such range with more channels;
// else the default unchanged.
Result<InputConfig> choose_recording_input_config(const InputDevice& device);

// An open, not yet playing stream whose buffers land in `samples` as signed 16-bit and
// whose errors land in `stream_error`. Formats other than I16, U16 and F32 fail with
// "当前宿主录音暂不支持采样格式 <name>".
Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice& device, std::uint32_t sample_rate,
                                                        std::uint16_t channels, SampleFormat format,
                                                        std::shared_ptr<SampleBuffer> samples,
                                                        std::shared_ptr<StreamErrorSlot> stream_error);

// Append one delivered buffer as signed 16-bit samples, in order. A damaged buffer drops
// the delivery. Unsigned samples lose their offset (0 → -32768); floats are clamped to
// ±1, scaled by 32767 and rounded half away from zero (NaN → 0).
void push_i16_samples(SampleBuffer& samples, std::span<const std::int16_t> delivered);
void push_u16_samples(SampleBuffer& samples, std::span<const std::uint16_t> delivered);
void push_f32_samples(SampleBuffer& samples, std::span<const float> delivered);

// The stream error callback: the slot keeps the latest text; a damaged slot drops it.
void record_stream_error(StreamErrorSlot& stream_error, std::string text);

// A complete RIFF/WAVE file of 16-bit integer PCM at the given rate and channel count:
// the plain 44-byte header for 1 or 2 channels, the 68-byte extensible header (channel
// mask of the lowest min(channels, 18) bits) for more. Fails when the samples are not
// whole frames, when rate or channels are 0, and when the data would not fit the
// format's 32-bit lengths.
Result<std::string> encode_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                     std::uint16_t channels);

}  // namespace vantor::commands::audio
