#include "store/directory_listing.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// What a folder listing does with the two operations: read, build, sort, cut.
std::vector<Json> list(const fs::path& folder, std::size_t limit) {
  std::vector<Json> entries;
  for (const auto& item : fs::directory_iterator(folder)) {
    entries.push_back(store::directory_entry_value(item));
  }
  store::sort_directory_entries_by_name(entries);
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

std::string names(const std::vector<Json>& entries) {
  std::string joined;
  for (const auto& entry : entries) {
    joined += entry["name"].get<std::string>() + ":" + entry["kind"].get<std::string>() + " ";
  }
  return joined;
}

class DirectoryListing : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  void touch(const std::string& name) { std::ofstream(root_ / name) << "x"; }

  testing::TempHome home_;
  fs::path root_ = home_.tmp() / "listing";
};

TEST_F(DirectoryListing, OrdersByRawNameWithFoldersInterleaved) {
  for (auto name : {"b.txt", "a.md", "A.md", "file10", "file2", ".hidden", "0.txt", "_u", "Z",
                    "写作"}) {
    touch(name);
  }
  fs::create_directory(root_ / "sub");
  fs::create_directory_symlink(root_ / "sub", root_ / "link-to-sub");
  fs::create_symlink(root_ / "missing", root_ / "broken");
  auto entries = list(root_, 100);
  EXPECT_EQ(names(entries),
            ".hidden:file 0.txt:file A.md:file Z:file _u:file a.md:file b.txt:file broken:file "
            "file10:file file2:file link-to-sub:dir sub:dir 写作:file ");
  EXPECT_EQ(entries[0].begin().key(), "kind");
  EXPECT_EQ(entries.back()["path"], (root_ / "写作").string());

  auto first_three = list(root_, 3);
  EXPECT_EQ(names(first_three), ".hidden:file 0.txt:file A.md:file ");
  EXPECT_TRUE(list(root_, 0).empty());
}

TEST_F(DirectoryListing, ReplacesInvalidUtf8AndKeepsReadingOrderForEqualNames) {
  touch(std::string("bad\xFF") + "name");
  auto entries = list(root_, 10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "bad\xEF\xBF\xBDname");
  EXPECT_TRUE(entries[0]["path"].get<std::string>().ends_with("/bad\xEF\xBF\xBDname"));

  std::vector<Json> same{Json{{"name", "x"}, {"path", "1"}}, Json{{"path", "no-name"}},
                         Json{{"name", "x"}, {"path", "2"}}, Json{{"name", 5}, {"path", "3"}}};
  store::sort_directory_entries_by_name(same);
  std::string order;
  for (const auto& entry : same) order += entry["path"].get<std::string>() + " ";
  EXPECT_EQ(order, "no-name 3 1 2 ");
}

TEST_F(DirectoryListing, EmptyFolderGivesNoEntries) { EXPECT_TRUE(list(root_, 10).empty()); }

}  // namespace
}  // namespace vantor
