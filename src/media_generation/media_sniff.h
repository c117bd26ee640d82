// src/media_generation/media_sniff.h
//
// What a provider's bytes really are. Providers and proxies answer error pages, JSON
// texts and other formats than the one asked for, sometimes under a success status, so
// a generated image, speech or video file is named and typed after its first bytes, and
// bytes that are no known media are refused before anything is stored.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor::media_generation {

enum class SniffedKind { image, audio, video };

struct SniffedMedia {
  SniffedKind kind;
  std::string_view mime_type;  // "image/jpeg"
  std::string_view extension;  // "jpg", without the dot
};

// How many leading bytes `sniff_media_bytes` looks at; fewer are fine.
inline constexpr std::size_t kMediaSniffBytes = 64;

// The media the bytes begin with: PNG, JPEG, WebP, GIF; MP3 (ID3 tag or MPEG audio
// frame), WAV, OGG, FLAC, AAC (ADTS); MP4 and M4A (ISO "ftyp"), WebM. Nothing for any
// other bytes (HTML, JSON, text, an empty answer).
std::optional<SniffedMedia> sniff_media_bytes(std::string_view head);

// The sniffed media of `bytes` when it is of `expected` kind; otherwise an error text
// "<what> is not <kind> data (<a short description of what it begins with>)".
Result<SniffedMedia> require_media_bytes(std::string_view bytes, SniffedKind expected, std::string_view what);

// The same test over the first bytes of a file.
Result<SniffedMedia> require_media_file(const std::filesystem::path& file, SniffedKind expected,
                                        std::string_view what);

}  // namespace vantor::media_generation
