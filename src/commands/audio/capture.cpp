#include "commands/audio/capture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace vantor::commands::audio {

namespace {

constexpr std::uint32_t kLowestRecordingRate = 8000;
constexpr std::uint32_t kHighestRecordingRate = 96000;
constexpr std::uint32_t kPreferredRecordingRate = 48000;

bool is_recording_format(SampleFormat format) {
  return format == SampleFormat::i16 || format == SampleFormat::u16 || format == SampleFormat::f32;
}

bool has_one_or_two_channels(std::uint16_t channels) { return channels == 1 || channels == 2; }

// The rate a range is taken at: 48,000 Hz when the range holds it, else the highest it
// allows up to 96,000 Hz (but never below its own minimum).
std::uint32_t rate_within_range(const platform::microphone::InputConfigRange& range) {
  if (range.min_sample_rate <= kPreferredRecordingRate && kPreferredRecordingRate <= range.max_sample_rate) {
    return kPreferredRecordingRate;
  }
  return std::max(std::min(range.max_sample_rate, kHighestRecordingRate), range.min_sample_rate);
}

std::int16_t f32_to_i16(float value) {
  if (std::isnan(value)) return 0;
  const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::round(scaled), -32768.0f, 32767.0f));
}

template <class T>
void append_converted(SampleBuffer& samples, std::span<const T> delivered, std::int16_t (*convert)(T)) {
  // A damaged buffer answers an error, which drops the delivery.
  (void)samples.with(
      [&](std::vector<std::int16_t>& buffer) {
        buffer.reserve(buffer.size() + delivered.size());
        for (T value : delivered) buffer.push_back(convert(value));
      },
      std::string());
}

void put_u16(char* at, std::uint16_t value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>(value >> 8);
}

void put_u32(char* at, std::uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) at[byte] = static_cast<char>((value >> (8 * byte)) & 0xFF);
}

constexpr std::uint16_t kWavFormatPcm = 1;
constexpr std::uint16_t kWavFormatExtensible = 0xFFFE;
constexpr unsigned char kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    send();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSender::~StopSender() { send(); }

void StopSender::send() const {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->signalled.notify_all();
}

void StopReceiver::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->signalled.wait(lock, [this] { return state_->stopped; });
}

std::pair<StopSender, StopReceiver> stop_channel() {
  auto state = std::make_shared<StopState>();
  return {StopSender(state), StopReceiver(state)};
}

Result<std::thread> spawn_recording_thread(std::shared_ptr<CaptureHost> host, std::promise<StartReport> report,
                                           StopReceiver stop, std::shared_ptr<SampleBuffer> samples,
                                           std::shared_ptr<StreamErrorSlot> stream_error) {
  auto body = [host = std::move(host), report = std::move(report), stop = std::move(stop),
               samples = std::move(samples), stream_error = std::move(stream_error)]() mutable {
    try {
      std::unique_ptr<InputDevice> device = host->default_input_device();
      if (!device) {
        report.set_value(std::string("未检测到可用麦克风设备"));
        return;
      }
      std::string device_name = device->name().value_or("默认输入设备");
      auto config = choose_recording_input_config(*device);
      if (!config) {
        report.set_value(config.error().message());
        return;
      }
      auto stream = build_input_stream(*device, config->sample_rate, config->channels, config->sample_format,
                                       samples, stream_error);
      if (!stream) {
        report.set_value(stream.error().message());
        return;
      }
      if (auto played = (*stream)->play(); !played) {
        report.set_value(played.error().message());
        return;
      }
      report.set_value(RecordingStartInfo{std::move(device_name), config->sample_rate, config->channels});
      stop.wait();
      // Leaving the scope releases the stream (delivery stops) before the device.
    } catch (...) {
      // A thread that fails unexpectedly ends without a report; the start sees its
      // report channel closed.
    }
  };
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return fail(fmt::format("failed to start the capture thread: {}", error.what()));
  }
}

Result<InputConfig> choose_recording_input_config(const InputDevice& device) {
  auto default_config = device.default_input_config();
  if (!default_config) return fail(std::move(default_config.error()));
  if (default_config->sample_rate >= kLowestRecordingRate && default_config->sample_rate <= kHighestRecordingRate &&
      has_one_or_two_channels(default_config->channels)) {
    return *default_config;
  }
  auto ranges = device.supported_input_configs();
  if (!ranges) return fail(std::move(ranges.error()));
  std::optional<InputConfig> many_channels;
  for (const auto& range : *ranges) {
    if (!is_recording_format(range.sample_format)) continue;
    if (range.max_sample_rate < kLowestRecordingRate || range.min_sample_rate > kHighestRecordingRate) continue;
    const std::uint32_t rate = rate_within_range(range);
    if (has_one_or_two_channels(range.channels)) return range.at_rate(rate);
    if (range.channels > 2 && !many_channels) many_channels = range.at_rate(rate);
  }
  return many_channels.value_or(*default_config);
}

Result<std::unique_ptr<InputStream>> build_input_stream(InputDevice& device, std::uint32_t sample_rate,
                                                        std::uint16_t channels, SampleFormat format,
                                                        std::shared_ptr<SampleBuffer> samples,
                                                        std::shared_ptr<StreamErrorSlot> stream_error) {
  if (!is_recording_format(format)) {
    return fail(fmt::format("当前宿主录音暂不支持采样格式 {}", platform::microphone::sample_format_name(format)));
  }
  platform::microphone::InputCallbacks callbacks;
  callbacks.on_data = [samples = std::move(samples)](platform::microphone::SampleBlock block) {
    if (auto* values = std::get_if<std::span<const std::int16_t>>(&block)) {
      push_i16_samples(*samples, *values);
    } else if (auto* unsigned_values = std::get_if<std::span<const std::uint16_t>>(&block)) {
      push_u16_samples(*samples, *unsigned_values);
    } else if (auto* float_values = std::get_if<std::span<const float>>(&block)) {
      push_f32_samples(*samples, *float_values);
    }
  };
  callbacks.on_error = [stream_error = std::move(stream_error)](std::string text) {
    record_stream_error(*stream_error, std::move(text));
  };
  return device.build_input_stream(InputConfig{sample_rate, channels, format}, std::move(callbacks));
}

void push_i16_samples(SampleBuffer& samples, std::span<const std::int16_t> delivered) {
  (void)samples.with(
      [&](std::vector<std::int16_t>& buffer) { buffer.insert(buffer.end(), delivered.begin(), delivered.end()); },
      std::string());
}

void push_u16_samples(SampleBuffer& samples, std::span<const std::uint16_t> delivered) {
  append_converted<std::uint16_t>(samples, delivered, [](std::uint16_t value) {
    return static_cast<std::int16_t>(static_cast<int>(value) - 32768);
  });
}

void push_f32_samples(SampleBuffer& samples, std::span<const float> delivered) {
  append_converted<float>(samples, delivered, &f32_to_i16);
}

void record_stream_error(StreamErrorSlot& stream_error, std::string text) {
  (void)stream_error.with([&](std::optional<std::string>& slot) { slot = std::move(text); }, std::string());
}

Result<std::string> encode_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t sample_rate,
                                     std::uint16_t channels) {
  if (channels == 0 || sample_rate == 0) {
    return fail("A WAV file needs at least one channel and a sample rate above 0.");
  }
  if (samples.size() % channels != 0) {
    return fail("The number of samples written is not a multiple of the number of channels.");
  }
  const bool extensible = channels > 2;
  const std::size_t header_bytes = extensible ? 68 : 44;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
  const std::uint64_t bytes_per_second = static_cast<std::uint64_t>(sample_rate) * channels * 2;
  constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  if (data_bytes + header_bytes - 8 > kU32Max) {
    return fail("The recording is too long for a WAV file: its samples reach 4 GiB.");
  }
  if (bytes_per_second > kU32Max || channels > 32767) {
    return fail(fmt::format("A WAV file cannot describe {} channels at {} Hz.", channels, sample_rate));
  }

  std::string wav(header_bytes + data_bytes, '\0');
  char* at = wav.data();
  std::memcpy(at, "RIFF", 4);
  put_u32(at + 4, static_cast<std::uint32_t>(header_bytes - 8 + data_bytes));
  std::memcpy(at + 8, "WAVEfmt ", 8);
  put_u32(at + 16, extensible ? 40 : 16);
  put_u16(at + 20, extensible ? kWavFormatExtensible : kWavFormatPcm);
  put_u16(at + 22, channels);
  put_u32(at + 24, sample_rate);
  put_u32(at + 28, static_cast<std::uint32_t>(bytes_per_second));
  put_u16(at + 32, static_cast<std::uint16_t>(channels * 2));
  put_u16(at + 34, 16);
  std::size_t data_chunk = 36;
  if (extensible) {
    put_u16(at + 36, 22);
    put_u16(at + 38, 16);
    const unsigned mask_bits = std::min<unsigned>(channels, 18);
    put_u32(at + 40, static_cast<std::uint32_t>((std::uint64_t{1} << mask_bits) - 1));
    std::memcpy(at + 44, kPcmSubFormat, sizeof(kPcmSubFormat));
    data_chunk = 60;
  }
  std::memcpy(at + data_chunk, "data", 4);
  put_u32(at + data_chunk + 4, static_cast<std::uint32_t>(data_bytes));

  char* data = at + header_bytes;
  if constexpr (std::endian::native == std::endian::little) {
    if (!samples.empty()) std::memcpy(data, samples.data(), data_bytes);
  } else {
    for (std::size_t index = 0; index < samples.size(); ++index) {
      put_u16(data + 2 * index, static_cast<std::uint16_t>(samples[index]));
    }
  }
  return wav;
}

}  // namespace vantor::commands::audio
