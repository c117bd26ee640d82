/*
 * Pins down how subject and category records turn into JSON and back, how the attribute and SKU
 * lists of a request are read, and how those lists are cleaned and image paths resolved. Two
 * builders supply a sparse and a complete record for the writing checks. The reading checks run
 * tables of inputs against the exact error text, where "ok" means the input was read. Stored
 * records and request lists have separate readers, and their messages differ in places, for
 * example when an array is too long.
 */
#include "base/text_helpers.h"
#include "store/subject_records.h"

#include <fstream>

#include <gtest/gtest.h>

#include "record_io/codec.h"
#include "store/record_test_support.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

using store_test::read_error;
using store_test::round_trip;
using store_test::value_error;

// Sets only the four texts, so optional values stay unset and lists stay empty.
store::SubjectRecord bare_subject() {
  store::SubjectRecord subject;
  subject.id = "s1";
  subject.name = "小红";
  subject.created_at = "1";
  subject.updated_at = "2";
  return subject;
}

// Sets all 22 fields. A field added to the record should be set here too, otherwise the round trip
// would compare it only in its default state.
store::SubjectRecord full_subject() {
  store::SubjectRecord subject = bare_subject();
  subject.category_id = "category-1";
  subject.description = "desc";
  subject.tags = {"a", "b"};
  subject.attributes = {{"颜色", "红"}, {"size", "L"}};
  subject.image_paths = {"images/1.png"};
  subject.voice_path = "voice.wav";
  subject.video_path = "video.mp4";
  subject.voice_script = "script";
  subject.voice = Json{{"status", "queued"}, {"jobId", "j1"}};
  subject.brand_id = "brand-1";
  subject.skus = {store::SubjectSku{"sku-1", "Red", {{"color", "red"}}}};
  subject.absolute_image_paths = {"/lib/s1/images/1.png"};
  subject.preview_urls = {"file:///lib/s1/images/1.png"};
  subject.primary_preview_url = "file:///lib/s1/images/1.png";
  subject.absolute_voice_path = "/lib/s1/voice.wav";
  subject.voice_preview_url = "file:///lib/s1/voice.wav";
  subject.absolute_video_path = "/lib/s1/video.mp4";
  subject.video_preview_url = "file:///lib/s1/video.mp4";
  return subject;
}

// Lists keys in the order the object iterates them, so the same helper shows table order for an
// ordered object and alphabetical order for a plain Json value.
std::vector<std::string> keys_of(const auto& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SubjectRecords, WritersKeepTableOrderAndLeaveOutBrandAndEmptySkus) {
  EXPECT_EQ(round_trip(full_subject()), full_subject());
  // The expected list is the order of the key table. Moving a field there changes the written text
  // and fails this check.
  EXPECT_EQ(keys_of(record_io::to_ordered(full_subject())),
            (std::vector<std::string>{"id", "name", "categoryId", "description", "tags", "attributes",
                                      "imagePaths", "voicePath", "videoPath", "voiceScript", "voice",
                                      "brandId", "skus", "createdAt", "updatedAt", "absoluteImagePaths",
                                      "previewUrls", "primaryPreviewUrl", "absoluteVoicePath",
                                      "voicePreviewUrl", "absoluteVideoPath", "videoPreviewUrl"}));
  EXPECT_EQ(dump_compact(record_io::to_ordered(full_subject())["skus"]),
            R"([{"id":"sku-1","name":"Red","attributes":[{"key":"color","value":"red"}]}])");

  store::SubjectRecord bare = bare_subject();
  // Unset optional values are written as null and empty lists as [], with two exceptions: brandId
  // and skus are left out altogether, which leaves 20 of the 22 keys.
  EXPECT_EQ(dump_compact(record_io::to_ordered(bare)),
            R"({"id":"s1","name":"小红","categoryId":null,"description":null,"tags":[],"attributes":[],)"
            R"("imagePaths":[],"voicePath":null,"videoPath":null,"voiceScript":null,"voice":null,)"
            R"("createdAt":"1","updatedAt":"2","absoluteImagePaths":[],"previewUrls":[],)"
            R"("primaryPreviewUrl":null,"absoluteVoicePath":null,"voicePreviewUrl":null,)"
            R"("absoluteVideoPath":null,"videoPreviewUrl":null})");
  // The same 20 keys, sorted by name because a plain Json object keeps its keys sorted.
  EXPECT_EQ(keys_of(record_io::to_value(bare)),
            (std::vector<std::string>{"absoluteImagePaths", "absoluteVideoPath", "absoluteVoicePath",
                                      "attributes", "categoryId", "createdAt", "description", "id",
                                      "imagePaths", "name", "previewUrls", "primaryPreviewUrl", "tags",
                                      "updatedAt", "videoPath", "videoPreviewUrl", "voice", "voicePath",
                                      "voicePreviewUrl", "voiceScript"}));
  // The two keys left out read back as no brand and no SKUs, so the record still compares equal.
  EXPECT_EQ(round_trip(bare), bare);

  store::SubjectCategory category{"category-1", "品牌", "1", "2"};
  EXPECT_EQ(dump_compact(record_io::to_value(category)),
            R"({"createdAt":"1","id":"category-1","name":"品牌","updatedAt":"2"})");
  EXPECT_EQ(round_trip(category), category);
}

TEST(SubjectRecords, StoreReaderFollowsTheKeyTables) {
  // The nine keys a stored subject cannot do without. The braces are left off so that a case can
  // append further keys before closing the object.
  const std::string required =
      R"("id":"s1","name":"n","tags":[],"attributes":[],"imagePaths":[],"createdAt":"1",)"
      R"("updatedAt":"2","absoluteImagePaths":[],"previewUrls":[])";
  struct Case {
    std::string input;
    std::string_view error;
  };
  // Unknown keys such as voice_script are skipped, and created_at does not stand in for createdAt.
  // If several keys are missing, the first in table order is named: without name and createdAt the
  // error speaks of name. A wrong type is reported as soon as it is met, before missing keys, and
  // a repeated key is reported before its value is looked at, hence "duplicate" for the second
  // tags although it is null.
  for (const auto& [input, error] : std::vector<Case>{
           {"{" + required + "}", "ok"},
           {"{" + required + R"(,"skus":[],"voice":null,"voice_script":"x"})", "ok"},
           {R"({"id":"s1","name":"n","tags":[],"attributes":[],"imagePaths":[],"createdAt":"1",)"
            R"("updatedAt":"2","absoluteImagePaths":[]})",
            "missing field `previewUrls`"},
           {R"({"id":"s1","tags":[],"attributes":[],"imagePaths":[]})", "missing field `name`"},
           {R"({"id":"s1","name":"n","tags":[],"attributes":[],"imagePaths":[],"created_at":"1"})",
            "missing field `createdAt`"},
           {"{" + required + R"(,"tags":null})", "duplicate field `tags`"},
           {R"({"tags":null})", "invalid type: null, expected a sequence"},
           {R"({"imagePaths":[1]})", "invalid type: integer `1`, expected a string"},
           {R"({"attributes":[{"key":"k"}]})", "missing field `value`"},
           {R"({"attributes":[{"key":"k","value":42}]})", "invalid type: integer `42`, expected a string"},
           {R"({"skus":[{"id":"k","name":"n"}]})", "missing field `attributes`"},
           {R"(["s1","n",null,null,[],[],[],null,null,null,null,null,[],"1","2",[],[],null,null,null,null,null])", "ok"},
           {R"(["s1","n",null,null,[],[],[],null,null,null,null,null])",
            "invalid length 13, expected struct SubjectRecord with 22 elements"},
           {R"(["s1","n",null,null,[],[],[],null,null,null,null])",
            "invalid length 13, expected struct SubjectRecord with 22 elements"},
           {R"(["s1","n",null,null,[],[],[],null,null,null,null,null,[],"1","2",[],[],null,null,null,null,null,null])",
            "trailing characters"},
       }) {
    // A record may also be an array of 22 values in table order. When it is too short, brandId and
    // skus (positions 11 and 12, counted from 0) may be absent, and the length in the error is the
    // first position that may not: createdAt at 13. That is why arrays of 12 and of 11 values both
    // report 13. A 23rd value counts as trailing characters.
    EXPECT_EQ(read_error<store::SubjectRecord>(input), error) << input;
  }

  auto read = record_io::from_text<store::SubjectRecord>("{" + required + R"(,"skus":[],"voice":"x"})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->skus.empty());
  // The voice is kept as whatever JSON value was stored: a string here, an object in the full
  // record.
  EXPECT_EQ(read->voice, Json("x"));
  EXPECT_FALSE(record_io::to_ordered(*read).contains("skus"));
  EXPECT_FALSE(record_io::to_ordered(*read).contains("brandId"));
  // Nothing in a category may be absent, so the length reported is simply the three values given.
  EXPECT_EQ(read_error<store::SubjectCategory>(R"(["c","n","1"])"),
            "invalid length 3, expected struct SubjectCategory with 4 elements");
}

TEST(SubjectRecords, PayloadListsReadObjectsAndArraysWithoutConverting) {
  // One list may mix both forms, a pair as an array and an object with named keys. The extra key
  // of the object is ignored.
  auto attributes = store::read_subject_attribute_list(
      Json::array({Json::array({"颜色", "红"}), Json{{"key", "k"}, {"value", "v"}, {"extra", 1}}}));
  ASSERT_TRUE(attributes) << attributes.error();
  EXPECT_EQ(attributes->value(), (std::vector<store::SubjectAttribute>{{"颜色", "红"}, {"k", "v"}}));
  // Null reads successfully as "no list given", which is kept apart from an empty list and from an
  // error.
  EXPECT_FALSE(store::read_subject_attribute_list(Json(nullptr)).value().has_value());
  EXPECT_FALSE(store::read_subject_sku_list(Json(nullptr)).value().has_value());

  struct Case {
    Json input;
    std::string_view error;
  };
  // A number is refused where a text is expected and not turned into "42". A single value in an
  // attribute array is too short, and an object in place of the list is refused as a map.
  for (const auto& [input, error] : std::vector<Case>{
           {Json::array({Json{{"key", "k"}, {"value", 42}}}), "invalid type: integer `42`, expected a string"},
           {Json::array({1}), "invalid type: integer `1`, expected struct SubjectAttribute"},
           {Json::array({Json::array({"k"})}), "invalid length 1, expected struct SubjectAttribute with 2 elements"},
           {Json::object(), "invalid type: map, expected a sequence"},
       }) {
    auto read = store::read_subject_attribute_list(input);
    ASSERT_FALSE(read) << input.dump();
    EXPECT_EQ(read.error().message(), error) << input.dump();
  }
  // Too few and too many values get different messages. An object that looks like a SKU is still
  // refused when it stands where the list should be.
  for (const auto& [input, error] : std::vector<Case>{
           {Json::array({Json::array({"a", "b"})}), "invalid length 2, expected struct SubjectSku with 3 elements"},
           {Json::array({Json::array({"a", "b", Json::array(), "d"})}), "invalid length 4, expected fewer elements in array"},
           {Json::array({Json{{"name", "n"}, {"attributes", Json::array()}}}), "missing field `id`"},
           {Json{{"id", "x"}}, "invalid type: map, expected a sequence"},
           {Json::array({"x"}), "invalid type: string \"x\", expected struct SubjectSku"},
       }) {
    auto read = store::read_subject_sku_list(input);
    ASSERT_FALSE(read) << input.dump();
    EXPECT_EQ(read.error().message(), error) << input.dump();
  }
  // The array form also works one level down: the SKU's third value is itself a list of attribute
  // pairs.
  auto skus = store::read_subject_sku_list(Json::array({Json::array({"k", "Red", Json::array({Json::array({"a", "b"})})})}));
  ASSERT_TRUE(skus) << skus.error();
  EXPECT_EQ(skus->value(), (std::vector<store::SubjectSku>{{"k", "Red", {{"a", "b"}}}}));
  EXPECT_EQ(value_error<store::SubjectAttribute>(Json::array({"a", "b"})), "ok");
}

TEST(SubjectAssembly, NormalisationTrimsUnicodeWhiteSpaceAndDropsBlanks) {
  // A pair is dropped only when key and value are both blank after trimming, so an empty key with
  // the value "x" stays, and so does "k" with an empty value. Order and duplicates are kept: six
  // pairs go in and five come out.
  EXPECT_EQ(store::normalize_subject_attributes({{"   ", ""},
                                          {"", "x"},
                                          {"颜色\u3000", " dark red "},
                                          {"\u00a0k\t", "\n"},
                                          {"k", "v"},
                                          {"k", "v"}}),
            (std::vector<store::SubjectAttribute>{{"", "x"}, {"颜色", "dark red"}, {"k", ""}, {"k", "v"}, {"k", "v"}}));
  EXPECT_EQ(trim_text("\u2003 a b \u3000"), "a b");
  // These are the first two of the three UTF-8 bytes of U+3000 (e3 80 80).
  EXPECT_EQ(trim_text("\xe3\x80"), "\xe3\x80");  // a cut sequence is not white space

  // A SKU stands or falls with its name: the first has an id and an attribute but a blank name and
  // is dropped. The second lacks an id and is given one.
  auto skus = store::normalize_subject_skus({{"id-1", "   ", {{"k", "v"}}},
                                      {" ", "Red", {}},
                                      {"  keep  ", " Blue ", {{" ", " "}, {" a ", "b"}}}});
  ASSERT_EQ(skus.size(), 2u);
  EXPECT_TRUE(skus[0].id.starts_with("sku-")) << skus[0].id;
  // Skips the four characters of "sku-"; the rest must be a positive number.
  EXPECT_GT(std::stoll(skus[0].id.substr(4)), 0);
  EXPECT_EQ(skus[0].name, "Red");
  EXPECT_EQ(skus[1], (store::SubjectSku{"keep", "Blue", {{"a", "b"}}}));
}

TEST(SubjectAssembly, AbsoluteImagePathsFallBackToTheLegacyWorkspaceFolder) {
  testing::TempHome home;
  auto current = home.root() / ".vantor" / "assets" / "s1";
  // The function is handed only the current folder, so it has to work out this one from that path.
  // Both end in assets/s1 below the same root.
  auto legacy = home.root() / ".quellmarch" / "assets" / "s1";
  std::filesystem::create_directories(current / "photos");
  std::filesystem::create_directories(legacy / "photos");
  std::ofstream(current / "photos" / "a.png") << "a";
  std::ofstream(legacy / "photos" / "old.png") << "b";

  // One path for each outcome: found in the current folder, found only in the legacy folder, found
  // in neither and so placed in the current one, and absolute, which is passed through unchanged.
  // The results keep the order of the input.
  EXPECT_EQ(store::absolute_subject_image_paths(current, {"photos/a.png", "photos/old.png", "missing.png", "/abs/x.png"}),
            (std::vector<std::string>{(current / "photos/a.png").string(), (legacy / "photos/old.png").string(),
                                      (current / "missing.png").string(), "/abs/x.png"}));
  EXPECT_TRUE(store::absolute_subject_image_paths(current, {}).empty());
}

}  // namespace
}  // namespace vantor
