#include "media_generation/media_transfer.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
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

  const std::string missing = stub.base_url() + "/missing";
  auto failed = download_http_bytes(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "HTTP GET failed status=404 url=" + missing + " body=" + std::string(500, 'x'));

  auto image = download_http_bytes(stub.base_url() + "/hop");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->bytes, "PNGBYTES");
  EXPECT_EQ(image->content_type, "image/png");

  // A provider's address may not lead into an endless chain or onto the local disk.
  auto looping = download_http_bytes(stub.base_url() + "/loop");
  ASSERT_FALSE(looping);
  EXPECT_NE(looping.error().find("curl: (47)"), std::string::npos) << looping.error();
  EXPECT_FALSE(download_http_bytes(stub.base_url() + "/local"));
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
      target, Json{{"b64_json", encode_base64("INLINE")}, {"url", stub.base_url() + "/img.png"}}));
  EXPECT_EQ(image_transfer_read(target), "INLINE");
  EXPECT_EQ(downloads, 0);

  ASSERT_TRUE(write_generated_image_asset(target, Json{{"b64_json", ""}}));
  EXPECT_EQ(fs::file_size(target), 0u);

  ASSERT_TRUE(write_generated_image_asset(target, Json{{"image", {{"url", stub.base_url() + "/img.png"}}}}));
  EXPECT_EQ(image_transfer_read(target), "FROM-URL");
  EXPECT_EQ(downloads, 1);

  auto neither = write_generated_image_asset(target, Json{{"revised_prompt", "x"}});
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error(), "image generation response contained neither b64_json nor url");
}

TEST(MediaTransfer, RemoteValuesFromPathsUrlsAndBase64) {
  testing::TempHome home;
  const fs::path picture = home.root() / "ws" / "pic.JPG";
  image_transfer_write(picture, "JPEGDATA");
  const std::string bare_200(200, 'A');

  struct Case {
    std::string value;
    std::string expected;  // "!" + prefix for an expected error beginning
  };
  const Case cases[] = {
      {"  ", ""},
      {" https://x.example/a.png ", "https://x.example/a.png"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
      {picture.string(), "data:image/jpeg;base64," + encode_base64("JPEGDATA")},
      {"file://" + picture.string(), "data:image/jpeg;base64," + encode_base64("JPEGDATA")},
      {"file:///no/such/pic.png", "!本地图片不存在或无法读取: /no/such/pic.png"},
      {bare_200, bare_200},
      {std::string(100, 'A'), "!No such file"},
      {std::string(100, 'A') + "\n" + std::string(100, 'A'), "!No such file"},
  };
  for (const Case& c : cases) {
    auto remote = normalize_media_value_for_remote(c.value);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(remote) << c.value;
      EXPECT_TRUE(remote.error().starts_with(c.expected.substr(1))) << remote.error();
    } else {
      ASSERT_TRUE(remote) << c.value << ": " << remote.error();
      EXPECT_EQ(*remote, c.expected) << c.value;
    }
  }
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
    auto file = materialize_transport_value_to_temp_file(c.value, "image-ref");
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
  EXPECT_EQ(extract_reference_images(payload, 4),
            (std::vector<std::string>{"https://a.example/1.png", "https://a.example/2.png"}));
  EXPECT_EQ(extract_reference_images(Json{{"imageUrls", {"1", "2", "3", "4", "5", "6"}}}, 4).size(), 4u);
  EXPECT_TRUE(extract_reference_images(Json::array({"a"}), 4).empty());

  EXPECT_EQ(infer_mime_type_from_path("/x/PIC.PNG"), "image/png");
  EXPECT_EQ(infer_mime_type_from_path("clip.mov"), "video/quicktime");
  EXPECT_EQ(infer_mime_type_from_path("scan.tiff"), "application/octet-stream");
  EXPECT_EQ(infer_mime_type_from_path("png"), "application/octet-stream");
}

}  // namespace
}  // namespace vantor::media_generation
