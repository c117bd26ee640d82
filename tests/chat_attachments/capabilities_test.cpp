/*
 * Checks the two helpers that tell what can be done with an attachment: one turns a kind and two
 * access flags into eight boolean capabilities, the other turns a small image file into a base64
 * data URL. Thumbnail tests use files in a temporary home, with sizes placed right at the limit.
 */
#include "chat_attachments/capabilities.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "support/temp_home.h"

namespace vantor::chat_attachments {
namespace {

namespace fs = std::filesystem;

TEST(AttachmentCapabilities, FlagsFollowKindAndWorkspaceAccess) {
  struct Case {
    const char* kind;
    bool readable, direct;
    std::vector<std::string> true_flags;
  };
  // Document and video get directInput even when direct is false, while "Image" gets it only
  // through the direct argument, since kinds are matched with case. Most tool flags also need
  // workspace access: an unreadable video loses videoAnalyze and videoEdit.
  const Case cases[] = {
      {"document", true, false, {"directInput", "documentTextExtract", "textExtract", "workspaceRead"}},
      {"image", false, true, {"directInput", "imageVision"}},
      {"video", false, false, {"directInput"}},
      {"video", true, false, {"directInput", "videoAnalyze", "videoEdit", "workspaceRead"}},
      {"audio", true, true, {"audioTranscribe", "directInput", "workspaceRead"}},
      {"text", true, true, {"directInput", "textExtract", "workspaceRead"}},
      {"binary", true, false, {"workspaceRead"}},
      {"Image", false, false, {}},
      {"Image", false, true, {"directInput"}},
  };
  for (const Case& c : cases) {
    const Json flags = attachment_capabilities(c.kind, c.readable, c.direct);
    ASSERT_EQ(flags.size(), 8u) << c.kind;
    // Names are collected in the object's iteration order, so each true_flags list has to be
    // alphabetical to compare equal.
    std::vector<std::string> on;
    for (auto& [key, value] : flags.items()) {
      ASSERT_TRUE(value.is_boolean());
      if (value.get<bool>()) on.push_back(key);
    }
    EXPECT_EQ(on, c.true_flags) << c.kind << " readable=" << c.readable << " direct=" << c.direct;
  }
}

TEST(InlineImageThumbnail, EncodesWholeSmallImagesOnly) {
  testing::TempHome home;
  const fs::path limit = home.root() / "limit.png";
  const fs::path over = home.root() / "over.png";
  // The limit is inclusive: a file of exactly that size is encoded whole, and one byte more gives
  // no URL.
  std::ofstream(limit, std::ios::binary) << std::string(kInlineImageThumbnailLimitBytes, 'a');
  std::ofstream(over, std::ios::binary) << std::string(kInlineImageThumbnailLimitBytes + 1, 'a');

  const auto url = inline_image_thumbnail_data_url(limit, "image/png", kInlineImageThumbnailLimitBytes);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "data:image/png;base64," + encode_base64(std::string(kInlineImageThumbnailLimitBytes, 'a')));
  EXPECT_FALSE(inline_image_thumbnail_data_url(over, "image/png", kInlineImageThumbnailLimitBytes + 1));

  const fs::path svg = home.root() / "a.svg";
  std::ofstream(svg, std::ios::binary) << "<svg/>";
  EXPECT_EQ(inline_image_thumbnail_data_url(svg, "image/svg+xml", 6), "data:image/svg+xml;base64,PHN2Zy8+");

  // Refusals by type or size never open the file, so a missing path is fine; a missing
  // file with a good type and size gives nothing too.
  for (const char* mime : {"IMAGE/PNG", "image", "application/pdf"}) {
    // The type must begin with lower-case "image/", so upper case and a bare "image" are both
    // refused.
    EXPECT_FALSE(inline_image_thumbnail_data_url(svg, mime, 6)) << mime;
  }
  // The file really holds 6 bytes, so the refusal comes from the size passed in.
  EXPECT_FALSE(inline_image_thumbnail_data_url(svg, "image/svg+xml", 0));
  EXPECT_FALSE(inline_image_thumbnail_data_url(home.root() / "gone.png", "image/png", 10));
}

}  // namespace
}  // namespace vantor::chat_attachments
