// The golden store document: every list holds one record with every optional value set
// and one with only its required keys, texts carry Chinese, tabs and U+0001. The
// reader and writer must reproduce it byte for byte and survive damaged copies of it.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record_io/codec.h"
#include "store/app_store.h"

namespace vantor {
namespace {

// The fixture beside this file. The compiler may name this file relative to the build
// folder, so the search also walks up from the test program and the working folder.
std::filesystem::path fixture_path() {
  const std::filesystem::path relative = "tests/store/fixtures/golden_store.json";
  const std::filesystem::path source(__FILE__);
  if (source.is_absolute()) return source.parent_path() / "fixtures" / "golden_store.json";
  std::error_code error;
  for (auto start : {std::filesystem::read_symlink("/proc/self/exe", error).parent_path(),
                     std::filesystem::current_path(error)}) {
    for (auto folder = start; !folder.empty(); folder = folder.parent_path()) {
      if (std::filesystem::exists(folder / relative)) return folder / relative;
      if (folder == folder.parent_path()) break;
    }
  }
  return relative;
}

std::string golden_text() {
  const auto path = fixture_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(StoreGoldenDocument, ReadsAndWritesBackTheSameBytes) {
  const std::string text = golden_text();
  auto store = store::read_store_document(text);
  ASSERT_TRUE(store) << store.error();
  const std::string written = store::write_store_document(*store);
  EXPECT_EQ(written, text);
  // The value form of what was read equals that of the text read again.
  auto again = store::read_store_document(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(record_io::to_value(*again), record_io::to_value(*store));

  EXPECT_NE(text.find("中文"), std::string::npos);
  EXPECT_NE(text.find("\\t"), std::string::npos);
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  EXPECT_TRUE(text.ends_with("}"));
}

TEST(StoreGoldenDocument, EveryListHoldsAFullAndASparseRecord) {
  auto parsed = parse_json(golden_text());
  ASSERT_TRUE(parsed);
  std::size_t lists = 0;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_array() || key == "debugLogs") continue;
    ++lists;
    ASSERT_EQ(value.size(), 2u) << key;
    ASSERT_TRUE(value[0].is_object()) << key;
    for (const auto& [member, member_value] : value[0].items()) {
      // A binding's secret is never written; every other optional value is set.
      if (key == "wechatOfficialBindings" && member == "secret") continue;
      EXPECT_FALSE(member_value.is_null()) << key << "." << member;
    }
    // The sparse record writes fewer values: its optional ones are null, empty or left out.
    EXPECT_NE(value[0], value[1]) << key;
  }
  EXPECT_EQ(lists, 49u);
  EXPECT_TRUE((*parsed)["legacyImportedAt"].is_string());
  EXPECT_TRUE((*parsed)["legacyImportSource"].is_string());
}

TEST(StoreGoldenDocument, DamagedCopiesNeverCrashTheReader) {
  const std::string text = golden_text();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> position(0, text.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::size_t read_back = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string damaged;
    if (round % 3 == 0) {
      damaged = text.substr(0, position(random));
    } else {
      damaged = text;
      const int flips = 1 + round % 4;
      for (int i = 0; i < flips; ++i) damaged[position(random)] = static_cast<char>(byte(random));
    }
    auto store = store::read_store_document(damaged);
    if (store) {
      ++read_back;
      // Whatever reads must write and read again.
      auto again = store::read_store_document(store::write_store_document(*store));
      ASSERT_TRUE(again) << again.error();
    } else {
      EXPECT_NE(store.error().message().find(" at line "), std::string::npos) << store.error();
    }
  }
  // Flips inside texts keep the document readable, so some copies read back.
  EXPECT_GT(read_back, 0u);
}

}  // namespace
}  // namespace vantor
