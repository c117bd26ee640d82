#include "media_generation/media_transfer.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "local_media_roots.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_generation {
namespace {

namespace fs = std::filesystem;

std::string image_transfer_read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void image_transfer_write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(MediaTransfer, DownloadsReportStatusAndPlainContentType) {
  testing::StubServer stub;
  stub.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(std::string(700, 'x'), "text/html");
  });
  stub.server().Get("/img", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("PNGBYTES", "image/png; charset=binary");
  });
  stub.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/img"); });
  stub.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  stub.server().Get("/local", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  stub.start();

  // The stub plays the user's own configured source, whose host may be local.
  const std::string source = stub.base_url() + "/v1";
  const auto download = [&](const std::string& url) {
    return download_http_bytes(url, http_utils::MediaDownloadKind::Image, source);
  };
  const std::string missing = stub.base_url() + "/missing";
  auto failed = download(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "HTTP GET failed status=404 url=" + missing + " body=" + std::string(500, 'x'));

  auto image = download(stub.base_url() + "/hop");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->bytes, "PNGBYTES");
  EXPECT_EQ(image->content_type, "image/png");

  // A provider's address may not lead into an endless chain or onto the local disk.
  auto looping = download(stub.base_url() + "/loop");
  ASSERT_FALSE(looping);
  EXPECT_NE(looping.error().message().find("重定向次数过多"), std::string::npos) << looping.error();
  EXPECT_FALSE(download(stub.base_url() + "/local"));
  // Without the source it came from, a local address is refused before any connection.
  auto unconfigured = download_http_bytes(stub.base_url() + "/img");
  ASSERT_FALSE(unconfigured);
  EXPECT_NE(unconfigured.error().message().find("已拒绝"), std::string::npos) << unconfigured.error();
}

TEST(MediaTransfer, GeneratedImagePrefersInlineBase64OverUrl) {
  testing::TempHome home;
  testing::StubServer stub;
  int downloads = 0;
  stub.server().Get("/img.png", [&](const httplib::Request&, httplib::Response& res) {
    ++downloads;
    res.set_content("FROM-URL", "image/png");
  });
  stub.start();
  const fs::path target = home.root() / "new" / "deeper" / "out.png";

  ASSERT_TRUE(write_generated_image_asset(
      target, Json{{"b64_json", encode_base64("INLINE")}, {"url", stub.base_url() + "/img.png"}}, stub.base_url()));
  EXPECT_EQ(image_transfer_read(target), "INLINE");
  EXPECT_EQ(downloads, 0);

  ASSERT_TRUE(write_generated_image_asset(target, Json{{"b64_json", ""}}));
  EXPECT_EQ(fs::file_size(target), 0u);

  ASSERT_TRUE(write_generated_image_asset(target, Json{{"image", {{"url", stub.base_url() + "/img.png"}}}},
                                          stub.base_url()));
  EXPECT_EQ(image_transfer_read(target), "FROM-URL");
  EXPECT_EQ(downloads, 1);

  auto neither = write_generated_image_asset(target, Json{{"revised_prompt", "x"}});
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message(), "image generation response contained neither b64_json nor url");
}

using testing_support::kJpegBytes;
using testing_support::kPngBytes;
using testing_support::ScopedLocalMediaRoots;

TEST(MediaTransfer, RemoteValuesFromPathsUrlsAndBase64) {
  testing::TempHome home;
  const fs::path picture = home.root() / "ws" / "pic.JPG";
  image_transfer_write(picture, kJpegBytes);
  ScopedLocalMediaRoots roots({home.root() / "ws"});
  const std::string bare_200(200, 'A');

  struct Case {
    std::string value;
    std::string expected;  // "!" + prefix for an expected error beginning
  };
  const Case cases[] = {
      {"  ", ""},
      {" https://x.example/a.png ", "https://x.example/a.png"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {picture.string(), "data:image/jpeg;base64," + encode_base64(kJpegBytes)},
      {"file://" + picture.string(), "data:image/jpeg;base64," + encode_base64(kJpegBytes)},
      {"file:///no/such/pic.png", "!本地图片不存在或无法读取: /no/such/pic.png"},
      {bare_200, bare_200},
      {std::string(100, 'A'), "!No such file"},
      {std::string(100, 'A') + "\n" + std::string(100, 'A'), "!No such file"},
  };
  for (const Case& c : cases) {
    auto remote = normalize_media_value_for_remote(c.value);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(remote) << c.value;
      EXPECT_TRUE(remote.error().message().starts_with(c.expected.substr(1))) << remote.error();
    } else {
      ASSERT_TRUE(remote) << c.value << ": " << remote.error();
      EXPECT_EQ(*remote, c.expected) << c.value;
    }
  }
}

TEST(MediaTransfer, LocalFilesGoOutOnlyAsMediaFromTheAllowedFolders) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path app_data = home.config() / "Vantor";
  const fs::path secret = home.home() / ".ssh" / "id_rsa";
  image_transfer_write(secret, "-----BEGIN OPENSSH PRIVATE KEY-----");
  image_transfer_write(workspace / "pic.png", kPngBytes);
  image_transfer_write(app_data / "sessions" / "s1" / "ref.jpg", kJpegBytes);
  image_transfer_write(workspace / "notes.txt", "plain words");
  image_transfer_write(workspace / "fake.png", "not a picture at all");
  image_transfer_write(workspace / "huge.png", kPngBytes);
  fs::resize_file(workspace / "huge.png", kMaxLocalMediaBytes + 1);
  fs::create_symlink(secret, workspace / "key.png");
  const std::string outside = "本地文件不在工作区或应用数据目录内";
  const std::string not_media = "本地文件不是可发送的图片或媒体文件";

  // Without installed folders nothing local leaves the machine.
  auto unconfigured = normalize_media_value_for_remote((workspace / "pic.png").string());
  ASSERT_FALSE(unconfigured);
  EXPECT_TRUE(unconfigured.error().message().starts_with(outside)) << unconfigured.error();

  ScopedLocalMediaRoots roots({workspace, app_data});
  struct Case {
    std::string value;
    std::string error_start;  // empty: accepted
  };
  const Case cases[] = {
      {(workspace / "pic.png").string(), ""},
      {"file://" + (app_data / "sessions" / "s1" / "ref.jpg").string(), ""},
      {secret.string(), outside},
      {"file://" + secret.string(), outside},
      {(workspace / "key.png").string(), outside},  // a link inside leading out
      {(workspace / ".." / "home" / ".ssh" / "id_rsa").string(), outside},
      {(workspace / "notes.txt").string(), not_media},
      {(workspace / "fake.png").string(), not_media},
      {(workspace / "huge.png").string(), "本地媒体文件超过 50 MB 上限"},
  };
  for (const Case& c : cases) {
    auto remote = normalize_media_value_for_remote(c.value);
    if (c.error_start.empty()) {
      ASSERT_TRUE(remote) << c.value << ": " << remote.error();
      EXPECT_TRUE(remote->starts_with("data:image/")) << *remote;
    } else {
      ASSERT_FALSE(remote) << c.value;
      EXPECT_TRUE(remote.error().message().starts_with(c.error_start)) << remote.error();
      EXPECT_EQ(remote.error().message().find("OPENSSH"), std::string::npos);
    }
  }
  // The temporary copy for an upload follows the same rule.
  auto copied = materialize_transport_value_to_temp_file(secret.string(), "image-ref");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().message().starts_with(outside)) << copied.error();
}

TEST(MediaTransfer, TemporaryFilesTakeTheirExtensionFromTheMimeType) {
  testing::TempHome home;  // TMPDIR points into it
  testing::StubServer stub;
  stub.server().Get("/raw", [](const httplib::Request&, httplib::Response& res) { res.body = "RAW"; });
  stub.start();
  const std::string png_base64 = encode_base64(std::string(120, 'p'));

  struct Case {
    std::string value, extension, bytes;
  };
  const Case cases[] = {
      {"data:image/jpeg;base64," + encode_base64("J"), ".jpg", "J"},
      {stub.base_url() + "/raw", ".bin", "RAW"},
      {png_base64, ".bin", std::string(120, 'p')},
      {"", ".bin", ""},
  };
  for (const Case& c : cases) {
    auto file = materialize_transport_value_to_temp_file(c.value, "image-ref", stub.base_url());
    ASSERT_TRUE(file) << c.value << ": " << file.error();
    EXPECT_EQ(file->extension(), c.extension) << c.value;
    EXPECT_TRUE(file->filename().string().starts_with("vantor-image-ref-")) << *file;
    EXPECT_EQ(file->parent_path(), home.tmp());
    EXPECT_EQ(image_transfer_read(*file), c.bytes) << c.value;
  }
  // Two files made at once never share a name.
  auto first = materialize_transport_value_to_temp_file("", "twin");
  auto second = materialize_transport_value_to_temp_file("", "twin");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
}

TEST(MediaTransfer, ReferenceImagesAndMimeTypes) {
  const Json payload = {{"referenceImages", Json::array()},
                        {"images", {" https://a.example/1.png ", 3, "  ", "https://a.example/2.png"}},
                        {"image_urls", {"ignored"}}};
  const Json empty = Json::array();
  const Json images = payload["images"];
  const Json later = Json::array({"ignored"});
  EXPECT_EQ(extract_reference_images({&empty, nullptr, &images, &later}, 4),
            (std::vector<std::string>{"https://a.example/1.png", "https://a.example/2.png"}));
  const Json six = Json::array({"1", "2", "3", "4", "5", "6"});
  EXPECT_EQ(extract_reference_images({&six}, 4).size(), 4u);
  const Json text = "a";
  EXPECT_TRUE(extract_reference_images({&text}, 4).empty());

  EXPECT_EQ(infer_mime_type_from_path("/x/PIC.PNG"), "image/png");
  EXPECT_EQ(infer_mime_type_from_path("clip.mov"), "video/quicktime");
  EXPECT_EQ(infer_mime_type_from_path("scan.tiff"), "application/octet-stream");
  EXPECT_EQ(infer_mime_type_from_path("png"), "application/octet-stream");
}

}  // namespace
}  // namespace vantor::media_generation
