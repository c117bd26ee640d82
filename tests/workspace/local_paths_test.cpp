#include "workspace/local_paths.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(ResolveLocalPath, AssetAndFileUrlsBecomeLocalPaths) {
  struct Case {
    std::string_view reference;
    std::optional<std::string> path;
  };
  for (const auto& [reference, path] : {
           Case{"file:///Users/a/My%20File.png", "/Users/a/My File.png"},
           Case{"LOCAL-FILE:///tmp/x.png", "/tmp/x.png"},
           Case{"file://localhost/tmp/x", "/tmp/x"},
           Case{"file://LOCALHOST/tmp/x", "/tmp/x"},
           Case{"file://server/share/a.txt", "//server/share/a.txt"},
           Case{"file:///C:/docs/a.txt", "C:/docs/a.txt"},
           Case{"file:///tmp/a%3Fb?query#frag", "/tmp/a?b"},
           Case{"file:///tmp/x#y", "/tmp/x"},
           Case{"file:///tmp/My File (1).png", "/tmp/My File (1).png"},
           Case{"file:///tmp/%E6%96%87.md", "/tmp/文.md"},
           Case{"file:///tmp/文 件.md", "/tmp/文 件.md"},
           Case{"file:///a/b/../c", "/a/c"},
           Case{"file:///tmp/%FF.png", "/tmp/%FF.png"},
           Case{"vantor-asset://asset/%2FUsers%2Fa%2Fb%20c.png", "/Users/a/b c.png"},
           Case{"VANTOR-ASSET://asset/C%3A%5Cx%5Cy.png", "C:/x/y.png"},
           Case{"/Users/a/My%20File.png", "/Users/a/My%20File.png"},
           Case{"~/x.png", "~/x.png"},
           Case{"notes/a.md", "notes/a.md"},
           Case{"  /tmp/a.md\n", "/tmp/a.md"},
           Case{"   ", std::nullopt},
       }) {
    EXPECT_EQ(workspace::resolve_local_path(reference), path) << reference;
  }
}

TEST(DecodeLocalPathSegment, DecodesDropsDriveSlashAndTurnsBackslashes) {
  EXPECT_EQ(workspace::decode_local_path_segment("%FF/a"), "%FF/a");
  EXPECT_EQ(workspace::decode_local_path_segment("/C:/x"), "C:/x");
  EXPECT_EQ(workspace::decode_local_path_segment("\\D:\\x\\y"), "D:/x/y");
  EXPECT_EQ(workspace::decode_local_path_segment("a+b%2"), "a+b%2");
  EXPECT_EQ(workspace::decode_local_path_segment("a//b"), "a//b");
}

TEST(IsSamePath, ComparesTextWithSeparatorsUnified) {
  EXPECT_TRUE(workspace::is_same_path("a\\b", "a/b"));
  EXPECT_FALSE(workspace::is_same_path("/x", "/x/"));
  EXPECT_FALSE(workspace::is_same_path("/X", "/x"));
  EXPECT_FALSE(workspace::is_same_path("/a/../b", "/b"));
}

TEST(RejectParentDirectoryTraversal, RefusesDotDotComponentsOnly) {
  for (std::string_view refused : {"a/../b", "..", "../x", "/a/.."}) {
    const auto result = workspace::reject_parent_directory_traversal(refused);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error().message(), "parent directory traversal is not allowed");
  }
  for (std::string_view accepted : {"a/..b", "./a", "/abs/path", "...", ""}) {
    EXPECT_TRUE(workspace::reject_parent_directory_traversal(accepted).has_value()) << accepted;
  }
}

TEST(GuessMimeAndKind, ByLowerCasedLastExtension) {
  struct Case {
    std::string_view name, mime, kind;
    bool direct;
  };
  for (auto [name, mime, kind, direct] : {
           Case{"PHOTO.JPG", "image/jpeg", "image", true},
           Case{"/a/b/c.svg", "image/svg+xml", "image", true},
           Case{"clip.MOV", "video/*", "video", false},
           Case{"song.m4a", "audio/mp4", "audio", true},
           Case{"notes.md", "text/plain", "text", true},
           Case{"deck.pptx",
                "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                "document", false},
           Case{"archive.tar.gz", "application/octet-stream", "binary", false},
           Case{"README", "application/octet-stream", "binary", false},
           Case{".png", "application/octet-stream", "binary", false},
       }) {
    const workspace::MimeGuess guess = workspace::guess_mime_and_kind(name);
    EXPECT_EQ(guess.mime_type, mime) << name;
    EXPECT_EQ(guess.kind, kind) << name;
    EXPECT_EQ(guess.direct_upload_eligible, direct) << name;
  }
}

}  // namespace
}  // namespace vantor
