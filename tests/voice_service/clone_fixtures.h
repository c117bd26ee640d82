#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vantor::voice_service::clone_fixtures {

// Writes a media file with ffmpeg from its lavfi sources, e.g.
// {"-f", "lavfi", "-i", "sine=d=2"}.
inline void make_media(const std::filesystem::path& output, std::vector<std::string> inputs) {
  std::filesystem::create_directories(output.parent_path());
  platform::process::ProcessOptions options;
  options.argv = {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
  options.argv.insert(options.argv.end(), inputs.begin(), inputs.end());
  options.argv.push_back(output.string());
  options.timeout = std::chrono::seconds(60);
  auto run = platform::process::run_process(options);
  if (!run || !run->status.success()) {
    throw std::runtime_error("fixture failed: " + (run ? run->stderr_text : run.error().message()));
  }
}

// A QuickTime video of one second with a two-second sine track.
inline void make_video_with_audio(const std::filesystem::path& output) {
  make_media(output, {"-f", "lavfi", "-i", "testsrc=size=160x120:d=1", "-f", "lavfi", "-i", "sine=d=2", "-shortest",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

inline void make_video_without_audio(const std::filesystem::path& output) {
  make_media(output, {"-f", "lavfi", "-i", "testsrc=size=160x120:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// The channel count and sample rate of a canonical RIFF/WAVE header.
inline std::optional<WavFormat> wav_format(const std::string& bytes) {
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
  WavFormat format;
  format.channels = static_cast<std::uint16_t>(byte(22) | (byte(23) << 8));
  format.sample_rate = byte(24) | (byte(25) << 8) | (byte(26) << 16) | (byte(27) << 24);
  return format;
}

// Sets PATH for the scope of the object.
class ScopedPathVariable {
 public:
  explicit ScopedPathVariable(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPathVariable() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPathVariable(const ScopedPathVariable&) = delete;
  ScopedPathVariable& operator=(const ScopedPathVariable&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace vantor::voice_service::clone_fixtures
