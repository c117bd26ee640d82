/*
 * Checks how a picture file or a rendered PDF page becomes a VisualSourceUnit, how a manifest is
 * built for that unit or repaired from a model's answer, how a manifest is turned into sections,
 * and how pictures are shrunk to JPEG. The unit tests work on real files in a TempHome, while the
 * manifest tests use units filled in by hand, so they need no disk. Each stage gets literal input
 * instead of the output of the stage before it, which keeps a failure local to one stage.
 */
#include "document_parse/visual_manifest.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/visual_fixture.h"
#include "document_parse/visual_image.h"
#include "support/temp_home.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(VisualSourceUnit, ImageUnitsCarryHashSizeAndStableIds) {
  vantor::testing::TempHome home;
  const fs::path image = home.tmp() / "pics" / "a.png";
  fs::create_directories(image.parent_path());
  write_png(image, 80, 40);
  // The picture has to be on disk by now: file_hash gives no value for a missing file, and the
  // dereference here does not check.
  const std::string hash = *visual_manifest::file_hash(image);
  ASSERT_EQ(hash.size(), 64u);

  VisualSourceUnit unit = VisualSourceUnit::image_file("s1", "pics/a.png", image);
  // The id ends in the first 16 of the 64 hash digits, so new content under the same path changes
  // unit_id but leaves document_id as it was.
  EXPECT_EQ(unit.unit_id, "s1:pics/a.png#image=" + hash.substr(0, 16));
  EXPECT_EQ(unit.document_id, "s1:pics/a.png");
  EXPECT_EQ(unit.source_document_id, "s1:pics/a.png");
  EXPECT_EQ(unit.mime_type, "image/png");
  EXPECT_EQ(unit.content_hash, hash);
  EXPECT_EQ(unit.width, 80u);
  EXPECT_EQ(unit.height, 40u);

  // The prompt's form keeps the declaration order and writes every key.
  std::vector<std::string> keys;
  // Held in a named variable because items() only refers to the object. Called on a temporary in
  // the loop header, it would dangle before C++23.
  const OrderedJson ordered = unit.to_ordered_json();
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"unitId", "unitKind", "documentId", "sourceDocumentId", "sourceId",
                                            "relativePath", "absolutePath", "mimeType", "contentHash",
                                            "renderedImageHash", "pageNumber", "pageCount", "width", "height"}));
  // An image file has no rendering, and the key is written as null instead of being left out.
  EXPECT_TRUE(unit.to_json()["renderedImageHash"].is_null());

  // A file that cannot be read still gives a unit: "unknown" takes the place of the hash digits
  // and the size stays unset.
  VisualSourceUnit missing = VisualSourceUnit::image_file("s1", "gone.png", home.tmp() / "gone.png");
  EXPECT_TRUE(missing.unit_id.ends_with("#image=unknown")) << missing.unit_id;
  EXPECT_EQ(missing.content_hash, "");
  EXPECT_FALSE(missing.width);
  EXPECT_FALSE(missing.height);
}

TEST(VisualSourceUnit, SizeNeedsAWholeDecodeByTheCodecOfTheName) {
  vantor::testing::TempHome home;
  write_png(home.tmp() / "good.png", 90, 70, 4);
  const std::string png = read_bytes(home.tmp() / "good.png");
  // The size stands in the header at the front of a PNG, so reading the header alone would still
  // report 90 x 70 here. An empty width shows that the pixels must decode too.
  write_bytes(home.tmp() / "cut.png", png.substr(0, png.size() / 2));
  // A complete PNG under a JPEG name: the extension picks the codec, and that codec refuses the
  // bytes.
  write_bytes(home.tmp() / "named.jpg", png);
  write_bytes(home.tmp() / "photo.jpeg", jpeg_bytes(30, 20));
  write_bytes(home.tmp() / "noise.webp", "not a picture at all");
  struct Case {
    std::string name;
    std::optional<std::uint32_t> width;
  };
  for (const auto& c : std::vector<Case>{{"good.png", 90}, {"cut.png", std::nullopt}, {"named.jpg", std::nullopt},
                                         {"photo.jpeg", 30}, {"noise.webp", std::nullopt}}) {
    VisualSourceUnit unit = VisualSourceUnit::image_file("s", c.name, home.tmp() / c.name);
    EXPECT_EQ(unit.width, c.width) << c.name;
    EXPECT_EQ(unit.width.has_value(), unit.height.has_value()) << c.name;
    // The hash covers the raw bytes, so even a file that does not decode has one.
    EXPECT_EQ(unit.content_hash.empty(), false) << c.name;
  }
}

TEST(VisualSourceUnit, PagesOfOnePdfDifferOnlyByPageAndRendering) {
  vantor::testing::TempHome home;
  const fs::path pdf = home.tmp() / "scan.pdf";
  // The PDF is only hashed here, not opened, so any bytes will do. Size and render hash come from
  // the page PNGs.
  write_bytes(pdf, "%PDF-1.4 stand-in");
  write_png(home.tmp() / "page-1.png", 100, 50);
  // One pixel taller than page 1, so that the two renderings differ in bytes and therefore in
  // hash.
  write_png(home.tmp() / "page-2.png", 100, 51);
  auto first = VisualSourceUnit::pdf_page("s1", "docs/scan.pdf", pdf, home.tmp() / "page-1.png", 1, 2);
  auto second = VisualSourceUnit::pdf_page("s1", "docs/scan.pdf", pdf, home.tmp() / "page-2.png", 2, 2);
  EXPECT_EQ(first.unit_kind, "pdf_page");
  EXPECT_EQ(first.document_id, "s1:docs/scan.pdf#page=1");
  EXPECT_EQ(second.relative_path, "docs/scan.pdf#page=2");
  EXPECT_EQ(first.source_document_id, second.source_document_id);
  EXPECT_EQ(first.absolute_path, second.absolute_path);
  EXPECT_EQ(first.absolute_path, pdf.string());
  EXPECT_EQ(first.content_hash, second.content_hash);
  EXPECT_NE(first.rendered_image_hash, second.rendered_image_hash);
  // Both hashes are part of the id: a changed PDF or a changed rendering of the same page each
  // gives a new unit.
  EXPECT_EQ(first.unit_id, "s1:docs/scan.pdf#page=1#source=" + first.content_hash.substr(0, 16) + "#render=" +
                               first.rendered_image_hash->substr(0, 16));
  // This is the type of the rendered picture, not of the PDF it came from.
  EXPECT_EQ(first.mime_type, "image/png");
  EXPECT_EQ(second.height, 51u);
  EXPECT_EQ(second.page_count, 2);
}

TEST(VisualManifest, FileHashIsSha256) {
  vantor::testing::TempHome home;
  write_bytes(home.tmp() / "abc.txt", "abc");
  EXPECT_EQ(visual_manifest::file_hash(home.tmp() / "abc.txt"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(visual_manifest::file_hash(home.tmp() / "none.txt"));
}

// Filled in by hand with no file behind it, so content_hash stays empty. The size is set because
// the fallback text quotes it.
VisualSourceUnit sized_image_unit() {
  VisualSourceUnit unit;
  unit.unit_id = "s:img/cat.png#image=unknown";
  unit.unit_kind = "image_file";
  unit.document_id = unit.source_document_id = "s:img/cat.png";
  unit.source_id = "s";
  unit.relative_path = "img/cat.png";
  unit.mime_type = "image/png";
  unit.width = 640;
  unit.height = 480;
  return unit;
}

TEST(VisualManifest, MetadataOnlyManifestDescribesTheFile) {
  VisualSourceUnit unit = sized_image_unit();
  // Without a model name the manifest says "metadata-only", and the reason given becomes the
  // single entry of the warnings list.
  Json manifest = visual_manifest::metadata_only_manifest(unit, std::nullopt, "p1", std::string("why"));
  const std::string fallback = "图片文件。文件名：cat.png。路径：img/cat.png。尺寸：640x480。MIME：image/png。";
  EXPECT_EQ(manifest["schemaVersion"], "vantor.visual_manifest.v1");
  EXPECT_EQ(manifest["documentKind"], "visual_semantic_manifest");
  EXPECT_EQ(manifest["source"], unit.to_json());
  EXPECT_EQ(manifest["analysis"], (Json{{"parserName", "vantor-visual-llm-indexer"}, {"parserVersion", "v1"},
                                        {"model", "metadata-only"}, {"promptVersion", "p1"},
                                        {"processingMode", "metadata_only"}, {"warnings", {"why"}}}));
  EXPECT_EQ(manifest["summary"]["title"], "cat.png");
  EXPECT_EQ(manifest["summary"]["detailed"], fallback);
  EXPECT_EQ(manifest["factBlocks"][0]["confidence"], 1.0);
  EXPECT_EQ(manifest["retrievalProjection"][0]["keywords"],
            (Json{"cat.png", "img/cat.png", "图片", "视觉索引", "视觉素材"}));
  // Braces around one string make an array of one element, which is what tags holds, not a plain
  // string.
  EXPECT_EQ(manifest["tags"], Json{"image_file"});
  // With no reason given, warnings is an empty array, not null and not absent.
  EXPECT_EQ(visual_manifest::metadata_only_manifest(unit, "m", "p1", std::nullopt)["analysis"]["warnings"],
            Json::array());

  VisualSourceUnit page;
  page.unit_kind = "pdf_page";
  page.source_document_id = "s:scan.pdf";
  page.mime_type = "image/png";
  // With no page number set the text says page 1, and with no width and height it says the size is
  // unknown.
  EXPECT_EQ(visual_manifest::fallback_text(page),
            "扫描型 PDF 页面图片。源文件：s:scan.pdf。页码：1。尺寸：未知。MIME：image/png。");
}

TEST(VisualManifest, NormalizingRepairsWhatTheModelLeftOut) {
  VisualSourceUnit unit = sized_image_unit();
  const std::string fallback = visual_manifest::fallback_text(unit);

  // Valid JSON that is not an object, here a list and a string, is replaced as a whole by the
  // metadata-only manifest, with a warning.
  for (const Json& answer : {Json::array({1, 2}), Json("a cat")}) {
    Json manifest = visual_manifest::normalize_manifest(answer, unit);
    EXPECT_EQ(manifest["analysis"]["processingMode"], "metadata_only") << answer;
    EXPECT_EQ(manifest["analysis"]["model"], "metadata-only") << answer;
    EXPECT_EQ(manifest["analysis"]["warnings"], Json{"visual model returned a non-object manifest"}) << answer;
  }

  // The version and the source are overwritten whatever the model says. The caption does not serve
  // as a title: the file name does, and short follows it.
  Json caption_only = visual_manifest::normalize_manifest(
      Json{{"schemaVersion", "old"}, {"source", "x"}, {"summary", {{"caption", "a cat"}}}, {"factBlocks", Json::array({Json{{"k", 1}}})},
           {"extra", 7}, {"analysis", {{"processingMode", 3}, {"promptVersion", "mine"}}}},
      unit);
  EXPECT_EQ(caption_only["schemaVersion"], "vantor.visual_manifest.v1");
  EXPECT_EQ(caption_only["source"], unit.to_json());
  EXPECT_EQ(caption_only["summary"]["title"], "cat.png");
  EXPECT_EQ(caption_only["summary"]["short"], "cat.png");
  // The 3 is not a string, so the default mode replaces it, while the string "mine" below is kept.
  EXPECT_EQ(caption_only["analysis"]["processingMode"], "visual_llm");
  EXPECT_EQ(caption_only["analysis"]["promptVersion"], "mine");
  EXPECT_EQ(caption_only["analysis"]["parserName"], "vantor-visual-llm-indexer");
  // A list with entries in it is passed through unchanged, even though this entry has neither id
  // nor text.
  EXPECT_EQ(caption_only["factBlocks"], (Json{{{"k", 1}}}));
  EXPECT_EQ(caption_only["extra"], 7);
  // The answer had no retrievalProjection at all, so one entry is made up from the summary.
  EXPECT_EQ(caption_only["retrievalProjection"][0]["evidenceIds"], Json{"fact_summary"});
  EXPECT_EQ(caption_only["retrievalProjection"][0]["text"], "cat.png");

  // Here factBlocks is an object, not a list, so a default block replaces it. The title is blank
  // but present.
  Json blank_title = visual_manifest::normalize_manifest(
      Json{{"summary", {{"title", "  "}}}, {"factBlocks", {{"not", "a list"}}}, {"retrievalProjection", Json::array()}},
      unit);
  // A blank title is kept as it is, but it is not good enough to fill short and detailed, which
  // get the fallback text instead.
  EXPECT_EQ(blank_title["summary"]["title"], "  ");
  EXPECT_EQ(blank_title["summary"]["short"], fallback);
  EXPECT_EQ(blank_title["summary"]["detailed"], fallback);
  EXPECT_EQ(blank_title["factBlocks"][0]["id"], "fact_summary");
  EXPECT_EQ(blank_title["factBlocks"][0]["text"], fallback);
  // An empty list counts as an answer and stays empty; compare the absent one above, which was
  // filled in.
  EXPECT_EQ(blank_title["retrievalProjection"], Json::array());
}

TEST(VisualManifest, SectionsComeFromTheRetrievalProjections) {
  Json manifest = {{"retrievalProjection",
                    {{{"text", " 窗台上的猫 "}},
                     {{"id", "p2"}, {"purpose", "x"}},
                     {{"purpose", " a b/c\\d "}, {"text", ""}, {"keywords", {"x", " ", "y", 5}}},
                     {{"id", "  "}, {"purpose", "scene"}, {"text", "sunny window"}}}}};
  // Four projections give three sections: the second has neither text nor keywords and is dropped.
  auto sections = visual_manifest::sections_from_manifest(manifest, 3);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 3u);
  const ParsedSection& first = (*sections)[0];
  EXPECT_EQ(first.block_type, "image.summary");
  // With no purpose and no id, the path uses "summary" and the entry's position in the list, 0.
  EXPECT_EQ(first.section_path, (std::vector<std::string>{"visual", "summary", "rp_0"}));
  EXPECT_EQ(first.text, "窗台上的猫");
  EXPECT_EQ(first.page, 3);
  EXPECT_EQ(first.strategy, "visual-semantic-manifest");
  EXPECT_EQ(first.content_origin, "visual_llm");
  EXPECT_EQ(first.language, "zh");
  EXPECT_FALSE(first.ocr_confidence);
  // The purpose is trimmed first, then space, slash and backslash each become an underscore: " a
  // b/c\d " gives a_b_c_d.
  EXPECT_EQ((*sections)[1].block_type, "image.a_b_c_d");
  // Keywords alone are enough for a section. The blank one and the number 5 are skipped, and the
  // empty text leaves the leading newline.
  EXPECT_EQ((*sections)[1].text, "\n关键词: x, y");
  // The number is the position in the manifest, not among the sections kept, so dropping an entry
  // does not rename those after it.
  EXPECT_EQ((*sections)[1].section_path[2], "rp_2");
  EXPECT_EQ((*sections)[2].section_path[2], "rp_3");
  EXPECT_EQ((*sections)[2].language, "en");

  // A projection that is not a list, or one that yields no section, gives no value, not an empty
  // list.
  EXPECT_FALSE(visual_manifest::sections_from_manifest(Json{{"retrievalProjection", "x"}}, std::nullopt));
  EXPECT_FALSE(visual_manifest::sections_from_manifest(Json{{"retrievalProjection", {{{"text", " "}}}}}, 1));
}

TEST(VisualImage, ShrinksToAJpegThatFitsTheSquare) {
  // The longer side sets the scale: 100 / 400 is a quarter, so 400 x 300 becomes 100 x 75.
  auto scaled = visual_image::scaled_jpeg(jpeg_bytes(400, 300), 100);
  ASSERT_TRUE(scaled) << scaled.error();
  ASSERT_TRUE(*scaled);
  EXPECT_EQ((*scaled)->size.width, 100u);
  EXPECT_EQ((*scaled)->size.height, 75u);
  // Decoding the result again checks the reported size against the bytes themselves.
  auto size = visual_image::decoded_size((*scaled)->bytes, "jpg");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 100u);
  // JFIF header of a baseline JPEG.
  EXPECT_EQ((*scaled)->bytes.substr(0, 4), std::string("\xff\xd8\xff\xe0", 4));

  vantor::testing::TempHome home;
  // JPEG has no alpha channel, so a four-band picture must lose it on the way. Here the height is
  // the limit: 300 x 600 becomes 100 x 200.
  write_png(home.tmp() / "alpha.png", 300, 600, 4);
  auto alpha = visual_image::scaled_jpeg(read_bytes(home.tmp() / "alpha.png"), 200);
  ASSERT_TRUE(alpha && *alpha);
  EXPECT_EQ((*alpha)->size.width, 100u);
  EXPECT_EQ((*alpha)->size.height, 200u);

  auto broken = visual_image::scaled_jpeg("definitely not an image", 100);
  // Bytes that are no picture are not an error: the call succeeds and holds nothing.
  ASSERT_TRUE(broken);
  EXPECT_FALSE(*broken);
}

}  // namespace
}  // namespace vantor::document_parse
