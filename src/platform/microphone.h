#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

// The system's microphone capture service: the default input device, its input
// configurations, and input streams that deliver interleaved samples to a callback.
// The Linux implementation runs on PortAudio; tests put a capture host of their own in
// its place.
namespace vantor::platform::microphone {

// Sample formats by the names the program shows ("I8" ... "F64").
enum class SampleFormat { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::i16;
};

// A set of configurations a device accepts: one channel count and sample format over a
// range of rates.
struct InputConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SampleFormat sample_format = SampleFormat::i16;

  // The range's channels and format with the given rate.
  InputConfig at_rate(std::uint32_t sample_rate) const { return {sample_rate, channels, sample_format}; }
};

// One delivered buffer of interleaved samples in the stream's sample type.
using SampleBlock =
    std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>, std::span<const float>>;

// Both run on the capture service's delivery thread, never on the thread that built the
// stream; neither may throw.
struct InputCallbacks {
  std::function<void(SampleBlock)> on_data;
  std::function<void(std::string)> on_error;  // a stream error's text
};

// An open input stream. Delivery begins with play(); destroying the stream ends it, and
// no callback runs after the destructor returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<void> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<std::string> name() const = 0;
  // Rate, channels and sample format the device offers by default.
  virtual Result<InputConfig> default_input_config() const = 0;
  // The device's configuration ranges in the device's order.
  virtual Result<std::vector<InputConfigRange>> supported_input_configs() const = 0;
  // An open, not yet playing stream with the platform's default buffer size. Only the
  // signed 16-bit, unsigned 16-bit and 32-bit float formats can be streamed.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  InputCallbacks callbacks) = 0;
};

class CaptureHost {
 public:
  virtual ~CaptureHost() = default;
  // The system's default microphone, or null when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The system's audio host (PortAudio over ALSA, JACK or whatever it was built with).
// Devices and streams keep the audio library open while they live.
//
// PortAudio reports no default sample format and no configuration ranges: a device's
// default configuration is its default rate and its largest input channel count in the
// first of F32, I16, I32, I8 and U8 that the device accepts there; its ranges are those
// a recording can use (I16 and F32, for 1, 2 and the largest channel count), each from
// the lowest to the highest common rate the device accepts. PortAudio has no unsigned
// 16-bit samples. A stream that stops delivering on its own (a device unplugged) is
// reported as a stream error.
std::shared_ptr<CaptureHost> default_capture_host();

// Opens the desktop's sound settings, where the microphone is chosen and allowed: the
// first of GNOME's sound panel, KDE's audio settings and PulseAudio's volume control
// found on PATH, started on its own so that it outlives nothing of this program. Answers
// the command that was started (for example "gnome-control-center sound"); fails with a
// clear text when none is installed or it cannot be started.
Result<std::string> open_sound_input_settings();

}  // namespace vantor::platform::microphone
