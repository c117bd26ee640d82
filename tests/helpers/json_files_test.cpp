#include "helpers/json_files.h"

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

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

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool has_temporary_sibling(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
  }
  return false;
}

// Texts cut into pieces of the given sizes (0: an empty piece), each piece's bytes
// telling where it stands so a piece written twice, left out or out of place shows.
std::vector<std::string> pieces_of(const std::vector<std::size_t>& sizes) {
  std::vector<std::string> pieces;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    std::string piece;
    while (piece.size() < sizes[index]) piece += std::to_string(index) + ",";
    piece.resize(sizes[index]);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::vector<std::size_t> repeated(std::size_t count, std::vector<std::size_t> cycle) {
  std::vector<std::size_t> sizes;
  for (std::size_t index = 0; index < count; ++index) sizes.push_back(cycle[index % cycle.size()]);
  return sizes;
}

// The file holds the pieces joined, whatever their number and sizes: pieces that fit
// the writer's buffer, more pieces than one gathered write takes, empty ones among
// them, pieces larger than the buffer, and a previous, longer file replaced whole.
TEST(ReplaceTextFileFromPieces, TheFileHoldsThePiecesJoined) {
  vantor::testing::TempHome home;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases{
      {"no pieces", {}},
      {"only empty pieces", {0, 0, 0}},
      {"one small piece", {5}},
      {"small pieces within the buffer", repeated(40, {0, 17, 300})},
      {"more pieces than one gathered write", repeated(3000, {2, 0, 150, 1})},
      {"empty pieces across the gathered limit", repeated(2500, {0, 0, 0, 90})},
      {"pieces larger than the buffer", {70000, 0, 200000, 3, 65536}},
      {"one large piece among many", [] {
         auto sizes = repeated(1500, {40});
         sizes.insert(sizes.begin() + 700, 1 << 20);
         return sizes;
       }()},
  };
  const fs::path path = home.root() / "deep" / "doc.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(replace_text_file_whole(path, std::string(300000, 'x')).has_value());
    const std::vector<std::string> pieces = pieces_of(c.sizes);
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    ASSERT_TRUE(replace_text_file_from_pieces(path, views).has_value());
    EXPECT_EQ(read_all(path), joined);
    EXPECT_FALSE(has_temporary_sibling(path.parent_path()));
  }
}

// A write the system refuses halfway (here the file-size limit, hit after the first
// gathered writes succeeded) fails the replace and leaves the old file whole, with no
// temporary file beside it.
TEST(ReplaceTextFileFromPieces, AFailedWriteLeavesTheOldFileWhole) {
  vantor::testing::TempHome home;
  const fs::path path = home.root() / "plan.json";
  const std::string old_text = "{\"old\": true}";
  ASSERT_TRUE(replace_text_file_whole(path, old_text).has_value());

  const std::vector<std::string> pieces = pieces_of(repeated(4000, {150, 0, 100}));
  const std::vector<std::string_view> views(pieces.begin(), pieces.end());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 200000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto written = replace_text_file_from_pieces(path, views);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_FALSE(written.has_value());
  EXPECT_EQ(read_all(path), old_text);
  EXPECT_FALSE(has_temporary_sibling(home.root()));
}

}  // namespace
}  // namespace vantor::helpers
