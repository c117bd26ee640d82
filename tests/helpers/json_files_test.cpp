#include "helpers/json_files.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace vantor::helpers {
namespace {

namespace fs = std::filesystem;

TEST(ReadJsonValueOr, ParsedValueOrTheFallback) {
  vantor::testing::TempHome home;
  std::ofstream(home.root() / "two.json") << "{} {}";
  std::ofstream(home.root() / "ok.json") << "[1]";
  EXPECT_EQ(read_json_value_or(home.root() / "two.json", Json::object()), Json::object());
  EXPECT_EQ(read_json_value_or(home.root() / "missing.json", Json(7)), Json(7));
  EXPECT_EQ(read_json_value_or(home.root() / "ok.json", Json::object()), Json::array({1}));
}

TEST(WriteJsonValue, PrettyJsonInNewFolders) {
  vantor::testing::TempHome home;
  const fs::path path = home.root() / "n" / "m" / "x.json";
  ASSERT_TRUE(write_json_value(path, Json{{"k", 1}, {"a", Json::object()}}).has_value());
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{\n  \"a\": {},\n  \"k\": 1\n}");
}

// A rewrite goes through a temporary sibling: a failed one leaves the old document and
// no stray file, a successful one leaves only the new document.
TEST(WriteJsonValue, ReplacesTheWholeFileOrLeavesTheOldOne) {
  vantor::testing::TempHome home;
  const fs::path path = home.root() / "doc.json";
  ASSERT_TRUE(write_json_value(path, Json{{"v", 1}}).has_value());
  ASSERT_TRUE(write_json_value(path, Json{{"v", 2}}).has_value());
  EXPECT_EQ(read_json_value_or(path, Json()), (Json{{"v", 2}}));

  const fs::path folder = home.root() / "taken";
  fs::create_directories(folder / "inside");
  EXPECT_FALSE(write_json_value(folder, Json{{"v", 3}}).has_value());
  for (const auto& entry : fs::directory_iterator(home.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vantor::helpers
