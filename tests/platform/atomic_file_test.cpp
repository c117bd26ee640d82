#include "platform/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t entries_in(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// Large files are replaced with the file they replace held open over the rename and let
// go afterwards: every replace must still leave exactly the new bytes, readers of the
// old file keep reading it whole, other names of it keep it, and no descriptor stays.
TEST(AtomicFile, ReplacingLargeFilesLeavesTheNewBytesAndHoldsNothingAfterwards) {
  vantor::testing::TempHome home;
  const fs::path folder = home.root() / "files";
  fs::create_directories(folder);
  const fs::path target = folder / "catalog.json";
  const std::size_t before = open_descriptors();

  std::string old_text;
  for (int round = 0; round < 6; ++round) {
    const std::string text(600 * 1024 + static_cast<std::size_t>(round), static_cast<char>('a' + round));
    const int reader = round > 0 ? ::open(target.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    for (Durability durability : {Durability::flushed, Durability::synced}) {
      ASSERT_TRUE(replace_file_atomically(target, text, durability));
      EXPECT_EQ(read_all(target), text);
    }
    if (reader >= 0) {
      std::string seen(old_text.size() + 1, '\0');
      EXPECT_EQ(::pread(reader, seen.data(), seen.size(), 0), static_cast<ssize_t>(old_text.size()));
      seen.resize(old_text.size());
      EXPECT_EQ(seen, old_text) << "a reader of the replaced file must keep reading it whole";
      ::close(reader);
    }
    old_text = text;
  }

  // A second name of the file keeps the old bytes; the target gets the new ones.
  const fs::path other_name = folder / "catalog-link.json";
  fs::create_hard_link(target, other_name);
  const std::string linked_text(400 * 1024, 'z');
  ASSERT_TRUE(replace_file_atomically(target, linked_text));
  EXPECT_EQ(read_all(target), linked_text);
  EXPECT_EQ(read_all(other_name), old_text);

  // Small files and a first write take the plain path.
  ASSERT_TRUE(replace_file_atomically(folder / "small.json", "{}"));
  ASSERT_TRUE(replace_file_atomically(folder / "small.json", "[]"));
  EXPECT_EQ(read_all(folder / "small.json"), "[]");
  EXPECT_EQ(entries_in(folder), 3u) << "no temporary file is left beside the targets";

  // The held descriptors are closed in the background soon after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace vantor::platform
