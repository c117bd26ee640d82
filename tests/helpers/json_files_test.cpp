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

}  // namespace
}  // namespace vantor::helpers
