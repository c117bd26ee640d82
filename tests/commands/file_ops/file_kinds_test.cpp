/*
 * Checks how a path's text becomes an extension, and how that extension picks a preview kind and a
 * MIME type. The table test feeds the result of extension_for_path into both lookups, so one wrong
 * extension can fail all three expectations of a row. The other test calls the kind lookup
 * directly, which reaches inputs the path step would have normalised first. No fixture files are
 * created: the rows are plain strings.
 */
#include "commands/file_ops/file_kinds.h"

#include <gtest/gtest.h>

namespace vantor::commands::file_ops {
namespace {

TEST(FileKinds, ExtensionKindAndMimeFromTheNameAlone) {
  struct Case {
    std::string_view path;
    std::optional<std::string> extension;
    std::string_view local_kind;
    std::optional<std::string_view> mime;
  };
  const Case cases[] = {
      {"photo.JPG", "jpg", "image", "image/jpeg"},
      {"photo.jpeg", "jpeg", "image", "image/jpeg"},
      {"backup.tar.gz", "gz", "archive", "application/gzip"},
      {"backup.tar", "tar", "archive", "application/x-tar"},
      {"a.7z", "7z", "archive", std::nullopt},
      {"clip.mkv", "mkv", "video", std::nullopt},
      {"clip.m4v", "m4v", "video", "video/mp4"},
      {"song.m4a", "m4a", "audio", "audio/mp4"},
      {"notes.yml", "yml", "text", "application/yaml"},
      {"data.xml", "xml", "text", "application/xml"},
      {"page.htm", "htm", "html", "text/html"},
      {"page.xhtml", "xhtml", "unknown", std::nullopt},
      {"app.rb", "rb", "text", "text/plain"},
      {"build.dockerfile", "dockerfile", "text", "text/plain"},
      {"Dockerfile", std::nullopt, "unknown", std::nullopt},
      {".bashrc", std::nullopt, "unknown", std::nullopt},
      {"name.", std::nullopt, "unknown", std::nullopt},
      {"a. png", "png", "image", "image/png"},
      {"dir.v2/", "v2", "unknown", std::nullopt},
      {"dir/..", std::nullopt, "unknown", std::nullopt},
      {"/", std::nullopt, "unknown", std::nullopt},
      {"https://example.com/", "com", "unknown", std::nullopt},
      {"https://x/photo.jpg?x=1", "jpg?x=1", "unknown", std::nullopt},
  };
  for (const Case& row : cases) {
    const auto extension = extension_for_path(row.path);
    EXPECT_EQ(extension, row.extension) << row.path;
    EXPECT_EQ(preview_kind_for_extension(extension, true), row.local_kind) << row.path;
    EXPECT_EQ(mime_type_for_extension(extension), row.mime) << row.path;
  }
}

TEST(FileKinds, UnlistedExtensionsTakeTheDefaultOfTheirSide) {
  // The flag picks the default: the table above expects "unknown" for this same xhtml with true.
  EXPECT_EQ(preview_kind_for_extension(std::string("xhtml"), false), "web");
  EXPECT_EQ(preview_kind_for_extension(std::nullopt, false), "web");
  EXPECT_EQ(preview_kind_for_extension(std::string("png"), false), "image");
  // The lookup is exact: only the lower-casing of extension_for_path makes PNG png.
  EXPECT_EQ(preview_kind_for_extension(std::string("PNG"), true), "unknown");
}

}  // namespace
}  // namespace vantor::commands::file_ops
