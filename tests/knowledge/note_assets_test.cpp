#include "knowledge/note_assets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::knowledge {
namespace {

namespace fs = std::filesystem;

const std::string kAssetPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-picture";
const std::string kAssetMp4 = std::string("\0\0\0\x18" "ftypisom", 12) + "rest-of-video";

std::string read_asset_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_asset_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(AssetExtensionFromUrlOrPath, ReadsThePathsLastSegment) {
  EXPECT_EQ(asset_extension_from_url_or_path("https://a.example/x/PIC.JPEG?q=1.gif#f.png"), "jpg");
  EXPECT_EQ(asset_extension_from_url_or_path(" /tmp/clip.MP4 "), "mp4");
  EXPECT_EQ(asset_extension_from_url_or_path("https://a.example/x/noext"), std::nullopt);
  EXPECT_EQ(asset_extension_from_url_or_path("/tmp/.hidden"), std::nullopt);
  EXPECT_EQ(asset_extension_from_url_or_path("  "), std::nullopt);
}

class NoteAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub.server().Get("/pic", [&](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(kAssetPng, "application/octet-stream");
    });
    stub.server().Get("/clip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAssetMp4, "application/octet-stream");
    });
    stub.server().Get("/to-gopher", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "gopher://127.0.0.1:" + std::to_string(stub.port()) + "/x");
    });
    stub.server().Get("/error-page", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>missing</html>", "text/html");
    });
    stub.server().set_keep_alive_max_count(1);  // no idle connection delays the stub's stop
    stub.start();
  }

  testing::TempHome home;
  fs::path note = home.root() / "note";
  testing::StubServer stub;
  std::atomic<int> hits{0};
};

TEST_F(NoteAssetsTest, StoresDataUrlsDownloadsAndMediaFiles) {
  EXPECT_EQ(materialize_note_asset_source(note, "data:Image/PNG;base64,aGVsbG8=", "images", "image-1", "image"),
            "images/image-1.png");
  EXPECT_EQ(read_asset_file(note / "images/image-1.png"), "hello");
  EXPECT_EQ(materialize_note_asset_source(note, "data:image/jpeg;base64,aGk=", "images", "image-2", "image"),
            "images/image-2.jpg");
  EXPECT_EQ(materialize_note_asset_source(note, "data:image/png", "images", "x", "image").error().message(), "无效 data URL");

  // No extension in the address: the bytes name it; a video with unknown bytes is mp4.
  EXPECT_EQ(materialize_note_asset_source(note, stub.base_url() + "/pic", "images", "cover", "image"),
            "images/cover.png");
  EXPECT_EQ(read_asset_file(note / "images/cover.png"), kAssetPng);
  EXPECT_EQ(materialize_note_asset_source(note, stub.base_url() + "/clip", ".", "video", "video"), "video.mp4");
  // An error page is still the answer of the address.
  EXPECT_EQ(materialize_note_asset_source(note, stub.base_url() + "/error-page", "images", "e", "image"),
            "images/e.png");

  const fs::path local = home.root() / "elsewhere" / "clip.mov";
  write_asset_file(local, kAssetMp4);
  EXPECT_EQ(materialize_note_asset_source(note, "file://" + local.string(), ".", "video", "video"), "video.mov");
  EXPECT_EQ(read_asset_file(note / "video.mov"), kAssetMp4);
  // Already in place: answered without a copy.
  EXPECT_EQ(materialize_note_asset_source(note, (note / "video.mov").string(), ".", "video", "video"), "video.mov");
  // No temporary leftovers.
  for (const auto& entry : fs::recursive_directory_iterator(note)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST_F(NoteAssetsTest, RefusesBlankMissingAndNonMediaSources) {
  EXPECT_EQ(materialize_note_asset_source(note, "   ", "images", "image-1", "image").error().message(), "未提供可用的图片源");
  EXPECT_EQ(materialize_note_asset_source(note, "", ".", "video", "video").error().message(), "未提供可用的视频源");
  EXPECT_EQ(materialize_note_asset_source(note, " /no/such/pic.png ", "images", "image-1", "image").error().message(),
            "未找到可用的图片源: /no/such/pic.png");

  // A readable file that is no picture (a key, a document) is never copied in.
  const fs::path secret = home.root() / "id_rsa";
  write_asset_file(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
  EXPECT_EQ(materialize_note_asset_source(note, secret.string(), "images", "image-1", "image").error().message(),
            "未找到可用的图片源: " + secret.string());
  EXPECT_EQ(materialize_note_asset_source(note, secret.string(), ".", "video", "video").error().message(),
            "未找到可用的视频源: " + secret.string());
  // A picture is not taken as a video, nor a video as a picture.
  const fs::path picture = home.root() / "p.png";
  write_asset_file(picture, kAssetPng);
  EXPECT_FALSE(materialize_note_asset_source(note, picture.string(), ".", "video", "video"));
  EXPECT_TRUE(materialize_note_asset_source(note, picture.string(), "images", "image-1", "image"));
  EXPECT_FALSE(fs::exists(note / "id_rsa"));
  EXPECT_FALSE(fs::exists(note / "video.png"));
}

TEST_F(NoteAssetsTest, SpeaksOnlyHttpAndHttpsRedirectsIncluded) {
  EXPECT_EQ(materialize_note_asset_source(note, "gopher://127.0.0.1/x", "images", "image-1", "image").error().message(),
            "未找到可用的图片源: gopher://127.0.0.1/x");
  auto redirected = materialize_note_asset_source(note, stub.base_url() + "/to-gopher", "images", "image-1", "image");
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().message().find("curl: ("), std::string::npos) << redirected.error();
  EXPECT_FALSE(fs::exists(note / "images" / "image-1.png"));
  EXPECT_FALSE(download_to_file("file:///etc/passwd", note / "x"));
}

TEST(MediaSignatureKind, NamesPicturesAudioAndVideo) {
  testing::TempHome home;
  struct Case {
    std::string bytes;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {kAssetPng, "image"},
      {"\xFF\xD8\xFF\xE0rest", "image"},
      {"<?xml?><svg xmlns='x'/>", "image"},
      {kAssetMp4, "video"},
      {std::string("\0\0\0\x18" "ftypM4A ", 12), "audio"},
      {"ID3\x03rest", "audio"},
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "audio"},
      {"\x1A\x45\xDF\xA3webm", "video"},
      {"plain text", std::nullopt},
      {"", std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path file = home.root() / ("f" + std::to_string(index++));
    write_asset_file(file, c.bytes);
    EXPECT_EQ(media_signature_kind(file), c.kind) << index;
  }
}

}  // namespace
}  // namespace vantor::knowledge
