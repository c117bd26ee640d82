#include "helpers/manuscript_tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace vantor::helpers {
namespace {

namespace fs = std::filesystem;

void write_tree_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ManuscriptTree, ListsFoldersPackagesAndMarkdownFiles) {
  testing::TempHome home;
  const fs::path root = home.root() / "manuscripts";
  write_tree_file(root / "pkg" / "manifest.json", R"({"packageKind":"post","updated_at":1700000000000})");
  write_tree_file(root / "pkg" / "content.md", "Package body");
  write_tree_file(root / "pkg" / "inner.md", "never listed");
  write_tree_file(root / "B.md", "---\ntitle: Hello\ndraftType: post\n---\nBody");
  write_tree_file(root / "a.md", "First line\nsecond");
  write_tree_file(root / "a" / "deep.md", "x");
  write_tree_file(root / "Note.MD", "x");
  write_tree_file(root / "notes.txt", "x");
  write_tree_file(root / ".hidden.md", "x");
  fs::create_symlink(root / "a.md", root / "link.md");

  auto nodes = list_tree_internal(root, root, 0);
  ASSERT_TRUE(nodes);
  std::vector<std::string> names;
  for (const auto& node : *nodes) names.push_back(node.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.md", "a", "a.md", "pkg"}));

  const store::FileNode& fronted = (*nodes)[0];
  EXPECT_EQ(fronted.title, "Hello");
  EXPECT_EQ(fronted.draft_type, "post");
  EXPECT_TRUE(fronted.summary->starts_with("title: Hello"));

  const store::FileNode& folder = (*nodes)[1];
  EXPECT_TRUE(folder.is_directory);
  ASSERT_EQ(folder.children->size(), 1u);
  EXPECT_EQ((*folder.children)[0].path, "a/deep.md");

  const store::FileNode& plain = (*nodes)[2];
  EXPECT_EQ(plain.title, "a");
  EXPECT_EQ(plain.draft_type, "unknown");
  EXPECT_TRUE(plain.updated_at.has_value());
  EXPECT_TRUE(plain.summary->starts_with("First line"));

  const store::FileNode& package = (*nodes)[3];
  EXPECT_FALSE(package.is_directory);
  EXPECT_FALSE(package.children);
  EXPECT_EQ(package.title, "pkg");
  EXPECT_EQ(package.draft_type, "richpost");
  EXPECT_EQ(package.updated_at, 1700000000000);
  EXPECT_EQ(package.summary, "Package body");

  // Listing the inside of a package gives nothing.
  EXPECT_TRUE(list_tree_internal(root, root / "pkg", 1)->empty());
}

TEST(ManuscriptTree, StopsTwelveLevelsDown) {
  testing::TempHome home;
  const fs::path root = home.root() / "manuscripts";
  fs::path deep = root;
  for (int level = 1; level <= 13; ++level) deep /= "d" + std::to_string(level);
  write_tree_file(deep / "x.md", "x");
  auto nodes = list_tree_internal(root, root, 0);
  const store::FileNode* node = &(*nodes)[0];
  for (int level = 1; level < 13; ++level) node = &(*node->children)[0];
  EXPECT_EQ(node->name, "d13");
  EXPECT_TRUE(node->children->empty());
}

}  // namespace
}  // namespace vantor::helpers
