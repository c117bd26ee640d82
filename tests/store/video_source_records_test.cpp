#include "store/video_source_records.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor {
namespace {

using record_io::from_text;

// Reads `text` as T and expects it to fail with `error` (before the position suffix).
template <class T>
void expect_video_source_read_error(std::string_view text, std::string_view error) {
  auto read = from_text<T>(text);
  ASSERT_FALSE(read) << text;
  EXPECT_TRUE(read.error().message().starts_with(std::string(error) + " at line 1 column "))
      << text << "\n" << read.error();
}

TEST(YoutubeVideoRecord, RoundTripsWithEveryKeyAndRequiresTheSubtitleFlag) {
  constexpr std::string_view required_only =
      R"({"id":"v1","videoId":"abc","videoUrl":"https://y/abc","title":"YouTube 视频",)"
      R"("description":"","thumbnailUrl":"file:///t.jpg","hasSubtitle":false,"createdAt":"1"})";
  auto video = from_text<store::YoutubeVideoRecord>(required_only);
  ASSERT_TRUE(video) << video.error();
  EXPECT_FALSE(video->has_subtitle);
  OrderedJson written = record_io::to_ordered(*video);
  EXPECT_EQ(written.size(), 14u);
  for (auto key : {"originalTitle", "summary", "subtitleContent", "subtitleError", "status",
                   "folderPath"}) {
    EXPECT_TRUE(written[key].is_null()) << key;
  }
  EXPECT_EQ(*from_text<store::YoutubeVideoRecord>(dump_pretty(written)), *video);

  video->summary = "s";
  video->subtitle_content = "字幕";
  video->status = "completed";
  video->has_subtitle = true;
  EXPECT_EQ(*from_text<store::YoutubeVideoRecord>(dump_pretty(record_io::to_ordered(*video))), *video);
  EXPECT_EQ(record_io::to_value(*video).begin().key(), "createdAt");

  Json base = Json::parse(required_only);
  Json no_flag = base;
  no_flag.erase("hasSubtitle");
  expect_video_source_read_error<store::YoutubeVideoRecord>(no_flag.dump(), "missing field `hasSubtitle`");
  Json text_flag = base;
  text_flag["hasSubtitle"] = "false";
  expect_video_source_read_error<store::YoutubeVideoRecord>(text_flag.dump(),
                                        "invalid type: string \"false\", expected a boolean");
  Json null_description = base;
  null_description["description"] = nullptr;
  expect_video_source_read_error<store::YoutubeVideoRecord>(null_description.dump(),
                                        "invalid type: null, expected a string");
  Json null_summary = base;
  null_summary["summary"] = nullptr;
  EXPECT_FALSE(from_text<store::YoutubeVideoRecord>(null_summary.dump())->summary);
}

TEST(DocumentKnowledgeSourceRecord, ReadsItsKeyTable) {
  constexpr std::string_view source_text =
      R"({"id":"doc-source-1","kind":"tracked-folder","name":"N","rootPath":"/d",)"
      R"("locked":false,"indexing":false,"fileCount":0,"sampleFiles":[],"createdAt":"1","updatedAt":"2"})";
  auto source = from_text<store::DocumentKnowledgeSourceRecord>(source_text);
  ASSERT_TRUE(source) << source.error();
  OrderedJson written = record_io::to_ordered(*source);
  EXPECT_EQ(dump_compact(written),
            R"({"id":"doc-source-1","kind":"tracked-folder","name":"N","rootPath":"/d","locked":false,)"
            R"("indexing":false,"indexError":null,"fileCount":0,"sampleFiles":[],"createdAt":"1","updatedAt":"2"})");
  EXPECT_EQ(*from_text<store::DocumentKnowledgeSourceRecord>(dump_pretty(written)), *source);

  auto with = [&](std::string_view key, std::string_view raw) {
    Json value = Json::parse(source_text);
    value[std::string(key)] = Json::parse(raw);
    return value.dump();
  };
  EXPECT_EQ(from_text<store::DocumentKnowledgeSourceRecord>(with("fileCount", "-2"))->file_count, -2);
  EXPECT_EQ(from_text<store::DocumentKnowledgeSourceRecord>(with("fileCount", "9223372036854775807"))
                ->file_count,
            INT64_MAX);
  EXPECT_EQ(from_text<store::DocumentKnowledgeSourceRecord>(with("indexError", "\"boom\""))->index_error,
            "boom");
  EXPECT_EQ(from_text<store::DocumentKnowledgeSourceRecord>(with("sortedIds", "[\"b\",\"a\"]"))->id,
            "doc-source-1");

  struct Case {
    std::string text;
    std::string_view error;
  };
  for (const auto& [text, error] : std::vector<Case>{
           {with("fileCount", "3.0"), "invalid type: floating point `3.0`, expected i64"},
           {with("fileCount", "\"3\""), "invalid type: string \"3\", expected i64"},
           {with("fileCount", "9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64"},
           {with("sampleFiles", "[1]"), "invalid type: integer `1`, expected a string"},
           {with("locked", "null"), "invalid type: null, expected a boolean"},
           {R"({"id":"a","kind":"k","name":"n","locked":true,"indexing":false,"root_path":"/x",)"
            R"("file_count":1,"sample_files":[]})",
            "missing field `rootPath`"},
           {R"({"indexError":null,"indexError":null})", "duplicate field `indexError`"},
           {R"(["a","k","n","/r",true,false,null,1,[],"1"])",
            "invalid length 10, expected struct DocumentKnowledgeSourceRecord with 11 elements"},
           {R"(["a","k","n","/r",true,false,null,1,[],"1","2","x"])", "trailing characters"},
       }) {
    expect_video_source_read_error<store::DocumentKnowledgeSourceRecord>(text, error);
  }
  auto array_form =
      from_text<store::DocumentKnowledgeSourceRecord>(R"(["a","k","n","/r",true,false,null,1,[],"1","2"])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_TRUE(array_form->locked);
}

class MemorySecretStore : public store::BindingSecretStore {
 public:
  std::map<std::string, std::string> entries;
  bool fail_writes = false;

  Result<std::optional<std::string>> read_secret(std::string_view key) override {
    auto found = entries.find(std::string(key));
    if (found == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<void> write_secret(std::string_view key, std::string_view secret) override {
    if (fail_writes) return fail("locked");
    entries[std::string(key)] = secret;
    return {};
  }
  Result<void> remove_secret(std::string_view key) override {
    entries.erase(std::string(key));
    return {};
  }
};

TEST(WechatOfficialBindingRecord, ReadsItsKeyTable) {
  constexpr std::string_view required_only =
      R"({"id":"wechat-binding-1","name":"微信公众号 wx1234","appId":"wx1234",)"
      R"("createdAt":"1","updatedAt":"2","isActive":true})";
  auto binding = from_text<store::WechatOfficialBindingRecord>(required_only);
  ASSERT_TRUE(binding) << binding.error();
  EXPECT_FALSE(binding->secret);
  EXPECT_FALSE(binding->verified_at);
  EXPECT_TRUE(binding->is_active);

  auto with = [&](std::string_view key, std::string_view raw) {
    Json value = Json::parse(required_only);
    value[std::string(key)] = Json::parse(raw);
    return value.dump();
  };
  EXPECT_FALSE(from_text<store::WechatOfficialBindingRecord>(with("secret", "null"))->secret);
  EXPECT_EQ(from_text<store::WechatOfficialBindingRecord>(with("secret", "\"\""))->secret, "");
  EXPECT_EQ(from_text<store::WechatOfficialBindingRecord>(with("secret", "\" s \""))->secret, " s ");

  struct Case {
    std::string text;
    std::string_view error;
  };
  for (const auto& [text, error] : std::vector<Case>{
           {R"({"id":"a","appId":"x","createdAt":"1","updatedAt":"2"})", "missing field `name`"},
           {R"({"id":"a","name":"n","appId":"x","createdAt":"1","updatedAt":"2"})",
            "missing field `isActive`"},
           {R"({"id":"a","name":"n","app_id":"x","createdAt":"1","updatedAt":"2","isActive":true})",
            "missing field `appId`"},
           {with("isActive", "1"), "invalid type: integer `1`, expected a boolean"},
           {with("secret", "5"), "invalid type: integer `5`, expected a string"},
           {R"({"secret":"s","secret":"s"})", "duplicate field `secret`"},
           {R"(["a","n","x",null,"1","2",null])",
            "invalid length 7, expected struct WechatOfficialBindingRecord with 8 elements"},
           {R"(["a","n","x",null])",
            "invalid length 4, expected struct WechatOfficialBindingRecord with 8 elements"},
           {R"(["a","n","x",null,"1","2",null,true,1])", "trailing characters"},
       }) {
    expect_video_source_read_error<store::WechatOfficialBindingRecord>(text, error);
  }
  auto array_form =
      from_text<store::WechatOfficialBindingRecord>(R"(["a","n","x",null,"1","2",null,false])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_FALSE(array_form->secret);
}

TEST(WechatOfficialBindingRecord, SecretNeverReachesAWrittenForm) {
  auto binding = *from_text<store::WechatOfficialBindingRecord>(
      R"({"id":"b1","name":"n","appId":"wx","secret":"s3cret","createdAt":"1",)"
      R"("updatedAt":"2","verifiedAt":"3","isActive":false})");
  ASSERT_EQ(binding.secret, "s3cret");
  std::string file_form = dump_pretty(record_io::to_ordered(binding));
  std::string value_form = dump_compact(record_io::to_value(binding));
  for (const auto& text : {file_form, value_form}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("\"secret\""), std::string::npos) << text;
  }
  auto reread = from_text<store::WechatOfficialBindingRecord>(file_form);
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_FALSE(reread->secret);
  EXPECT_EQ(reread->verified_at, "3");
}

TEST(WechatOfficialBindingRecord, SecretsMoveIntoTheCredentialStore) {
  MemorySecretStore store;
  store.entries[store::binding_secret_key("kept")] = "from-store";
  std::vector<store::WechatOfficialBindingRecord> bindings(3);
  bindings[0].id = "legacy";
  bindings[0].secret = "clear";
  bindings[1].id = "kept";
  bindings[2].id = "none";
  ASSERT_TRUE(store::settle_binding_secrets(bindings, store));
  EXPECT_EQ(store.entries.at(store::binding_secret_key("legacy")), "clear");
  EXPECT_EQ(bindings[0].secret, "clear");
  EXPECT_EQ(bindings[1].secret, "from-store");
  EXPECT_FALSE(bindings[2].secret);

  ASSERT_TRUE(store::forget_binding_secret("legacy", store));
  EXPECT_FALSE(store.entries.contains(store::binding_secret_key("legacy")));
  bindings[2].secret = "new";
  ASSERT_TRUE(store::store_binding_secret(bindings[2], store));
  EXPECT_EQ(store.entries.at(store::binding_secret_key("none")), "new");

  // A failing credential store is reported without the secret; the secret stays in memory.
  store.fail_writes = true;
  std::vector<store::WechatOfficialBindingRecord> failing(1);
  failing[0].id = "x";
  failing[0].secret = "hidden";
  auto outcome = store::settle_binding_secrets(failing, store);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message().find("hidden"), std::string::npos);
  EXPECT_EQ(failing[0].secret, "hidden");
}

}  // namespace
}  // namespace vantor
