/*
 * Checks how images attached to a record become asset_refs rows and, when they arrive as base64
 * data URLs, files in the media folder. One test goes through the channel, one calls
 * image_extension alone, and two call sync_asset_images on a prepared database and read the rows
 * back with SQL. Between them they fix the file names, row ids, roles and error texts, and which
 * rows survive a repeated or failing sync.
 */
#include "brand_workspace/asset_images.h"

#include <regex>

#include "base/clock.h"
#include "base/clock_pin.h"
#include "brand_fixture.h"
#include "brand_workspace/database.h"

namespace vantor::brand_workspace {
namespace {

using test_support::BrandWorld;
using test_support::read_text_file;

// The payload holds just the eight-byte PNG signature, as the read-back checks below show, so
// these tests need no complete picture to be stored.
constexpr const char* kPngDataUrl = "data:image/png;base64,iVBORw0KGgo=";

TEST(BrandAssetImages, PngDataUrlLandsInTheOwnersMediaFolder) {
  BrandWorld world;
  Json answer = world.ok("brand-workspace:product:upsert",
                         Json{{"id", "p1"}, {"brandId", "brand_sample_apple"}, {"name", "Cup"},
                              {"images", Json::array({Json{{"dataUrl", kPngDataUrl}, {"path", "ignored"}}})}});
  ASSERT_EQ(answer["product"]["assets"].size(), 1u);
  const Json& ref = answer["product"]["assets"][0];
  const std::filesystem::path path = ref["path"].get<std::string>();
  // The data URL wins over the "path" sent with it, and the folder is built from the owner's type
  // and id.
  EXPECT_EQ(path.parent_path(), world.root() / "media" / "product" / "p1");
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("image-[0-9]{13}-asset-[0-9]{13}\\.png")))
      << path;
  EXPECT_EQ(read_text_file(path), std::string("\x89PNG\r\n\x1a\n"));
  // The row id ends in the image's position, here 0. The file name has no such part, which is why
  // images of the same millisecond need the extra suffix tested further down.
  EXPECT_TRUE(std::regex_match(ref["id"].get<std::string>(), std::regex("asset-[0-9]{13}-0")));
  EXPECT_EQ(ref["role"], "image");
}

TEST(BrandAssetImages, ExtensionFromNameThenMimeType) {
  struct Case {
    std::optional<std::string> name;
    const char* header;
    const char* extension;
  };
  // A known extension in the name wins over the MIME type, trimmed and in lower case: photo.JPG
  // with image/png gives jpg. An unlisted one such as .tiff, or none, falls back to the MIME type,
  // and an empty type gives png.
  const std::vector<Case> cases = {
      {"photo.JPG", "data:image/png;base64", "jpg"},   {"a.tiff", "data:image/png;base64", "png"},
      {std::nullopt, "data:image/png;base64", "png"},  {std::nullopt, "data:image/svg+xml;base64", "svg"},
      {"x.jpeg ", "data:image/png;base64", "jpeg"},     {std::nullopt, "data: IMAGE/JPEG ;base64", "jpg"},
      {"noext", "data:image/webp;base64", "webp"},      {std::nullopt, "data:;base64", "png"},
      {std::nullopt, "data:image/gif;charset=x;base64", "gif"},
  };
  for (const Case& c : cases) EXPECT_EQ(image_extension(c.name, c.header), c.extension) << c.header;
}

// Two images decoded in the same millisecond would get the same file name; the second
// gets "-1" instead of overwriting the first.
TEST(BrandAssetImages, SameMillisecondImagesNeverShareAFile) {
  BrandWorld world;
  auto db = prepare_workspace(world.state);
  ASSERT_TRUE(db) << db.error();
  {
    // The pin gives both images the same millisecond; the braces end it before the rows are read.
    ScopedClockPin pin(now_ms() + 60'000);
    std::vector<AssetMutationInput> images(2);
    images[0].data_url = kPngDataUrl;
    images[1].data_url = "data:image/png;base64,AAEC";
    ASSERT_TRUE(sync_asset_images(**db, world.state, "brand", "b", images));
  }
  // Both ids share their time part, so sorting by id returns the images in list order.
  SQLite::Statement rows(**db, "SELECT id, path FROM asset_refs WHERE owner_id = 'b' ORDER BY id");
  std::vector<std::pair<std::string, std::string>> stored;
  while (rows.executeStep()) stored.emplace_back(rows.getColumn(0).getString(), rows.getColumn(1).getString());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].first.ends_with("-0"));
  EXPECT_TRUE(stored[1].first.ends_with("-1"));
  EXPECT_NE(stored[0].second, stored[1].second);
  EXPECT_TRUE(stored[1].second.ends_with("-1.png")) << stored[1].second;
  EXPECT_EQ(read_text_file(stored[0].second), std::string("\x89PNG\r\n\x1a\n"));
  // The length is needed because the first byte is zero: without it the string would be built as
  // empty.
  EXPECT_EQ(read_text_file(stored[1].second), std::string("\x00\x01\x02", 3));
}

TEST(BrandAssetImages, RowIdsRolesAndRefusals) {
  BrandWorld world;
  auto db = prepare_workspace(world.state);
  ASSERT_TRUE(db) << db.error();
  auto image = [](std::optional<std::string> id, std::string path, std::optional<std::string> role = std::nullopt) {
    AssetMutationInput input;
    input.id = std::move(id);
    input.path = std::move(path);
    input.role = std::move(role);
    return input;
  };
  EXPECT_FALSE(*asset_ref_id_exists(**db, "want"));
  // The same wanted id twice: the second gets a generated id numbered by its position.
  ASSERT_TRUE(sync_asset_images(**db, world.state, "brand", "b",
                                {image(" want ", " https://x/a.png "), image("want", "https://x/b.png"),
                                 image(std::nullopt, "/p/c.png", "cover")}));
  EXPECT_TRUE(*asset_ref_id_exists(**db, "want"));
  // "/p/c.png" sorts before the https paths, so stored[0] is the third image, stored[1] the first
  // and stored[2] the second.
  SQLite::Statement rows(**db, "SELECT id, path, role FROM asset_refs WHERE owner_id = 'b' ORDER BY path");
  std::vector<std::vector<std::string>> stored;
  while (rows.executeStep()) {
    stored.push_back({rows.getColumn(0).getString(), rows.getColumn(1).getString(), rows.getColumn(2).getString()});
  }
  ASSERT_EQ(stored.size(), 3u);
  // Id and path were both trimmed, and a missing role became "image".
  EXPECT_EQ(stored[1], (std::vector<std::string>{"want", "https://x/a.png", "image"}));
  EXPECT_TRUE(std::regex_match(stored[2][0], std::regex("asset-[0-9]{13}-1")));
  EXPECT_EQ(stored[0][2], "cover");

  // Another sync replaces only the image-role rows; a third image without a path stops
  // the call after the earlier ones are stored.
  AssetMutationInput no_comma;
  // Without a comma there is no border between header and payload.
  no_comma.data_url = "data:image/png;base64";
  AssetMutationInput not_base64;
  // This one splits at its comma, but the header lacks the base64 mark.
  not_base64.data_url = "data:image/png,abc";
  AssetMutationInput blank;
  // Blanks count as absent for both fields, leaving neither data nor a path.
  blank.data_url = "  ";
  blank.path = " ";
  EXPECT_EQ(sync_asset_images(**db, world.state, "brand", "b", {no_comma}).error().message(), "图片 data URL 无效");
  EXPECT_EQ(sync_asset_images(**db, world.state, "brand", "b", {not_base64}).error().message(), "图片 data URL 必须是 base64");
  EXPECT_EQ(sync_asset_images(**db, world.state, "brand", "b", {image(std::nullopt, "/p/d.png"), blank}).error().message(),
            "图片缺少路径");
  SQLite::Statement left(**db, "SELECT path FROM asset_refs WHERE owner_id = 'b' ORDER BY path");
  std::vector<std::string> paths;
  while (left.executeStep()) paths.push_back(left.getColumn(0).getString());
  // c.png stays because its role is cover, and the two https rows are gone. d.png was stored
  // before the blank image stopped the call and is not rolled back.
  EXPECT_EQ(paths, (std::vector<std::string>{"/p/c.png", "/p/d.png"}));
}

}  // namespace
}  // namespace vantor::brand_workspace
