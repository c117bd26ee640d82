#include "workspace/local_files.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/temp_home.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

void write_local(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_local(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(CopyFileIntoDir, StoresUnderEpochPrefixedName) {
  testing::TempHome home;
  const fs::path source = home.root() / "in" / "photo.png";
  write_local(source, "png bytes");
  const std::int64_t before = now_ms();
  auto copied = workspace::copy_file_into_dir(source, home.root() / "store" / "media");
  ASSERT_TRUE(copied.has_value()) << copied.error();
  const auto dash = copied->stored_name.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_GE(std::stoll(copied->stored_name.substr(0, dash)), before);
  EXPECT_EQ(copied->stored_name.substr(dash), "-photo.png");
  EXPECT_EQ(copied->path, home.root() / "store" / "media" / copied->stored_name);
  EXPECT_EQ(read_local(copied->path), "png bytes");

  // A name that is no real file name cannot steer the copy out of the folder.
  auto from_dot_dot = workspace::copy_file_into_dir(home.root() / "in" / "..", home.root() / "store");
  EXPECT_FALSE(from_dot_dot.has_value());

  auto missing = workspace::copy_file_into_dir(home.root() / "nope.png", home.root() / "store");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("No such file or directory (os error 2)"), std::string::npos)
      << missing.error();
}

TEST(CopyFileIntoDir, CopiesOfOneFileInOneMillisecondKeepTheirOwnNames) {
  testing::TempHome home;
  const fs::path source = home.root() / "in" / "photo.png";
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    write_local(source, "version " + std::to_string(i));
    auto copied = workspace::copy_file_into_dir(source, home.root() / "store");
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_TRUE(names.insert(copied->stored_name).second) << copied->stored_name;
    EXPECT_EQ(read_local(copied->path), "version " + std::to_string(i));
  }
  // Every earlier copy is still there with its own bytes.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.root() / "store")) ++files;
  EXPECT_EQ(files, 20u);
}

TEST(CopyFileIntoDir, NamesSourcesWithoutUtf8NameImported) {
  testing::TempHome home;
  const fs::path source = home.root() / "in" / "bad\xFF.png";
  write_local(source, "x");
  auto copied = workspace::copy_file_into_dir(source, home.root() / "store");
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_NE(copied->stored_name.find("-imported-"), std::string::npos) << copied->stored_name;
}

TEST(CountFilesInDir, CountsRegularFilesRecursivelyAndSurvivesLinkLoops) {
  testing::TempHome home;
  const fs::path folder = home.root() / "count";
  EXPECT_EQ(workspace::count_files_in_dir(folder), 0u);  // missing folder
  write_local(folder / "a.txt", "a");
  write_local(folder / "b.txt", "b");
  write_local(folder / "sub" / "c.txt", "c");
  EXPECT_EQ(workspace::count_files_in_dir(folder), 3u);
  fs::create_directory_symlink(folder, folder / "sub" / "loop");
  fs::create_symlink(folder / "gone", folder / "broken");
  EXPECT_EQ(workspace::count_files_in_dir(folder), 3u);
}

TEST(CollectTextFilesRecursive, DepthExtensionsAndSkippedFolders) {
  testing::TempHome home;
  const fs::path folder = home.root() / "texts";
  write_local(folder / "NOTES.MD", "");
  write_local(folder / "notes.markdown", "");
  write_local(folder / "data.json", "");
  write_local(folder / "sub" / "deep.txt", "");
  write_local(folder / "node_modules" / "pkg.json", "");
  write_local(folder / ".git" / "HEAD.txt", "");
  std::vector<fs::path> files;
  workspace::collect_text_files_recursive(folder, 1, files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{folder / "NOTES.MD", folder / "data.json"}));
  files.clear();
  workspace::collect_text_files_recursive(folder, 3, files);
  EXPECT_EQ(files.size(), 3u);
  files.clear();
  workspace::collect_text_files_recursive(folder, 0, files);
  workspace::collect_text_files_recursive(home.root() / "missing", 3, files);
  EXPECT_TRUE(files.empty());
}

TEST(FileContentHash, Sha256OfWholeFile) {
  testing::TempHome home;
  write_local(home.root() / "empty", "");
  EXPECT_EQ(workspace::file_content_hash(home.root() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  write_local(home.root() / "abc", "abc");
  EXPECT_EQ(workspace::file_content_hash(home.root() / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Larger than one 64 KiB block: one million "a" has a well-known digest.
  write_local(home.root() / "million", std::string(1'000'000, 'a'));
  EXPECT_EQ(workspace::file_content_hash(home.root() / "million"),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(workspace::file_content_hash(home.root() / "missing").has_value());
}

TEST(WritePlaceholderSvg, EscapesTextsAndCreatesFolders) {
  testing::TempHome home;
  const fs::path target = home.root() / "covers" / "deep" / "cover.png";
  ASSERT_TRUE(workspace::write_placeholder_svg(target, "A & <B>", "it's", "#F2B544").has_value());
  const std::string svg = read_local(target);
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" "
                              "height=\"1365\" viewBox=\"0 0 1024 1365\" fill=\"none\">\n"));
  EXPECT_NE(svg.find("    <tspan x=\"128\" dy=\"0\">A &amp; &lt;B&gt;</tspan>\n"), std::string::npos);
  EXPECT_NE(svg.find(">it&#39;s</tspan>"), std::string::npos);
  EXPECT_NE(svg.find("<stop offset=\"1\" stop-color=\"#F2B544\"/>"), std::string::npos);
  EXPECT_NE(svg.find(">App Placeholder</text>"), std::string::npos);
  // Rewriting replaces the whole file.
  ASSERT_TRUE(workspace::write_placeholder_svg(target, "B", "", "#000").has_value());
  EXPECT_EQ(read_local(target).find("A &amp;"), std::string::npos);
}

}  // namespace
}  // namespace vantor
