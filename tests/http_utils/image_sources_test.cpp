/*
 * Covers how an image reference is found in JSON and how it becomes a local file path: by decoding
 * a data URL, by answering an existing workspace file, or by downloading over HTTP. ImageFolder
 * gives a test a temporary home with a workspace, a target folder that does not exist yet, and
 * limits that name the workspace. ImageServer adds a stub on loopback that counts its hits.
 * Loopback is refused by default, so the tests that really download must first set
 * allow_private_hosts.
 */
#include "http_utils/image_sources.h"

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/local_files.h"

namespace fs = std::filesystem;

namespace vantor::http_utils {
namespace {

TEST(CoverSource, FindsTheCoverOnTheValueItsMetadataOrTheFirstMetadataImage) {
  struct Case {
    std::string_view label;
    Json value;
    std::optional<std::string> source;
  };
  // The value's own keys come before those in metadata, and metadata's named keys come before its
  // images list. A source found under a key is trimmed, so " a.png " gives "a.png", while a bare
  // string in images keeps its blanks. Just the first image counts: when it is the number 5, the
  // "x.png" behind it is not tried. An images list outside metadata is ignored.
  const Case cases[] = {
      {"own key", Json{{"coverUrl", " a.png "}, {"cover", "  "}, {"metadata", {{"cover", "m.png"}}}}, "a.png"},
      {"metadata key", Json{{"metadata", {{"thumbUrl", "t.png"}, {"images", {"i.png"}}}}}, "t.png"},
      {"image object", Json{{"metadata", {{"images", {Json{{"url", " "}, {"src", " s.png "}}, "x.png"}}}}}, "s.png"},
      {"image string", Json{{"metadata", {{"images", {" raw.png "}}}}}, " raw.png "},
      {"image number", Json{{"metadata", {{"images", {5, "x.png"}}}}}, std::nullopt},
      {"top-level images", Json{{"images", {"x.png"}}, {"metadata", Json::object()}}, std::nullopt},
      {"not an object", Json::array({"x.png"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_cover_source(c.value), c.source) << c.label;
}

TEST(ImageHostAddress, OnlyPublicUnicastAddressesPass) {
  // Covers loopback, private, link-local, shared, multicast and broadcast ranges. IPv6 forms that
  // embed an IPv4 address are judged by the inner one: a9fe:a9fe in the NAT64 form is
  // 169.254.169.254. A host name or an empty string is not an address and so does not pass;
  // nothing is resolved here.
  for (std::string_view refused : {"127.0.0.1", "10.1.2.3", "172.16.5.4", "192.168.1.1", "169.254.169.254",
                                   "100.64.0.1", "0.0.0.0", "224.0.0.1", "255.255.255.255", "::1", "::",
                                   "fe80::1", "fd00::1", "ff02::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "64:ff9b::a9fe:a9fe",
                                   "localhost", ""}) {
    EXPECT_FALSE(is_public_ip_address(refused)) << refused;
  }
  for (std::string_view allowed : {"8.8.8.8", "93.184.216.34", "172.32.0.1", "2606:4700::1111", "::ffff:1.1.1.1", "64:ff9b::808:808"}) {
    EXPECT_TRUE(is_public_ip_address(allowed)) << allowed;
  }
}

// Members are initialized in declaration order, and workspace, target and limits each build on an
// earlier one, so they must not be reordered.
struct ImageFolder {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path target = workspace / "covers";
  ImageSourceLimits limits{.workspace_root = workspace};

  // Creates the workspace but not the target, which is left to the code under test.
  ImageFolder() { fs::create_directories(workspace); }

  // A failed read gives "<missing>", so a comparison fails with a readable value.
  std::string read(const std::string& path) { return workspace::read_file_bytes(path).value_or("<missing>"); }
  std::string extension_of(const std::string& path) { return fs::path(path).extension().string(); }
};

TEST(ImageSourceDataUrl, WritesTheDecodedBytesUnderANewName) {
  ImageFolder folder;
  // Blanks around the source are ignored, and the payload decodes to "<svg>".
  auto svg = materialize_image_source(" data:image/svg+xml;base64,PHN2Zz4= ", folder.target, folder.limits);
  ASSERT_TRUE(svg) << svg.error();
  EXPECT_EQ(folder.extension_of(*svg), ".svg");
  EXPECT_EQ(folder.read(*svg), "<svg>");
  EXPECT_TRUE(fs::path(*svg).filename().string().starts_with("image-"));

  // The line break inside the payload is skipped. An image type without an extension of its own
  // here, such as avif, falls back to .png.
  auto avif = materialize_image_source("data:image/avif;base64,AAEC\nAw==", folder.target, folder.limits);
  ASSERT_TRUE(avif) << avif.error();
  EXPECT_EQ(folder.extension_of(*avif), ".png");
  // The length is given explicitly because the first byte is zero and would end a plain C string
  // at once.
  EXPECT_EQ(folder.read(*avif), std::string("\x00\x01\x02\x03", 4));

  // Many writes in one folder within the same millisecond never share a name.
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto written = materialize_image_source("data:image/png;base64,AA==", folder.target, folder.limits);
    ASSERT_TRUE(written) << written.error();
    names.insert(*written);
  }
  // The set drops repeats, so a single reused path would leave fewer than 20.
  EXPECT_EQ(names.size(), 20u);

  auto no_comma = materialize_image_source("data:image/png;base64", folder.target, folder.limits);
  ASSERT_FALSE(no_comma);
  EXPECT_EQ(no_comma.error().message(), "无效 data URL");
  EXPECT_FALSE(materialize_image_source("data:image/png;base64,@@@", folder.target, folder.limits));
}

TEST(ImageSourceLocal, AnswersOnlyExistingFilesInsideTheWorkspace) {
  ImageFolder folder;
  // The blank in the name makes the file URL below depend on percent-decoding.
  fs::path inside = folder.workspace / "media" / "a b.png";
  fs::create_directories(inside.parent_path());
  std::ofstream(inside) << "png";
  fs::path outside = folder.home.root() / "secret.png";
  std::ofstream(outside) << "secret";
  // The link sits inside the workspace but leads out of it, so a check on the path's text alone
  // would let it through.
  fs::create_symlink(outside, folder.workspace / "link.png");

  auto plain = materialize_image_source(inside.string(), folder.target, folder.limits);
  ASSERT_TRUE(plain) << plain.error();
  // The answer is the canonical path, which can differ from the given one when the temporary root
  // is itself reached through a link.
  EXPECT_EQ(*plain, fs::canonical(inside).string());
  auto url = materialize_image_source("file://" + folder.workspace.string() + "/media/a%20b.png", folder.target,
                                      folder.limits);
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, *plain);
  // is_empty throws for a path that does not exist, so this also shows that the target folder was
  // made.
  EXPECT_TRUE(fs::is_empty(folder.target)) << "nothing is copied";

  // All four share one message, so an existing file outside reads the same as a missing one.
  for (const std::string& refused : {outside.string(), (folder.workspace / "link.png").string(),
                                     (folder.workspace / "media" / ".." / ".." / "secret.png").string(),
                                     (folder.workspace / "missing.png").string()}) {
    auto answer = materialize_image_source(refused, folder.target, folder.limits);
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error().message(), "未找到可用图片源") << refused;
  }
  // Without a workspace root no local path qualifies, not even the file accepted above.
  ImageSourceLimits no_workspace;
  EXPECT_FALSE(materialize_image_source(inside.string(), folder.target, no_workspace));

  // The target folder is made first, whatever the source.
  std::ofstream(folder.home.root() / "blocker") << "x";
  // A folder cannot be created below a regular file. The source itself is valid, so a different
  // error shows that the folder step ran first.
  auto blocked = materialize_image_source(inside.string(), folder.home.root() / "blocker" / "sub", folder.limits);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message(), "未找到可用图片源");
}

// The counter is atomic because handlers run on the server's threads while the test reads it.
struct ImageServer {
  testing::StubServer stub;
  std::atomic<int> hits{0};

  ImageServer() {
    auto serve = [this](std::string body, std::string type) {
      // Body and type are captured by value, since the parameters of serve are gone by the time a
      // request arrives.
      return [this, body, type](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(body, type);
      };
    };
    // One request per connection, so stopping the server never waits on an idle one.
    stub.server().set_keep_alive_max_count(1);
    stub.server().Get("/shots/cover.JPEG", serve("\xFF\xD8\xFFjpeg", "image/jpeg"));
    stub.server().Get("/render.php", serve("GIF89a-from-php", "image/gif"));
    stub.server().Get("/noext", serve("GIF89a....", "application/octet-stream"));
    stub.server().Get("/page", serve("<html><body><svg></svg></body></html>", "text/html"));
    stub.server().Get("/big", serve(std::string(2048, 'x'), "image/png"));
    stub.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_redirect("/noext");
    });
    stub.server().Get("/gone", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 404;
      res.set_content("<html>not found</html>", "text/html");
    });
    stub.start();
  }
};

TEST(ImageSourceDownload, RefusesLoopbackAndPrivateHostsByDefault) {
  ImageFolder folder;
  ImageServer server;
  // The same loopback server as an IPv4 literal, a name and an IPv6 literal. The name has to be
  // judged by what it resolves to.
  for (const std::string& address : {server.stub.base_url() + "/noext",
                                     "http://localhost:" + std::to_string(server.stub.port()) + "/noext",
                                     "http://[::1]:" + std::to_string(server.stub.port()) + "/noext"}) {
    auto answer = materialize_image_source(address, folder.target, folder.limits);
    ASSERT_FALSE(answer) << address;
    EXPECT_NE(answer.error().message().find("已拒绝"), std::string::npos) << answer.error();
  }
  // Zero hits shows that the refusal comes before a request is sent, not after the answer.
  EXPECT_EQ(server.hits.load(), 0);
  EXPECT_TRUE(fs::is_empty(folder.target));
}

TEST(ImageSourceDownload, NamesTheFileAfterTheAddressOrTheBytes) {
  ImageFolder folder;
  ImageServer server;
  // Needed to reach the stub at all. The limit of 1024 bytes lies below the 2048 that /big serves.
  folder.limits.allow_private_hosts = true;
  folder.limits.max_bytes = 1024;
  struct Case {
    std::string path;
    std::string extension;
  };
  // "localhost" may resolve to ::1 first, where the stub does not listen: the next
  // address answers.
  auto by_name = materialize_image_source("http://localhost:" + std::to_string(server.stub.port()) + "/noext",
                                          folder.target, folder.limits);
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(folder.extension_of(*by_name), ".gif");
  for (const Case& c : {Case{"/shots/cover.JPEG", ".jpg"}, Case{"/render.php?x=1", ".php"},
                        Case{"/noext", ".gif"}, Case{"/page", ".svg"}, Case{"/moved", ".gif"}}) {
    auto answer = materialize_image_source(server.stub.base_url() + c.path, folder.target, folder.limits);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error();
    EXPECT_EQ(folder.extension_of(*answer), c.extension) << c.path;
    EXPECT_EQ(fs::path(*answer).parent_path(), folder.target) << c.path;
  }

  auto big = materialize_image_source(server.stub.base_url() + "/big", folder.target, folder.limits);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("1024"), std::string::npos) << big.error();
  auto gone = materialize_image_source(server.stub.base_url() + "/gone", folder.target, folder.limits);
  // Unlike run_curl_text, a download treats a 404 as an error, so the error page is not saved as
  // an image.
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("404"), std::string::npos) << gone.error();
}

}  // namespace
}  // namespace vantor::http_utils
