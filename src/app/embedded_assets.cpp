#include "app/embedded_assets.h"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

namespace vantor::app {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Front-end text shrinks to a third or less, so four times the stored size usually
// holds the whole file at the first try; pictures need about their own size.
std::size_t first_capacity(std::size_t stored) { return std::max<std::size_t>(stored * 4, 1024); }

}  // namespace

std::optional<std::string> decompress_brotli(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::string out;
  std::size_t written = 0;
  std::size_t capacity = first_capacity(stream.size());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Grows the buffer without clearing the new space: the decoder writes it.
    out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t size) {
      std::size_t available_out = size - written;
      auto* next_out = reinterpret_cast<std::uint8_t*>(buffer) + written;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      written = size - available_out;
      return written;
    });
    capacity *= 2;
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

const EmbeddedAsset* AssetSource::find(std::string_view key) const {
  auto entry = std::lower_bound(table_.assets.begin(), table_.assets.end(), key,
                                [](const EmbeddedAsset& asset, std::string_view wanted) {
                                  return asset.key < wanted;
                                });
  if (entry == table_.assets.end() || entry->key != key) return nullptr;
  return &*entry;
}

std::optional<std::string> AssetSource::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  return decompress_brotli(asset->stored);
}

std::vector<CspHash> AssetSource::page_hashes(std::string_view page_key) const {
  std::vector<CspHash> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  auto page = std::lower_bound(table_.page_hashes.begin(), table_.page_hashes.end(), page_key,
                               [](const PageHashes& entry, std::string_view wanted) {
                                 return entry.page_key < wanted;
                               });
  if (page != table_.page_hashes.end() && page->page_key == page_key) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace vantor::app
