/*
 * Tests reading a folder in two forms: as a plain list of entries, and as the answer given when a
 * folder is read where a file was expected. Both run on real folders under a temporary home, so
 * names, kinds and paths come from the file system.
 */
#include "workspace/directory_reads.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"


namespace vantor {
namespace {

namespace fs = std::filesystem;

// The entries are created as b, c, a and the maximum is 2: sorting comes before the cut, so a and
// b remain and c is dropped. Files and folders are sorted together by name.
TEST(ListDirectoryEntries, SortedByNameCutToMaximumWithKinds) {
  testing::TempHome home;
  const fs::path folder = home.root() / "list";
  fs::create_directories(folder / "b");
  std::ofstream(folder / "c") << "c";
  std::ofstream(folder / "a") << "a";
  auto entries = workspace::list_directory_entries(folder, 2);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (Json{{"kind", "file"}, {"name", "a"}, {"path", (folder / "a").string()}}));
  EXPECT_EQ((*entries)[1], (Json{{"kind", "dir"}, {"name", "b"}, {"path", (folder / "b").string()}}));

  // A missing folder is an error carrying the system's text, not an empty list.
  auto missing = workspace::list_directory_entries(home.root() / "missing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(WorkspaceReadDirectoryResponse, GuidesToAConcreteFile) {
  testing::TempHome home;
  const fs::path folder = home.root() / "material";
  fs::create_directories(folder / "images");
  std::ofstream(folder / "meta.json") << "{}";
  auto answer = workspace::workspace_read_directory_response(folder, 50);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["kind"], "directory");
  EXPECT_EQ((*answer)["isDirectory"], true);
  EXPECT_EQ((*answer)["path"], folder.string());
  EXPECT_EQ((*answer)["entries"].size(), 2u);
  // The text must name the folder itself, so that the reader can pass that path straight to List.
  const std::string content = (*answer)["content"];
  EXPECT_TRUE(content.starts_with("This path is a directory, not a readable file. Use List(path=\"" +
                                  folder.string() + "\") to inspect it"));
  // The entries are repeated in the text with their kinds, again in name order.
  EXPECT_TRUE(content.ends_with("\n\nEntries:\n- images (dir)\n- meta.json (file)")) << content;

  // An empty folder is still a success: entries is an empty array rather than null, and the text
  // says "(empty)" where the list would stand.
  fs::create_directories(home.root() / "empty");
  auto empty = workspace::workspace_read_directory_response(home.root() / "empty", 50);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)["entries"], Json::array());
  EXPECT_TRUE((*empty)["content"].get<std::string>().ends_with("Entries:\n(empty)"));
}

}  // namespace
}  // namespace vantor
