/*
 * Checks that media and cover asset records survive being written and read, and that malformed
 * input is refused with an exact message. Each record is tried with nearly all optional fields
 * absent and with some or all of them set. The file form keeps the declared key order, while the
 * value form sorts its keys, and both write absent fields as null. Positional arrays are accepted
 * as another way to write a record, so their lengths are tested too.
 */
#include "store/media_asset_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor {
namespace {

using record_io::from_text;

// T can't be deduced from the arguments and has to be named by the caller. The ASSERT returns from
// this helper only, so after a failure the calling test still goes on to its next case.
template <class T>
void expect_read_error(std::string_view text, std::string_view error) {
  auto read = from_text<T>(text);
  ASSERT_FALSE(read) << text;
  EXPECT_TRUE(read.error().message().starts_with(std::string(error) + " at line 1 column "))
      << text << "\n" << read.error();
}

// Sets all 23 written fields, mostly to different values, so that a swapped pair of keys would
// show up as an inequality after the round trip.
store::MediaAssetRecord full_media() {
  store::MediaAssetRecord asset;
  asset.id = "media-1";
  asset.source = "generated";
  asset.source_domain = "d";
  asset.source_link = "l";
  asset.project_id = "p";
  asset.title = "图";
  asset.prompt = "a cat";
  asset.provider = "prov";
  asset.provider_template = "tmpl";
  asset.model = "m";
  asset.aspect_ratio = "1:1";
  asset.size = "1024x1024";
  asset.quality = "high";
  asset.mime_type = "image/png";
  asset.content_hash = "abc";
  asset.relative_path = "generated/a.png";
  asset.bound_manuscript_path = "m.md";
  asset.created_at = "2024-01-02T03:04:05Z";
  asset.updated_at = "1700000000000";
  asset.absolute_path = "/w/media/generated/a.png";
  asset.preview_url = "file:///w/media/generated/a.png";
  asset.thumbnail_url = "t";
  asset.exists = false;
  return asset;
}

TEST(MediaAssetRecord, RoundTripsInBothForms) {
  // Carries the five required fields and an unknown `created_at`; the last check of this test
  // shows that its "x" did not reach the field.
  auto minimal = from_text<store::MediaAssetRecord>(
      R"({"id":"m","source":"imported","createdAt":"c","updatedAt":"u","exists":true,"created_at":"x"})");
  ASSERT_TRUE(minimal) << minimal.error();
  for (const auto& asset : {full_media(), *minimal}) {
    OrderedJson file_form = record_io::to_ordered(asset);
    // The count is the same for the full and the minimal record, because absent fields are written
    // as null and not left out.
    ASSERT_EQ(file_form.size(), 23u);
    EXPECT_EQ(file_form.begin().key(), "id");
    EXPECT_EQ(std::prev(file_form.end()).key(), "exists");
    EXPECT_EQ(*from_text<store::MediaAssetRecord>(dump_pretty(file_form)), asset);
    Json value = record_io::to_value(asset);
    // Sorted keys put `absolutePath` first and `updatedAt` last, whereas the file form runs from
    // `id` to `exists`.
    EXPECT_EQ(value.begin().key(), "absolutePath");
    EXPECT_EQ(std::prev(value.end()).key(), "updatedAt");
  }
  OrderedJson minimal_form = record_io::to_ordered(*minimal);
  int nulls = 0;
  for (const auto& item : minimal_form.items()) nulls += item.value().is_null();
  // 23 keys less the five required ones leave 18 nulls.
  EXPECT_EQ(nulls, 18);
  EXPECT_EQ(minimal_form["exists"], true);
  EXPECT_EQ(record_io::to_ordered(full_media())["exists"], false);
  EXPECT_EQ(minimal->created_at, "c");
}

TEST(MediaAssetRecord, RejectsWhatTheKeyTableRefuses) {
  struct Case {
    std::string_view text, error;
  };
  // A wrong type or a repeated key stops the reading at once, so `{"size":1024}` reports the type
  // and not the missing `id`. The positional form counts 24 elements, one more than the 23 keys
  // written: 22 elements are too few, and a 25th is reported as trailing characters.
  for (auto [text, error] : {
           Case{R"({"id":"m","source":"s","createdAt":"c","updatedAt":"u"})", "missing field `exists`"},
           Case{R"({"id":"m","createdAt":"c","updatedAt":"u"})", "missing field `source`"},
           Case{"{}", "missing field `id`"},
           Case{R"({"id":"m","source":"s","created_at":"c","updatedAt":"u","exists":true})",
                "missing field `createdAt`"},
           Case{R"({"size":1024})", "invalid type: integer `1024`, expected a string"},
           Case{R"({"exists":"true"})", "invalid type: string \"true\", expected a boolean"},
           Case{R"({"title":{}})", "invalid type: map, expected a string"},
           Case{R"({"provider":"a","provider":"a"})", "duplicate field `provider`"},
           Case{"null", "invalid type: null, expected struct MediaAssetRecord"},
           Case{R"("m")", "invalid type: string \"m\", expected struct MediaAssetRecord"},
           Case{R"(["m","s",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"c","u",null,null,null])",
                "invalid length 22, expected struct MediaAssetRecord with 24 elements"},
           Case{R"(["m","s",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"c","u",null,null,null,true,null,1])",
                "trailing characters"},
       }) {
    expect_read_error<store::MediaAssetRecord>(text, error);
  }
  // An explicit null for an optional field reads the same as leaving the key out.
  auto with_null_title = from_text<store::MediaAssetRecord>(
      R"({"id":"m","source":"s","createdAt":"c","updatedAt":"u","exists":false,"title":null})");
  ASSERT_TRUE(with_null_title);
  EXPECT_FALSE(with_null_title->title);
}

TEST(CoverAssetRecord, RoundTripsAndReadsItsKeyTable) {
  auto minimal = from_text<store::CoverAssetRecord>(
      R"({"id":"cover-1","exists":true,"updatedAt":"1700000000000","createdAt":"skipped"})");
  ASSERT_TRUE(minimal) << minimal.error();
  // The output follows the declared order, not the input's, and the unknown `createdAt` is
  // dropped, so it can't come back on a later write.
  OrderedJson written = record_io::to_ordered(*minimal);
  EXPECT_EQ(dump_compact(written),
            R"({"id":"cover-1","title":null,"templateName":null,"prompt":null,"provider":null,)"
            R"("providerTemplate":null,"model":null,"aspectRatio":null,"size":null,"quality":null,)"
            R"("relativePath":null,"previewUrl":null,"exists":true,"updatedAt":"1700000000000"})");
  // Starting from the minimal record leaves the other optional fields absent, so one round trip
  // covers set and absent fields side by side.
  store::CoverAssetRecord full = *minimal;
  full.title = "t";
  full.template_name = "tpl";
  full.size = "1x1";
  full.preview_url = "file:///c.png";
  EXPECT_EQ(*from_text<store::CoverAssetRecord>(dump_pretty(record_io::to_ordered(full))), full);
  EXPECT_EQ(record_io::to_value(full).begin().key(), "aspectRatio");

  // Fourteen elements in declared order: the id, eleven nulls for the optional fields, then
  // `exists` and `updatedAt`.
  auto array_form = from_text<store::CoverAssetRecord>(
      R"(["c",null,null,null,null,null,null,null,null,null,null,null,false,"u"])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_FALSE(array_form->title);
  expect_read_error<store::CoverAssetRecord>(R"({"id":"c","updatedAt":"u"})", "missing field `exists`");
  expect_read_error<store::CoverAssetRecord>("{}", "missing field `id`");
  // An element's error comes out of the list reader unchanged, naming the record type and not the
  // list.
  expect_read_error<std::vector<store::CoverAssetRecord>>(
      "[5]", "invalid type: integer `5`, expected struct CoverAssetRecord");
}

}  // namespace
}  // namespace vantor
