// Get of every key of the embedded front end (lookup, a decoder of its own, a buffer
// grown without knowing the decoded size), against the least any Get must do: bare
// BrotliDecoderDecompress of the same streams into a buffer of the known decoded size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <brotli/decode.h>

#include "app/embedded_assets.h"

namespace {

using namespace vantor::app;

const AssetSource& source() {
  static const AssetSource assets(frontend_asset_table());
  return assets;
}

void BM_AssetSourceGetEveryKey(benchmark::State& state) {
  const AssetSource& assets = source();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const EmbeddedAsset& asset : assets.iterate()) {
      auto content = assets.get(asset.key);
      bytes += content->size();
      benchmark::DoNotOptimize(content);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AssetSourceGetEveryKey);

void BM_BareBrotliDecompressEveryStream(benchmark::State& state) {
  const AssetSource& assets = source();
  std::vector<std::size_t> sizes;
  for (const EmbeddedAsset& asset : assets.iterate()) sizes.push_back(assets.get(asset.key)->size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::size_t index = 0;
    for (const EmbeddedAsset& asset : assets.iterate()) {
      std::size_t size = sizes[index++];
      std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
      BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size, buffer.get());
      bytes += size;
      benchmark::DoNotOptimize(buffer);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BareBrotliDecompressEveryStream);

}  // namespace

BENCHMARK_MAIN();
