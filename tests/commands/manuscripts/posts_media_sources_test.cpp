/*
 * Checks how a media source string becomes a file on disk. Local names are trimmed and looked up
 * in the package, the media folder and the workspace, while web addresses are downloaded into a
 * temporary folder and the result is marked temporary. A stub server inside the test process
 * answers the web requests. download_media_source_into is called directly where a test needs small
 * limits. The last test stands apart and covers the normalising of asset kinds.
 */
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/editor/media_sources.h"
#include "support/stub_server.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;

// The overload with an error code yields an empty list for a folder that does not exist, where the
// plain one would throw. An empty result therefore means no files, whether or not the folder was
// ever made.
std::vector<fs::path> posts_media_files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
  return files;
}

TEST(PostsMediaSources, LocalSourcesAreFoundInTheFixedFolderOrder) {
  ManuscriptsWorld w;
  const fs::path package = w.root() / "v";
  w.write("v/clip.mp4", "package");
  knowledge::IngestAppWorld::write(w.world.media() / "only-media.mp4", "media");
  knowledge::IngestAppWorld::write(w.world.workspace / "only-root.mp4", "root");
  // This name now exists in the package and in the media folder, so the first case below shows
  // that the package wins.
  knowledge::IngestAppWorld::write(w.world.media() / "clip.mp4", "media copy");

  struct Case {
    std::string source;
    fs::path expected;
  };
  for (const Case& c : {Case{"  clip.mp4 \n", package / "clip.mp4"},
                        Case{"only-media.mp4", w.world.media() / "only-media.mp4"},
                        Case{"only-root.mp4", w.world.workspace / "only-root.mp4"},
                        Case{"file://" + (package / "clip.mp4").string(), package / "clip.mp4"}}) {
    auto resolved = resolve_project_media_source_path(*w.world.state, package, c.source);
    ASSERT_TRUE(resolved) << c.source << ": " << resolved.error();
    EXPECT_EQ(resolved->path, c.expected) << c.source;
    EXPECT_FALSE(resolved->temporary) << c.source;
  }
}

TEST(PostsMediaSources, LocalFailuresNameTheSource) {
  ManuscriptsWorld w;
  const fs::path package = w.root() / "v";
  w.write("v/clip.mp4", "package");
  // The file name also exists in the package. An absolute path must still fail, and not fall back
  // to the package's file of the same name.
  const std::string missing_absolute = (w.world.home.root() / "nowhere" / "clip.mp4").string();
  struct Case {
    std::string source;
    std::string error;
  };
  // A blank source and an asset address with nothing after its prefix have messages of their own.
  // The other messages quote the source after trimming, as the last case shows.
  for (const Case& c : {Case{"   ", "当前片段缺少素材路径"},
                        Case{"vantor-asset://asset/", "当前片段的素材路径不可解析"},
                        Case{missing_absolute, "找不到素材文件: " + missing_absolute},
                        // Only the lower-case schemes are web sources.
                        Case{" HTTP://example.test/clip.mp4 ", "找不到素材文件: HTTP://example.test/clip.mp4"}}) {
    auto resolved = resolve_project_media_source_path(*w.world.state, package, c.source);
    ASSERT_FALSE(resolved) << c.source;
    EXPECT_EQ(resolved.error().message(), c.error) << c.source;
  }
}

// The routes are registered in the constructor before start(), so no request can arrive ahead of
// its handler.
struct PostsMediaServer {
  vantor::testing::StubServer stub;
  PostsMediaServer() {
    // The client keeps connections for reuse; a server that closes them after each
    // answer stops at once at the end of the test.
    stub.server().set_keep_alive_max_count(1);
    // request.path does not include the query, so /media/video.mp4?x=1 is answered with "bytes of
    // /media/video.mp4".
    stub.server().Get(R"(/media/.*)", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("bytes of " + request.path, "video/mp4");
    });
    stub.server().Get("/missing.mp4", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
    // The body has 65536 bytes, far above the limit of 1024 used below.
    stub.server().Get("/big.mp4", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(64 * 1024, 'x'), "video/mp4");
    });
    // The pause must stay longer than the timeout of one second in the test below, or that
    // download would succeed.
    stub.server().Get("/slow.mp4", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1600));
      response.set_content("late", "video/mp4");
    });
    stub.start();
  }
};

TEST(PostsMediaSources, WebSourcesAreDownloadedUnderUniqueTemporaryNames) {
  ManuscriptsWorld w;
  PostsMediaServer server;
  const fs::path temporary_folder = w.world.home.root() / "Vantor" / "tmp";

  auto with_query = resolve_project_media_source_path(*w.world.state, w.root(),
                                                      " " + server.stub.base_url() + "/media/video.mp4?x=1 ");
  ASSERT_TRUE(with_query) << with_query.error();
  EXPECT_TRUE(with_query->temporary);
  EXPECT_EQ(with_query->path.parent_path(), temporary_folder);
  const std::string name = with_query->path.filename().string();
  EXPECT_TRUE(name.starts_with("subtitle-source-")) << name;
  // The query stays in the file name as part of the extension, although the server receives it
  // apart from the path.
  EXPECT_TRUE(name.ends_with(".mp4?x=1")) << name;
  EXPECT_EQ(ManuscriptsWorld::read(with_query->path), "bytes of /media/video.mp4");

  // The same address is fetched three times; insert reports false in second if a name comes back.
  // An address without an extension gets .media.
  std::set<fs::path> names{with_query->path};
  for (int round = 0; round < 3; ++round) {
    auto plain = resolve_project_media_source_path(*w.world.state, w.root(), server.stub.base_url() + "/media/clip");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->path.filename().string().ends_with(".media")) << plain->path;
    EXPECT_TRUE(names.insert(plain->path).second) << "a name was used twice: " << plain->path;
  }
  // One download with a query plus three without make four files, so none has overwritten another.
  EXPECT_EQ(posts_media_files_in(temporary_folder).size(), 4u);
}

TEST(PostsMediaSources, FailedDownloadsLeaveNoFileBehind) {
  ManuscriptsWorld w;
  PostsMediaServer server;
  const fs::path temporary_folder = w.world.home.root() / "Vantor" / "tmp";

  auto missing = resolve_project_media_source_path(*w.world.state, w.root(), server.stub.base_url() + "/missing.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "素材下载失败: HTTP 404");

  // The limit is passed in, and the message quotes it in bytes.
  auto big = download_media_source_into(server.stub.base_url() + "/big.mp4", temporary_folder,
                                        MediaSourceDownloadLimits{.max_bytes = 1024, .timeout_secs = 30});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "素材文件超过 1024 字节上限");

  // Code 28 is curl's timeout. Just the start of the message is compared, since the rest may vary
  // with timing.
  auto slow = download_media_source_into(server.stub.base_url() + "/slow.mp4", temporary_folder,
                                         MediaSourceDownloadLimits{.max_bytes = 1024, .timeout_secs = 1});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("curl: (28)")) << slow.error();

  // None of the three failures, by status, size or time, may leave a partial file in the folder
  // they share.
  EXPECT_TRUE(posts_media_files_in(temporary_folder).empty());
}

TEST(PostsMediaSources, AssetKindsAreTrimmedAndFolded) {
  struct Case {
    std::optional<std::string_view> kind;
    std::optional<std::string> expected;
  };
  // The result has two layers: no kind and a blank kind both succeed with an empty optional, which
  // is different from the failures below.
  for (const Case& c : {Case{std::nullopt, std::nullopt}, Case{"  ", std::nullopt},
                        Case{" Keyframe ", "keyframe"}, Case{"KEYFRAME", "keyframe"},
                        Case{"Reference-Image", "reference-image"}, Case{"other", "other"}}) {
    auto kind = normalize_video_project_asset_kind(c.kind);
    ASSERT_TRUE(kind) << c.kind.value_or("<none>");
    EXPECT_EQ(*kind, c.expected) << c.kind.value_or("<none>");
  }
  // Folding changes case and outer spaces but does not turn an inner space into a hyphen, so
  // "reference image" is refused while "Reference-Image" passes.
  for (std::string_view rejected : {"reference image", "cover", "clip!"}) {
    auto kind = normalize_video_project_asset_kind(rejected);
    ASSERT_FALSE(kind) << rejected;
    EXPECT_EQ(kind.error().message(), "kind must be one of reference-image, voice-reference, keyframe, clip, output, other");
  }
}

}  // namespace
}  // namespace vantor::manuscripts
