/*
 * Checks the title rules for generated images and the two writers that turn a provider reply or a
 * placeholder into a file under media/generated and a matching record. Each file test works in its
 * own TempHome and passes the writer a media folder, a stamp and an image number, which together
 * determine the file name. The returned record is then compared with what is on disk. The writers
 * are called directly, without an app state or store.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "commands/generation/generated_images.h"
#include "record_io/codec.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/local_files.h"

namespace vantor::commands::generation {
namespace {

namespace fs = std::filesystem;

// Binary mode brings the \r\n in the PNG signature back unchanged. A missing or empty file gives
// an empty string.
std::string generated_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Fields shared by the writer tests. The title already contains its number, and the tests expect
// it in the record unchanged.
const GeneratedImageFields kImageFields{.project_id = "p-1",
                                        .title = "Spring 4",
                                        .prompt = "a field of flowers",
                                        .provider = "openai",
                                        .provider_template = std::nullopt,
                                        .model = "gpt-image-1",
                                        .aspect_ratio = "1:1",
                                        .size = "1024x1024",
                                        .quality = std::nullopt};

// The two functions count differently: the plain one takes a position starting at 1, the planned
// one an index starting at 0.
TEST(GeneratedImageTitles, PlainAndPlannedRules) {
  const std::string long_prompt = "这是一段很长很长的中文提示词，用来生成一张春天花园里的图片";
  // The first 24 characters of long_prompt, which are 72 bytes in UTF-8, so a cut by bytes would
  // give something shorter.
  const std::string first_24 = "这是一段很长很长的中文提示词，用来生成一张春天花";
  EXPECT_EQ(plain_generated_image_title("Spring", "p", 2, 3), "Spring 2");
  EXPECT_EQ(plain_generated_image_title("Spring", "p", 1, 1), "Spring");
  EXPECT_EQ(plain_generated_image_title(std::nullopt, long_prompt, 1, 1), first_24);
  EXPECT_EQ(plain_generated_image_title(std::nullopt, long_prompt, 3, 4), first_24 + " 3");
  EXPECT_EQ(plain_generated_image_title(std::nullopt, std::nullopt, 1, 2), std::nullopt);

  // An item's own title wins; it is trimmed and gets no number, even in a set of six.
  EXPECT_EQ(build_generated_image_title("Spring", " Own ", "p", 3, 6), "Own");
  // A blank own title counts as absent, so the shared title is used, trimmed, and index 3 becomes
  // the number 4.
  EXPECT_EQ(build_generated_image_title(" Spring ", "  ", "p", 3, 6), "Spring 4");
  EXPECT_EQ(build_generated_image_title("Spring", std::nullopt, "p", 0, 1), "Spring");
  // The prompt is trimmed before the cut, so the leading spaces use up none of the 24 characters.
  // Unlike the plain rule, a title taken from the prompt gets no number here.
  EXPECT_EQ(build_generated_image_title(std::nullopt, std::nullopt, "  " + long_prompt, 0, 2), first_24);
  EXPECT_EQ(build_generated_image_title(" ", std::nullopt, " ", 0, 2), std::nullopt);
}

TEST(GeneratedImageFiles, ProviderImageGetsItsNumberedFileAndRecord) {
  testing::TempHome home;
  const fs::path media = home.root() / "media";
  // The first eight bytes are the PNG signature, but the rest is no image data, so the write must
  // succeed without decoding the picture.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  // The test takes the stamp itself so that it can build the expected file name below.
  const std::int64_t stamp = generated_image_stamp();
  auto record = write_provider_image_asset(media, stamp, 4, Json{{"b64_json", encode_base64(png)}}, kImageFields);
  ASSERT_TRUE(record) << record.error();

  const std::string relative = "generated/media-" + std::to_string(stamp) + "-4.png";
  EXPECT_EQ(record->relative_path, relative);
  EXPECT_EQ(generated_file_text(media / relative), png);
  EXPECT_EQ(record->absolute_path, (media / relative).string());
  EXPECT_TRUE(record->id.starts_with("media-"));
  EXPECT_EQ(record->source, "generated");
  EXPECT_EQ(record->mime_type, "image/png");
  EXPECT_EQ(record->content_hash, workspace::file_content_hash(media / relative).value());
  EXPECT_TRUE(record->preview_url && record->preview_url->starts_with("file://"));
  EXPECT_EQ(record->title, "Spring 4");
  EXPECT_EQ(record->project_id, "p-1");
  EXPECT_EQ(record->model, "gpt-image-1");
  EXPECT_EQ(record->provider_template, std::nullopt);
  EXPECT_EQ(record->source_domain, std::nullopt);
  EXPECT_TRUE(record->exists);
  EXPECT_EQ(record->placeholder, std::nullopt);
  // A real image leaves the key out of its serialised record altogether; it is not written as
  // false.
  EXPECT_FALSE(record_io::to_ordered(*record).contains("placeholder"));
}

// Calling twice with the same stamp and number forces a name collision. The second file still ends
// in -1.png, so it is the stamp part of the name that has to give way.
TEST(GeneratedImageFiles, SameStampAndNumberNeverOverwrite) {
  testing::TempHome home;
  const fs::path media = home.root() / "media";
  const std::int64_t stamp = generated_image_stamp();
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  auto first =
      write_provider_image_asset(media, stamp, 1, Json{{"b64_json", encode_base64(png + "one")}}, kImageFields);
  auto second =
      write_provider_image_asset(media, stamp, 1, Json{{"b64_json", encode_base64(png + "two")}}, kImageFields);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->relative_path, second->relative_path);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(generated_file_text(media / *first->relative_path), png + "one");
  EXPECT_EQ(generated_file_text(media / *second->relative_path), png + "two");
  EXPECT_TRUE(second->relative_path->ends_with("-1.png"));
}

TEST(GeneratedImageFiles, PlaceholderIsAnSvgMarkedAsPlaceholder) {
  testing::TempHome home;
  const fs::path media = home.root() / "media";
  // Longer than the placeholder shows: the SVG must contain a run of 48 characters but not of 49,
  // so the prompt is cut at 48.
  const std::string prompt(60, 'x');
  auto record = write_placeholder_image_asset(media, 1700000000000, 2, std::nullopt, prompt, kImageFields);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->relative_path, "generated/media-1700000000000-2.svg");
  EXPECT_EQ(record->mime_type, "image/svg+xml");
  EXPECT_EQ(record->placeholder, true);
  EXPECT_EQ(record_io::to_value(*record).at("placeholder"), true);
  const std::string svg = generated_file_text(media / *record->relative_path);
  // With no title argument the default text is drawn, although kImageFields has a title for the
  // record.
  EXPECT_NE(svg.find("Generated Image"), std::string::npos);
  EXPECT_NE(svg.find(std::string(48, 'x')), std::string::npos);
  EXPECT_EQ(svg.find(std::string(49, 'x')), std::string::npos);
  EXPECT_FALSE(fs::exists(media / "generated/media-1700000000000-2.png"));

  auto titled = write_placeholder_image_asset(media, 1700000000000, 3, "春天", "", kImageFields);
  ASSERT_TRUE(titled);
  EXPECT_NE(generated_file_text(media / *titled->relative_path).find("春天"), std::string::npos);
}

TEST(GeneratedImageFiles, FailedWriteLeavesNoFile) {
  testing::TempHome home;
  const fs::path media = home.root() / "media";
  auto record = write_provider_image_asset(media, 1700000000000, 1, Json{{"revised_prompt", "x"}}, kImageFields);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(), "image generation response contained neither b64_json nor url");
  // is_empty throws for a path that does not exist, so this also expects the folder to have been
  // created before the reply was found unusable.
  EXPECT_TRUE(fs::is_empty(media / "generated"));
}

TEST(GeneratedImageFiles, ProviderUrlsAreFetchedOnlyOverTheWeb) {
  testing::TempHome home;
  const fs::path media = home.root() / "media";
  const fs::path secret = home.root() / "secret.txt";
  std::ofstream(secret) << "local secret";
  testing::StubServer provider;
  provider.server().Get("/img.png", [&](const httplib::Request&, httplib::Response& response) {
    // The redirect is written by hand to lead from a web address to a local file. Closing the
    // connection leaves no idle one for the stub to wait on.
    response.status = 302;
    response.set_header("Location", "file://" + secret.string());
    response.set_header("Connection", "close");
  });
  provider.start();
  // The file address is tried both behind the redirect and directly in the reply; both must fail.
  for (const Json& node : {Json{{"url", provider.base_url() + "/img.png"}}, Json{{"url", "file://" + secret.string()}}}) {
    auto record = write_provider_image_asset(media, generated_image_stamp(), 1, node, kImageFields);
    EXPECT_FALSE(record) << node;
  }
  EXPECT_TRUE(fs::is_empty(media / "generated"));
}

}  // namespace
}  // namespace vantor::commands::generation
