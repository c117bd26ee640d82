#include "store/app_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

TEST(AppStoreDocument, DefaultDocumentWritesAllKeysInOrderAndReadsBack) {
  const std::string text = write_store_document(AppStore{});
  EXPECT_TRUE(text.starts_with("{\n  \"settings\": null,\n  \"spaces\": [],\n  \"activeSpaceId\": \"\","))
      << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("\"legacyImportedAt\": null,\n  \"legacyImportSource\": null\n}"));
  auto ordered = parse_json(text);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->size(), 56u);
  auto back = read_store_document(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(write_store_document(*back), text);
  for (std::string_view empty : {"{}", " [ ] \n"}) {
    auto read = read_store_document(empty);
    ASSERT_TRUE(read) << empty;
    EXPECT_EQ(write_store_document(*read), text) << empty;
  }
}

TEST(AppStoreDocument, RejectsWhatCannotBeReadAnywhere) {
  struct Case {
    std::string_view input, error;
  };
  for (auto [input, error] : {
           Case{"null", "invalid type: null, expected struct AppStore at line 1 column 4"},
           Case{"", "EOF while parsing a value at line 1 column 0"},
           Case{R"({"spaces":[],"spaces":[]})", "duplicate field `spaces` at line 1 column 21"},
           Case{R"({"activeSpaceId":null})", "invalid type: null, expected a string at line 1 column 21"},
           Case{R"({"spaces":[{"name":"a","createdAt":"1","updatedAt":"1"}]})",
                "missing field `id` at line 1 column 55"},
           Case{R"({"debugLogs":["a",null]})", "invalid type: null, expected a string at line 1 column 22"},
       }) {
    auto read = read_store_document(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error(), error) << input;
  }
  auto skipped = read_store_document(R"({"ChatroomMessages":[1],"settings":{"b":1,"a":[]},"legacyImportedAt":null})");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(dump_compact(skipped->settings), R"({"a":[],"b":1})");
  EXPECT_FALSE(skipped->legacy_imported_at);
}

}  // namespace
}  // namespace vantor
