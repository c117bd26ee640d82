#include "app/embedded_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/app_context.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::app {
namespace {

namespace fs = std::filesystem;

bool have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string run_shell(const std::string& command) {
  platform::process::ProcessOptions options;
  options.argv = {"/bin/sh", "-c", command};
  auto output = platform::process::run_process(options);
  EXPECT_TRUE(output && output->status.success()) << command;
  return output ? output->stdout_text : "";
}

TEST(EmbeddedAssets, GetComparesKeysExactlyAndDecompressesTheStartPage) {
  const AssetSource assets(frontend_asset_table());
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with("<!doctype html>"));
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("lang=\"zh-CN\""), std::string::npos);
  EXPECT_EQ(page->find("<script>"), std::string::npos);  // no inline script
  for (const char* absent : {"/Index.html", "index.html", "/index.html/", "/", "", "/settings/x"}) {
    EXPECT_FALSE(assets.get(absent)) << absent;
  }
}

TEST(EmbeddedAssets, EveryScriptHasItsSha256HashAndEveryStreamDecodesWithTheBrotliProgram) {
  if (!have_program("brotli") || !have_program("openssl")) GTEST_SKIP() << "brotli or openssl is not installed";
  testing::TempHome home;
  const AssetSource assets(frontend_asset_table());
  std::set<std::string> hashes;
  for (const CspHash& hash : assets.page_hashes("/index.html")) {
    EXPECT_EQ(hash.kind, CspHashKind::script);
    hashes.insert(std::string(hash.text));
  }
  EXPECT_EQ(assets.page_hashes("/no/such/page").size(), hashes.size());

  std::size_t scripts = 0;
  std::string previous;
  for (const EmbeddedAsset& asset : assets.iterate()) {
    EXPECT_LT(previous, asset.key);  // byte order, no key twice
    previous = std::string(asset.key);
    auto content = assets.get(asset.key);
    ASSERT_TRUE(content) << asset.key;
    const fs::path stream = home.tmp() / "stream.br";
    const fs::path plain = home.tmp() / "plain";
    write_bytes(stream, {reinterpret_cast<const char*>(asset.stored.data()), asset.stored.size()});
    write_bytes(plain, *content);
    EXPECT_EQ(run_shell("brotli -d -c '" + stream.string() + "'"), *content) << asset.key;
    if (asset.key.ends_with(".js")) {
      ++scripts;
      std::string digest = run_shell("openssl dgst -sha256 -binary '" + plain.string() + "' | base64");
      while (!digest.empty() && digest.back() == '\n') digest.pop_back();
      const std::string expected = "'sha256-" + digest + "'";
      EXPECT_EQ(expected.size(), 53u);
      EXPECT_TRUE(hashes.contains(expected)) << asset.key << " " << expected;
    }
  }
  EXPECT_GT(scripts, 0u);
  EXPECT_EQ(hashes.size(), scripts);
}

TEST(EmbeddedAssets, DamagedStreamsGiveNothingAndLargeOnesGrowTheBuffer) {
  if (!have_program("brotli")) GTEST_SKIP() << "brotli is not installed";
  testing::TempHome home;
  std::string text;
  for (int i = 0; text.size() < 600'000; ++i) text += "line " + std::to_string(i * 7919 % 100'003) + "\n";
  write_bytes(home.tmp() / "big", text);
  const std::string stream = run_shell("brotli -c -w 22 '" + (home.tmp() / "big").string() + "'");
  ASSERT_LT(stream.size() * 4, text.size());  // needs more than the first guess
  const auto bytes = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(decompress_brotli(bytes(stream)), text);
  EXPECT_FALSE(decompress_brotli(bytes(stream.substr(0, stream.size() / 2))));
  EXPECT_FALSE(decompress_brotli(bytes(stream + "x")));
  EXPECT_FALSE(decompress_brotli(bytes("not brotli at all")));

  // A table entry whose stream is damaged answers like an absent key.
  const std::string damaged = stream.substr(0, 40);
  const EmbeddedAsset entries[] = {{"/broken.txt", bytes(damaged)}};
  const AssetSource broken(EmbeddedAssetTable{entries, {}, {}});
  EXPECT_TRUE(broken.find("/broken.txt"));
  EXPECT_FALSE(broken.get("/broken.txt"));
}

TEST(EmbeddedAssets, TheContextCarriesTheRawWindowIconAndNoOptionalParts) {
  const ApplicationContext context = build_context(frontend_asset_table());
  EXPECT_EQ(context.default_window_icon.width, 1080u);
  EXPECT_EQ(context.default_window_icon.height, 1080u);
  ASSERT_EQ(context.default_window_icon.rgba.size(), 4'665'600u);
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data());  // never copied
  // The corner lies outside the rounded square: fully transparent.
  EXPECT_EQ(context.default_window_icon.rgba[3], 0);
  EXPECT_FALSE(context.app_icon);
  EXPECT_FALSE(context.plugin_global_scripts);
}

}  // namespace
}  // namespace vantor::app
