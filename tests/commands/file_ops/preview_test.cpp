/*
 * Checks the JSON description a preview is built from, for web addresses, manuscript packages,
 * text files, folders and missing files. Each test writes its own temporary workspace, resolves a
 * text against it and compares fields of the answer. Kind and MIME type follow the extension even
 * when the file is missing or its bytes say otherwise, whereas size, asset address and preview
 * text depend on what is on disk.
 */
#include "commands/file_ops/preview.h"

#include <gtest/gtest.h>

#include "commands/file_ops/file_ops_world.h"

namespace vantor::commands::file_ops {
namespace {

using test_world::FileOpsWorld;
namespace fs = std::filesystem;

// Uses EXPECT because ASSERT cannot return from a function with a result. After a failure the null
// value lets later key lookups yield null and fail their own checks, instead of dereferencing an
// error.
Json preview_of(const FileOpsWorld& world, std::string_view text) {
  auto target = resolve_preview_target(*world.state, text);
  EXPECT_TRUE(target) << text << ": " << target.error();
  return target ? *target : Json(nullptr);
}

TEST(PreviewTarget, WebAddressesAreNotExamined) {
  FileOpsWorld world;
  Json photo = preview_of(world, "  https://example.com/a/photo.JPG ");
  // The whole object is compared, so an added or dropped key fails here too. The blanks around the
  // address are gone and the extension is lower-cased, but the address itself keeps its "JPG".
  EXPECT_EQ(photo, (Json{{"absolutePath", nullptr}, {"exists", true}, {"extension", "jpg"},
                         {"isDirectory", false}, {"isLocal", false}, {"kind", "image"},
                         {"localPathCandidate", nullptr}, {"mimeType", "image/jpeg"}, {"previewText", nullptr},
                         {"resolvedUrl", "https://example.com/a/photo.JPG"}, {"sizeBytes", nullptr},
                         {"success", true}, {"title", "https://example.com/a/photo.JPG"}}));

  Json query = preview_of(world, "https://example.com/a/photo.JPG?x=1");
  // The query stays attached to the extension, so "jpg?x=1" matches no listed kind and the address
  // falls back to "web" without a MIME type.
  EXPECT_EQ(query["extension"], "jpg?x=1");
  EXPECT_EQ(query["kind"], "web");
  EXPECT_EQ(query["mimeType"], nullptr);
  EXPECT_EQ(preview_of(world, "http://example.com/")["extension"], "com");

  // An upper-case scheme is no web address: it is a local path that does not exist.
  Json upper = preview_of(world, "HTTPS://example.com/a.png");
  EXPECT_EQ(upper["isLocal"], true);
  EXPECT_EQ(upper["exists"], false);
  EXPECT_EQ(upper["kind"], "image");
  EXPECT_EQ(upper["title"], "a.png");
}

TEST(PreviewTarget, ManuscriptPackagesPreviewTheirEntry) {
  FileOpsWorld world;
  // The packages differ in how their entry is found: this manifest names none and content.md is
  // used, "drafted" names a file in a subfolder, "broken" has an unparsable manifest and still
  // falls back to content.md, and "empty" has nothing to show.
  world.put("manuscripts/my-post/manifest.json", R"({"type":"manuscript-package"})");
  const fs::path content = world.put("manuscripts/my-post/content.md", "---\ntitle: x\n---\nBody text\n");
  world.put("manuscripts/drafted/manifest.json", R"({"entry":"drafts/second.md"})");
  world.put("manuscripts/drafted/drafts/second.md", "Second");
  world.put("manuscripts/broken/manifest.json", "{not json");
  world.put("manuscripts/broken/content.md", "Broken manifest");
  world.put("manuscripts/empty/manifest.json", "{}");

  // The absolute folder and its virtual name must give the same preview.
  for (std::string text : {(world.workspace / "manuscripts/my-post").string(), std::string("manuscripts://my-post")}) {
    Json post = preview_of(world, text);
    EXPECT_EQ(post["kind"], "manuscript") << text;
    EXPECT_EQ(post["title"], "my-post / content.md") << text;
    EXPECT_EQ(post["extension"], "md") << text;
    EXPECT_EQ(post["mimeType"], "text/markdown") << text;
    // Both the front matter block and the final line break are removed from the stored text.
    EXPECT_EQ(post["previewText"], "Body text") << text;
    EXPECT_EQ(fs::weakly_canonical(post["absolutePath"].get<std::string>()), fs::weakly_canonical(content)) << text;
    // The expected address is built from the reported path rather than the fixture's, since the
    // two may spell the same file differently.
    EXPECT_EQ(post["resolvedUrl"], asset_url_for_path(post["absolutePath"].get<std::string>())) << text;
  }
  // A workspace path missing from the workspace falls back to the manuscripts folder.
  Json fallback = preview_of(world, "workspace://my-post/content.md");
  EXPECT_EQ(fs::weakly_canonical(fallback["absolutePath"].get<std::string>()), fs::weakly_canonical(content));
  // Naming the file inside the package gives an ordinary text preview with the bare file name as
  // title; the manuscript kind belongs to the package folder.
  EXPECT_EQ(fallback["kind"], "text");
  EXPECT_EQ(fallback["title"], "content.md");

  EXPECT_EQ(preview_of(world, "manuscripts://drafted")["title"], "drafted / drafts/second.md");
  EXPECT_EQ(preview_of(world, "manuscripts://broken")["previewText"], "Broken manifest");

  Json empty = preview_of(world, "manuscripts://empty");
  // Without an entry the package is described as a plain folder, with no asset address.
  EXPECT_EQ(empty["isDirectory"], true);
  EXPECT_EQ(empty["kind"], "unknown");
  EXPECT_EQ(empty["resolvedUrl"], "");
  EXPECT_EQ(empty["previewText"], nullptr);
  EXPECT_EQ(empty["title"], "empty");
  // The size of a folder varies with the file system, so its type is checked and not its value.
  EXPECT_TRUE(empty["sizeBytes"].is_number_unsigned());
}

TEST(PreviewTarget, TextIsCarriedOnlyForSmallTextLikeFiles) {
  FileOpsWorld world;
  const std::string front_matter = "---\na: 1\n---\nbody";
  const fs::path markdown = world.put("notes/n.md", front_matter);
  const fs::path plain = world.put("notes/n.txt", front_matter);
  // The limit is inclusive: a file of exactly kPreviewTextLimit bytes is carried whole, and one
  // byte more gives null instead of a shortened text, with the size still reported.
  const fs::path at_limit = world.put("notes/limit.txt", std::string(kPreviewTextLimit, 'a'));
  const fs::path over_limit = world.put("notes/over.txt", std::string(kPreviewTextLimit + 1, 'a'));
  // These two bytes are not valid UTF-8, so the text is withheld although the extension is a text
  // one.
  const fs::path binary = world.put("notes/bad.txt", "\xff\xfe");
  const fs::path image = world.put("notes/p.png", "not really a png");

  EXPECT_EQ(preview_of(world, markdown.string())["previewText"], "body");
  // Front matter is stripped for Markdown; the same bytes in a .txt file come back unchanged.
  EXPECT_EQ(preview_of(world, plain.string())["previewText"], front_matter);
  EXPECT_EQ(preview_of(world, at_limit.string())["previewText"].get<std::string>().size(), kPreviewTextLimit);
  Json over = preview_of(world, over_limit.string());
  EXPECT_EQ(over["previewText"], nullptr);
  EXPECT_EQ(over["exists"], true);
  EXPECT_EQ(over["sizeBytes"], kPreviewTextLimit + 1);
  EXPECT_EQ(preview_of(world, binary.string())["previewText"], nullptr);
  Json picture = preview_of(world, image.string());
  EXPECT_EQ(picture["previewText"], nullptr);
  EXPECT_EQ(picture["kind"], "image");
}

TEST(PreviewTarget, MissingFilesFoldersAndErrors) {
  FileOpsWorld world;
  // Even the parent folder is absent, and the call still succeeds: a missing file is a described
  // result, not an error.
  Json missing = preview_of(world, (world.workspace / "gone" / "clip.mp4").string());
  EXPECT_EQ(missing["exists"], false);
  EXPECT_EQ(missing["sizeBytes"], nullptr);
  EXPECT_EQ(missing["resolvedUrl"], "");
  EXPECT_EQ(missing["kind"], "video");
  EXPECT_EQ(missing["mimeType"], "video/mp4");
  EXPECT_EQ(missing["title"], "clip.mp4");

  fs::create_directories(world.workspace / "folder");
  Json folder = preview_of(world, (world.workspace / "folder").string());
  EXPECT_EQ(folder["exists"], true);
  EXPECT_EQ(folder["isDirectory"], true);
  EXPECT_TRUE(folder["sizeBytes"].is_number());
  EXPECT_EQ(folder["resolvedUrl"], "");

  // Blank input has its own message here, unlike the "无效路径" that resolve_file_action_path gives
  // for it.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"", "路径为空"}, {" \n", "路径为空"}, {"workspace://../x", "虚拟路径不安全"}};
  for (auto [text, error] : failures) {
    auto target = resolve_preview_target(*world.state, text);
    ASSERT_FALSE(target) << text;
    EXPECT_EQ(target.error().message(), error) << text;
  }
}

TEST(PreviewTarget, AssetUrlEncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(asset_url_for_path("/Users/a/My Notes.md"), "vantor-asset://asset/%2FUsers%2Fa%2FMy%20Notes.md");
  // Backslashes become slashes before encoding, so "C:\a" turns into "C%3A%2Fa". The é is encoded
  // as its two UTF-8 bytes, C3 and A9, while "~" and "." stay.
  EXPECT_EQ(asset_url_for_path("C:\\a\\é~.png"), "vantor-asset://asset/C%3A%2Fa%2F%C3%A9~.png");
}

}  // namespace
}  // namespace vantor::commands::file_ops
