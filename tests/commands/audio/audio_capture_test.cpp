/*
 * Checks the path of recorded sound from device to file: choosing an input configuration, running
 * the capture thread, turning delivered samples into signed 16-bit values and encoding them as WAV
 * bytes. A fake host plays the microphone, so devices, ranges and failures are set per case and
 * audio is delivered by hand. The thread answers once through a promise, with start details or an
 * error text, and then holds the stream until its stop channel is signalled or closed. Sample
 * buffer and error slot are shared with the thread.
 */
#include "commands/audio/capture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "fake_capture_host.h"

namespace vantor::commands::audio {
namespace {

using platform::microphone::InputConfigRange;
using testing::FakeCaptureHost;

// WAV numbers are little-endian, so the bytes are taken from the highest offset down: 2A 00 00 00
// gives 42. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into
// the upper bits.
std::uint32_t wav_u32(const std::string& wav, std::size_t at) {
  std::uint32_t value = 0;
  for (int byte = 3; byte >= 0; --byte) value = (value << 8) | static_cast<unsigned char>(wav[at + byte]);
  return value;
}

std::uint16_t wav_u16(const std::string& wav, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(wav[at]) |
                                    (static_cast<unsigned char>(wav[at + 1]) << 8));
}

// Copies the samples out under the buffer's own access. A damaged buffer has no value to
// dereference, so this is for buffers expected to be intact.
std::vector<std::int16_t> buffer_of(SampleBuffer& samples) {
  return *samples.with([](const std::vector<std::int16_t>& buffer) { return buffer; }, "damaged");
}

TEST(AudioCaptureConversion, SamplesBecomeSigned16BitInOrder) {
  SampleBuffer samples;
  const std::int16_t signed_values[] = {-32768, -1, 0, 32767};
  push_i16_samples(samples, signed_values);
  // Unsigned samples are centred on 32768, which is subtracted: 0 becomes -32768, 32768 becomes 0
  // and 65535 becomes 32767.
  const std::uint16_t unsigned_values[] = {0, 32768, 65535};
  push_u16_samples(samples, unsigned_values);
  // Floats are scaled by 32767, not 32768, so -1.0 gives -32767. 0.25 gives 8191.75 and rounds to
  // 8192; 0.5 gives 16383.5 and rounds to 16384. Values beyond full scale, infinity included, are
  // clamped, and NaN becomes silence.
  const float float_values[] = {1.0f, -1.0f, 1.5f, -1.5f, 0.25f, -0.25f, std::nanf(""), 0.5f,
                                std::numeric_limits<float>::infinity()};
  push_f32_samples(samples, float_values);
  EXPECT_EQ(buffer_of(samples), (std::vector<std::int16_t>{-32768, -1, 0, 32767,            // unchanged
                                                           -32768, 0, 32767,                // offset removed
                                                           32767, -32767, 32767, -32767,    // saturate at ±32767
                                                           8192, -8192, 0, 16384, 32767}));  // half away from zero
}

TEST(AudioCaptureConversion, DamagedBufferDropsDeliveriesAndTheErrorSlotKeepsTheLatest) {
  SampleBuffer samples;
  // An exception thrown inside the access passes through to the caller and leaves the buffer
  // damaged for good; later accesses answer an error instead of running their function.
  EXPECT_THROW((void)samples.with([](std::vector<std::int16_t>&) -> int { throw std::runtime_error("x"); }, ""),
               std::runtime_error);
  const std::int16_t values[] = {1, 2};
  push_i16_samples(samples, values);  // no throw, nothing kept
  EXPECT_FALSE(samples.with([](auto&) { return 0; }, "damaged").has_value());

  StreamErrorSlot errors;
  record_stream_error(errors, "first failure");
  record_stream_error(errors, "second failure");
  EXPECT_EQ(*errors.with([](const std::optional<std::string>& text) { return text; }, ""),
            std::optional<std::string>("second failure"));
}

TEST(AudioCaptureWav, MonoFileHasThePlainHeader) {
  const std::int16_t samples[] = {1, -2, 0x1234};
  auto wav = encode_wav_bytes(samples, 16000, 1);
  ASSERT_TRUE(wav) << wav.error();
  // 44 header bytes plus three samples of two bytes each make 50.
  ASSERT_EQ(wav->size(), 50u);
  EXPECT_EQ(wav->substr(0, 4), "RIFF");
  // The RIFF size leaves out the first eight bytes, the tag and the size field itself: 50 - 8 =
  // 42.
  EXPECT_EQ(wav_u32(*wav, 4), 42u);
  EXPECT_EQ(wav->substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav_u32(*wav, 16), 16u);
  EXPECT_EQ(wav_u16(*wav, 20), 1u);
  EXPECT_EQ(wav_u16(*wav, 22), 1u);
  EXPECT_EQ(wav_u32(*wav, 24), 16000u);
  // Bytes per second: 16000 frames of one channel at two bytes. The next field, 2, is the size of
  // one frame.
  EXPECT_EQ(wav_u32(*wav, 28), 32000u);
  EXPECT_EQ(wav_u16(*wav, 32), 2u);
  EXPECT_EQ(wav_u16(*wav, 34), 16u);
  EXPECT_EQ(wav->substr(36, 4), "data");
  EXPECT_EQ(wav_u32(*wav, 40), 6u);
  EXPECT_EQ(wav_u16(*wav, 44), 1u);
  // -2 in two's complement, stored low byte first, reads back as 0xFFFE.
  EXPECT_EQ(wav_u16(*wav, 46), 0xFFFEu);
  EXPECT_EQ(wav_u16(*wav, 48), 0x1234u);
}

TEST(AudioCaptureWav, FourChannelsUseTheExtensibleHeader) {
  const std::vector<std::int16_t> samples(8, 7);  // two frames
  auto wav = encode_wav_bytes(samples, 48000, 4);
  ASSERT_TRUE(wav) << wav.error();
  // The format chunk grows from 16 to 40 bytes, which moves the data from offset 44 to 68; two
  // frames of four samples add 16 bytes.
  ASSERT_EQ(wav->size(), 68u + 16u);
  EXPECT_EQ(wav_u32(*wav, 4), 60u + 16u);
  EXPECT_EQ(wav_u32(*wav, 16), 40u);
  // This tag says that the actual sample format is named further on, by the sixteen-byte
  // identifier at offset 44.
  EXPECT_EQ(wav_u16(*wav, 20), 0xFFFEu);
  EXPECT_EQ(wav_u16(*wav, 22), 4u);
  EXPECT_EQ(wav_u32(*wav, 28), 48000u * 8);
  EXPECT_EQ(wav_u16(*wav, 32), 8u);
  EXPECT_EQ(wav_u16(*wav, 36), 22u);
  EXPECT_EQ(wav_u16(*wav, 38), 16u);
  // The channel mask sets one low bit per channel: four channels give (1 << 4) - 1 = 15.
  EXPECT_EQ(wav_u32(*wav, 40), 15u);
  const unsigned char pcm_guid[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(wav->data() + 44, pcm_guid, 16), 0);
  EXPECT_EQ(wav->substr(60, 4), "data");
  EXPECT_EQ(wav_u32(*wav, 64), 16u);

  // Twenty samples over twenty channels are exactly one frame, so the encoder accepts them and
  // only the limit on the mask is tested.
  auto many = encode_wav_bytes(std::vector<std::int16_t>(20, 0), 8000, 20);
  ASSERT_TRUE(many);
  EXPECT_EQ(wav_u32(*many, 40), (1u << 18) - 1);  // at most 18 mask bits
}

TEST(AudioCaptureWav, RefusesWhatAWavFileCannotHold) {
  const std::int16_t three[] = {1, 2, 3};
  EXPECT_EQ(encode_wav_bytes(three, 48000, 2).error().message(),
            "The number of samples written is not a multiple of the number of channels.");
  EXPECT_FALSE(encode_wav_bytes(three, 48000, 0));
  EXPECT_FALSE(encode_wav_bytes(three, 0, 1));
  // No samples is still a whole number of frames, so the result is a valid file of the header
  // alone.
  auto empty = encode_wav_bytes({}, 48000, 2);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 44u);
}

TEST(AudioCaptureConfig, DefaultIsKeptWhenUsableElseTheRangesAreWalked) {
  using F = SampleFormat;
  struct Case {
    const char* name;
    InputConfig default_config;
    std::vector<InputConfigRange> ranges;
    InputConfig chosen;
  };
  // A range is written as channels, lowest rate, highest rate and format. The rate picked is the
  // one nearest 48 kHz inside the range, so 8000 to 22050 gives 22050 and 96000 to 192000 gives
  // 96000. A usable default is kept even in I32, which the capture thread refuses later, while
  // ranges in I32 are passed over. Ranges with more than two channels serve only when no mono or
  // stereo one fits, and then the first one counts.
  const std::vector<Case> cases = {
      {"usable default kept, format aside", {44100, 1, F::f32}, {}, {44100, 1, F::f32}},
      {"usable default in I32 kept", {48000, 2, F::i32}, {}, {48000, 2, F::i32}},
      {"wide range at 48 kHz", {192000, 2, F::f32}, {{2, 8000, 192000, F::f32}}, {48000, 2, F::f32}},
      {"low range at its top", {192000, 2, F::f32}, {{2, 8000, 22050, F::f32}}, {22050, 2, F::f32}},
      {"high range at 96 kHz", {192000, 2, F::f32}, {{2, 96000, 192000, F::f32}}, {96000, 2, F::f32}},
      {"range above 96 kHz skipped", {192000, 2, F::f32}, {{1, 176400, 192000, F::i16}}, {192000, 2, F::f32}},
      {"unusable formats and rates skipped",
       {192000, 2, F::f32},
       {{1, 8000, 48000, F::i32}, {1, 100, 4000, F::i16}, {1, 100000, 192000, F::i16}, {1, 8000, 16000, F::u16}},
       {16000, 1, F::u16}},
      {"first many-channel range remembered",
       {44100, 4, F::i16},
       {{4, 8000, 48000, F::i16}, {6, 8000, 48000, F::f32}},
       {48000, 4, F::i16}},
      {"later mono range wins over remembered", {44100, 4, F::i16},
       {{4, 8000, 48000, F::i16}, {1, 8000, 44100, F::f32}}, {44100, 1, F::f32}},
      {"nothing usable: default unchanged", {192000, 8, F::i16}, {{8, 8000, 48000, F::i32}}, {192000, 8, F::i16}},
  };
  for (const Case& c : cases) {
    FakeCaptureHost::Device setup;
    setup.default_config = c.default_config;
    setup.ranges = c.ranges;
    FakeCaptureHost host(setup);
    auto device = host.default_input_device();
    auto chosen = choose_recording_input_config(*device);
    ASSERT_TRUE(chosen) << c.name;
    EXPECT_EQ(chosen->sample_rate, c.chosen.sample_rate) << c.name;
    EXPECT_EQ(chosen->channels, c.chosen.channels) << c.name;
    EXPECT_EQ(chosen->sample_format, c.chosen.sample_format) << c.name;
  }

  FakeCaptureHost::Device broken;
  broken.default_config = fail("device config unavailable");
  FakeCaptureHost broken_host(broken);
  EXPECT_EQ(choose_recording_input_config(*broken_host.default_input_device()).error().message(), "device config unavailable");
}

// Runs a capture thread to its report and answers it with the thread joined after a stop.
StartReport run_capture_to_report(FakeCaptureHost& host_state, std::shared_ptr<FakeCaptureHost> host,
                                  std::shared_ptr<SampleBuffer> samples) {
  std::promise<StartReport> report;
  // The future has to be taken before the promise is moved into the thread.
  auto reported = report.get_future();
  auto [sender, receiver] = stop_channel();
  auto thread = spawn_recording_thread(std::move(host), std::move(report), std::move(receiver), samples,
                                       std::make_shared<StreamErrorSlot>());
  EXPECT_TRUE(thread);
  // Blocks until the thread has either started the stream or given up, so the checks below need no
  // sleep.
  StartReport result = reported.get();
  if (std::holds_alternative<RecordingStartInfo>(result)) {
    EXPECT_TRUE(host_state.playing());
    const std::int16_t values[] = {5, 6};
    EXPECT_TRUE(host_state.deliver(std::span<const std::int16_t>(values)));
  }
  // Sent after a failed start too, so both outcomes go through the same stop and join.
  sender.send();
  thread->join();
  EXPECT_FALSE(host_state.playing());  // the stream is released when the thread ends
  return result;
}

TEST(AudioCaptureThread, ReportsTheStreamOrTheFirstFailure) {
  using F = SampleFormat;
  {
    auto host = std::make_shared<FakeCaptureHost>(std::nullopt);
    auto report = run_capture_to_report(*host, host, std::make_shared<SampleBuffer>());
    EXPECT_EQ(std::get<std::string>(report), "未检测到可用麦克风设备");
  }
  {
    FakeCaptureHost::Device setup;
    setup.default_config = InputConfig{48000, 2, F::i32};
    auto host = std::make_shared<FakeCaptureHost>(setup);
    auto report = run_capture_to_report(*host, host, std::make_shared<SampleBuffer>());
    EXPECT_EQ(std::get<std::string>(report), "当前宿主录音暂不支持采样格式 I32");
    // The format is refused before a stream is opened, not by a failing stream.
    EXPECT_EQ(host->streams_built(), 0);
  }
  {
    FakeCaptureHost::Device setup;
    setup.play_error = "stream could not start";
    auto host = std::make_shared<FakeCaptureHost>(setup);
    auto report = run_capture_to_report(*host, host, std::make_shared<SampleBuffer>());
    EXPECT_EQ(std::get<std::string>(report), "stream could not start");
  }
  {
    FakeCaptureHost::Device setup;
    setup.name = fail("no name");
    // 192 kHz is not a usable default, so the range is walked and 48000 is reported: the start
    // details carry the chosen configuration, not the device's default.
    setup.default_config = InputConfig{192000, 2, F::f32};
    setup.ranges = std::vector<InputConfigRange>{{2, 8000, 192000, F::f32}};
    auto host = std::make_shared<FakeCaptureHost>(setup);
    auto samples = std::make_shared<SampleBuffer>();
    auto report = run_capture_to_report(*host, host, samples);
    const auto& info = std::get<RecordingStartInfo>(report);
    EXPECT_EQ(info.device_name, "默认输入设备");
    EXPECT_EQ(info.sample_rate, 48000u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(host->last_config()->sample_format, F::f32);
    EXPECT_EQ(buffer_of(*samples), (std::vector<std::int16_t>{5, 6}));
  }
}

TEST(AudioCaptureThread, ADroppedSenderStopsTheThread) {
  auto host = std::make_shared<FakeCaptureHost>();
  std::promise<StartReport> report;
  auto reported = report.get_future();
  // Held in an optional so the test decides when the sender is destroyed, outside the scope that
  // creates the channel.
  std::optional<StopSender> sender;
  std::thread thread;
  {
    auto [stop_sender, receiver] = stop_channel();
    sender.emplace(std::move(stop_sender));
    thread = *spawn_recording_thread(host, std::move(report), std::move(receiver), std::make_shared<SampleBuffer>(),
                                     std::make_shared<StreamErrorSlot>());
  }
  ASSERT_TRUE(std::holds_alternative<RecordingStartInfo>(reported.get()));
  // Destroys the sender without calling send(). If a closed channel did not end the thread, the
  // join below would never return.
  sender.reset();
  thread.join();
  EXPECT_FALSE(host->playing());
}

}  // namespace
}  // namespace vantor::commands::audio
