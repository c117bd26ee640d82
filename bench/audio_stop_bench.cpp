// The stop of a long recording: ten minutes of 48 kHz stereo samples become a WAV file
// and its Base64 text inside the stop answer. The baseline is the least any encoder
// must do with the same samples: one copy and OpenSSL's Base64 of the copy.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/audio/recording_channel.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint64_t kDurationMs = 10 * 60 * 1000;

const std::vector<std::int16_t>& ten_minutes_of_samples() {
  static const std::vector<std::int16_t> samples = [] {
    std::vector<std::int16_t> values(static_cast<std::size_t>(kRate) * kChannels * (kDurationMs / 1000));
    for (std::size_t index = 0; index < values.size(); ++index) {
      values[index] = static_cast<std::int16_t>((index * 7919) & 0xFFFF);
    }
    return values;
  }();
  return samples;
}

void BM_StopAnswerTenMinutesStereo(benchmark::State& state) {
  const auto& samples = ten_minutes_of_samples();
  for (auto _ : state) {
    auto answer = vantor::commands::audio::recording_stop_answer(false, samples, std::nullopt, kDurationMs, kRate,
                                                                 kChannels, "bench microphone");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_StopAnswerBaselineCopyAndBase64(benchmark::State& state) {
  const auto& samples = ten_minutes_of_samples();
  const std::size_t bytes = samples.size() * sizeof(std::int16_t);
  for (auto _ : state) {
    std::string wav(44 + bytes, '\0');
    std::memcpy(wav.data() + 44, samples.data(), bytes);
    std::string encoded(4 * ((wav.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        reinterpret_cast<const unsigned char*>(wav.data()), static_cast<int>(wav.size()));
    encoded.resize(static_cast<std::size_t>(written));
    benchmark::DoNotOptimize(encoded);
  }
}

}  // namespace

BENCHMARK(BM_StopAnswerTenMinutesStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopAnswerBaselineCopyAndBase64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
