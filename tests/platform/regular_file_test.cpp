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
    EXPECT_EQ(read.error().message(), refused.error);
  }
  EXPECT_FALSE(read_regular_file(home.root() / "missing.md"));
}

// A library reads thousands of small files and keeps their texts: each text holds its
// bytes and no spare block. A file that says it is empty but has more to give (as the
// kernel's own files do) is still read to its end, and refused past the limit.
TEST(RegularFile, KeepsNoSpareRoomAndReadsFilesLongerThanTheirSize) {
  vantor::testing::TempHome home;
  const fs::path file = home.root() / "note.md";
  std::ofstream(file) << std::string(1500, 'x');
  auto text = read_regular_file(file);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), 1500u);
  EXPECT_LT(text->capacity(), 4096u);

  auto status = read_regular_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
  EXPECT_LT(status->capacity(), status->size() + 4096u);
  EXPECT_FALSE(read_regular_file("/proc/self/status", 16));
}

}  // namespace
}  // namespace vantor::platform
