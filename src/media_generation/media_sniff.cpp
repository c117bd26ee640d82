// src/media_generation/media_sniff.cpp
#include "media_generation/media_sniff.h"

#include <algorithm>
#include <array>
#include <fstream>

#include <fmt/format.h>

#include "base/text_helpers.h"

namespace vantor::media_generation {
namespace {

// Recognizes media by signatures in its first bytes and turns anything else into a readable error.
// sniff_media_bytes tries the formats in turn, and require_media_bytes compares the result with
// the kind the caller wants. require_media_file reads the start of a file and hands it to the same
// check. The type and extension in a result are views of string literals, so they stay valid after
// the inspected bytes are gone. There is no shared state.
constexpr std::size_t kSniffPreviewChars = 40;

bool sniff_begins_with(std::string_view bytes, std::string_view magic) { return bytes.starts_with(magic); }

bool sniff_holds_at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  // The length is tested first because substr throws when the offset lies beyond the end.
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// The cast matters where char is signed: 0xFF would otherwise become a negative value and the mask
// tests would go wrong. The index must be below the size, which the callers check.
unsigned sniff_byte_at(std::string_view bytes, std::size_t index) { return static_cast<unsigned char>(bytes[index]); }

// An MPEG audio frame header: eleven sync bits and no reserved version, layer, bit rate
// or sample rate (so a JPEG marker or stray 0xFF bytes do not pass).
bool is_mpeg_audio_frame(std::string_view bytes) {
  if (bytes.size() < 3 || sniff_byte_at(bytes, 0) != 0xFF || (sniff_byte_at(bytes, 1) & 0xE0) != 0xE0) return false;
  // The bytes FF FB 90 give version 3, layer 1, bit rate index 9 and sample rate index 0, so they
  // pass. FF F1 has layer 0 and is left to the ADTS test.
  const unsigned version = (sniff_byte_at(bytes, 1) >> 3) & 0x3;
  const unsigned layer = (sniff_byte_at(bytes, 1) >> 1) & 0x3;
  const unsigned bitrate = sniff_byte_at(bytes, 2) >> 4;
  const unsigned sample_rate = (sniff_byte_at(bytes, 2) >> 2) & 0x3;
  return version != 1 && layer != 0 && bitrate != 0xF && sample_rate != 3;
}

// An AAC ADTS header: twelve sync bits and layer 0.
bool is_adts_frame(std::string_view bytes) {
  // The mask 0xF6 covers the last four sync bits and the two layer bits and ignores the other two,
  // so F0, F1, F8 and F9 pass as second byte.
  return bytes.size() >= 2 && sniff_byte_at(bytes, 0) == 0xFF && (sniff_byte_at(bytes, 1) & 0xF6) == 0xF0;
}

std::optional<SniffedMedia> sniff_iso_media(std::string_view bytes) {
  // Bytes 0 to 3 hold the box size, 4 to 7 the type and 8 to 11 the brand, hence the minimum of 12
  // bytes.
  if (!sniff_holds_at(bytes, 4, "ftyp") || bytes.size() < 12) return std::nullopt;
  const std::string_view brand = bytes.substr(8, 4);
  if (brand == "M4A " || brand == "M4B ") return SniffedMedia{SniffedKind::audio, "audio/mp4", "m4a"};
  // Still images in the same box format (HEIF, AVIF) are not video.
  for (std::string_view still : {"heic", "heix", "mif1", "msf1", "avif", "avis"}) {
    if (brand == still) return std::nullopt;
  }
  // Every brand not singled out above is taken as MP4 video; require_media_bytes can still relabel
  // it as sound.
  return SniffedMedia{SniffedKind::video, "video/mp4", "mp4"};
}

std::string_view sniffed_kind_name(SniffedKind kind) {
  switch (kind) {
    case SniffedKind::image:
      return "image";
    case SniffedKind::audio:
      return "audio";
    case SniffedKind::video:
      return "video";
  }
  return "media";
}

// A few words on bytes that are no known media, with their first characters when they
// are text, for an error a user can act on.
std::string describe_unknown_bytes(std::string_view bytes) {
  const std::string_view text = trim_text(bytes);
  // Input of nothing but white space is reported as empty too.
  if (text.empty()) return "an empty answer";
  const std::string_view head = text.substr(0, kSniffPreviewChars);
  const bool printable = std::all_of(head.begin(), head.end(), [](char c) {
    // Bytes from 0x80 up count as printable, so UTF-8 text is previewed and not shown as hex.
    return static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\r' || c == '\t';
  });
  if (!printable) {
    std::string hex;
    // The hex shows up to eight bytes of the untrimmed input, so leading white space stays visible
    // here.
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 8); ++i) {
      hex += fmt::format("{:02x}", sniff_byte_at(bytes, i));
    }
    return fmt::format("unknown bytes {}", hex);
  }
  // A UTF-8 character takes at most four bytes, so 160 bytes are enough for 40 characters, and one
  // cut in half at the end falls after the fortieth.
  std::string preview(take_chars(utf8_lossy(std::string(text.substr(0, kSniffPreviewChars * 4))), kSniffPreviewChars));
  for (char& c : preview) {
    // Line breaks and tabs become spaces so that the error stays on one line.
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  const char first = text.front();
  const std::string_view what = first == '<'                    ? "an HTML or XML page"
                                : (first == '{' || first == '[') ? "JSON text"
                                                                 : "text";
  return fmt::format("{} beginning \"{}\"", what, preview);
}

}  // namespace

std::optional<SniffedMedia> sniff_media_bytes(std::string_view head) {
  const std::string_view bytes = head.substr(0, std::min(head.size(), kMediaSniffBytes));
  if (sniff_begins_with(bytes, "\x89PNG\r\n\x1a\n")) return SniffedMedia{SniffedKind::image, "image/png", "png"};
  if (sniff_begins_with(bytes, "\xFF\xD8\xFF")) return SniffedMedia{SniffedKind::image, "image/jpeg", "jpg"};
  if (sniff_begins_with(bytes, "GIF87a") || sniff_begins_with(bytes, "GIF89a")) {
    return SniffedMedia{SniffedKind::image, "image/gif", "gif"};
  }
  // RIFF is a shared container: the format name stands at offset 8, after the tag and a four-byte
  // size. A RIFF file of another format matches neither test and stays unknown.
  if (sniff_begins_with(bytes, "RIFF") && sniff_holds_at(bytes, 8, "WEBP")) {
    return SniffedMedia{SniffedKind::image, "image/webp", "webp"};
  }
  if (sniff_begins_with(bytes, "RIFF") && sniff_holds_at(bytes, 8, "WAVE")) {
    return SniffedMedia{SniffedKind::audio, "audio/wav", "wav"};
  }
  if (sniff_begins_with(bytes, "ID3") || is_mpeg_audio_frame(bytes)) {
    return SniffedMedia{SniffedKind::audio, "audio/mpeg", "mp3"};
  }
  if (is_adts_frame(bytes)) return SniffedMedia{SniffedKind::audio, "audio/aac", "aac"};
  if (sniff_begins_with(bytes, "OggS")) return SniffedMedia{SniffedKind::audio, "audio/ogg", "ogg"};
  if (sniff_begins_with(bytes, "fLaC")) return SniffedMedia{SniffedKind::audio, "audio/flac", "flac"};
  if (auto iso = sniff_iso_media(bytes)) return iso;
  // Matroska's EBML header; only its WebM profile is taken.
  if (sniff_begins_with(bytes, "\x1A\x45\xDF\xA3") && bytes.find("webm") != std::string_view::npos) {
    return SniffedMedia{SniffedKind::video, "video/webm", "webm"};
  }
  return std::nullopt;
}

Result<SniffedMedia> require_media_bytes(std::string_view bytes, SniffedKind expected, std::string_view what) {
  std::optional<SniffedMedia> sniffed = sniff_media_bytes(bytes);
  // The video containers also carry sound alone.
  if (sniffed && expected == SniffedKind::audio && sniffed->kind == SniffedKind::video) {
    // With audio expected, an MP4 of brand "isom" changes from "video/mp4" to "audio/mp4" with
    // extension "m4a". The reverse is not done: an M4A file fails when video is expected.
    sniffed = sniffed->extension == "webm" ? SniffedMedia{SniffedKind::audio, "audio/webm", "webm"}
                                           : SniffedMedia{SniffedKind::audio, "audio/mp4", "m4a"};
  }
  if (sniffed && sniffed->kind == expected) return *sniffed;
  if (sniffed) {
    // Known media of the wrong kind is named by its type, for example "(audio audio/mpeg)";
    // unknown bytes get a description instead.
    return fail(fmt::format("{} is not {} data ({} {})", what, sniffed_kind_name(expected),
                            sniffed_kind_name(sniffed->kind), sniffed->mime_type));
  }
  return fail(fmt::format("{} is not {} data ({})", what, sniffed_kind_name(expected), describe_unknown_bytes(bytes)));
}

Result<SniffedMedia> require_media_file(const std::filesystem::path& file, SniffedKind expected,
                                        std::string_view what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("{} could not be read back", what));
  // More than the sniffer needs, so that describe_unknown_bytes has enough text for its preview.
  std::array<char, 256> head{};
  in.read(head.data(), head.size());
  // A file shorter than the buffer makes the read fail, but gcount still tells how many bytes
  // arrived. An empty file gives 0 and is reported as an empty answer.
  return require_media_bytes(std::string_view(head.data(), static_cast<std::size_t>(in.gcount())), expected, what);
}

}  // namespace vantor::media_generation
