#pragma once

// The front end compiled into the program: every file of the front-end folder as one
// Brotli stream, the script hashes a content security policy would list, and the
// default window icon as raw pixels. All of it is read-only data made when the program
// is built; nothing here allocates until a file is asked for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::app {

// One file: its key ("/index.html", "/assets/index-Q2xv8TmA.js") and its whole content
// as one Brotli stream. Files with identical content share the stored bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

enum class CspHashKind { script, style };

// "'sha256-<base64 digest>'" of one script, as a policy's source list takes it.
struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view text;
};

// The inline-script hashes of one HTML page.
struct PageHashes {
  std::string_view page_key;
  std::span<const CspHash> hashes;
};

// The three parts of the embedded table. Both lookups are ordered by key bytes.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const CspHash> global_hashes;  // one per ".js" file
  std::span<const PageHashes> page_hashes;
};

// Raw pixels: 4 bytes per pixel (red, green, blue, straight alpha), rows top down.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The table and the icon generated from frontend/ when the program was built.
EmbeddedAssetTable frontend_asset_table();
WindowIcon default_window_icon();

// What the shell serves the front end from. Get decompresses afresh on every call
// (nothing is cached) into a buffer of the caller's, with decoder state of its own, so
// any thread may call it.
class AssetSource {
 public:
  explicit AssetSource(EmbeddedAssetTable table) : table_(table) {}

  // Called by the shell once it runs; there is nothing to prepare.
  void setup() const {}

  // The file's whole content, or nothing when the key is absent (compared byte for
  // byte) or its stream does not decode.
  std::optional<std::string> get(std::string_view key) const;

  // The entry stored under `key`, still compressed, or null.
  const EmbeddedAsset* find(std::string_view key) const;

  // Every entry with its stored bytes, in key order.
  std::span<const EmbeddedAsset> iterate() const { return table_.assets; }

  // The global script hashes followed by the page's own ones; decompresses nothing.
  std::vector<CspHash> page_hashes(std::string_view page_key) const;

 private:
  EmbeddedAssetTable table_;
};

// Decodes one whole Brotli stream whose decoded length is not known; nothing when the
// stream is damaged, truncated or followed by other bytes.
std::optional<std::string> decompress_brotli(std::span<const std::uint8_t> stream);

}  // namespace vantor::app
