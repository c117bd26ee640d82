#include "platform/regular_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, ReadsRegularFilesWithinTheLimitOnly) {
  vantor::testing::TempHome home;
  const fs::path file = home.root() / "text.md";
  std::ofstream(file) << "0123456789";
  const fs::path fifo = home.root() / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::uint64_t inode = 0;
  auto text = read_regular_file(file, 10, &inode);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "0123456789");
  EXPECT_NE(inode, 0u);

  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string error;
  };
  for (const Case& refused : {
           Case{file, 9, "file is larger than the 9 byte read limit: " + file.string()},
           Case{fifo, kMaxWholeFileBytes, "not a regular file: " + fifo.string()},
           Case{"/dev/zero", kMaxWholeFileBytes, "not a regular file: /dev/zero"},
           Case{home.root(), kMaxWholeFileBytes, "not a regular file: " + home.root().string()},
       }) {
    auto read = read_regular_file(refused.path, refused.limit);
    ASSERT_FALSE(read) << refused.path;
    EXPECT_EQ(read.error(), refused.error);
  }
  EXPECT_FALSE(read_regular_file(home.root() / "missing.md"));
}

}  // namespace
}  // namespace vantor::platform
