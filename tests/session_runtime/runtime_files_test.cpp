#include "session_runtime/runtime_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::session_runtime {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Patching a file in place leaves exactly the new text, wherever the changed bytes lie
// relative to the blocks the comparison skips over; a change it cannot make in its
// writes leaves the file as it was.
TEST(ChangedPages, APatchedFileHoldsTheNewTextWhereverTheChangesLie) {
  vantor::testing::TempHome home;
  const auto file = home.root() / "patched.json";
  std::string base(9000, 'a');
  for (std::size_t i = 0; i < base.size(); i += 97) base[i] = '\n';
  const auto changed_at = [&](std::initializer_list<std::size_t> positions) {
    std::string text = base;
    for (std::size_t at : positions) text[at] = 'Z';
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    bool patched;
  };
  const std::vector<Case> cases = {
      {"unchanged", base, true},
      {"first byte", changed_at({0}), true},
      {"last byte of a compared block", changed_at({255}), true},
      {"first byte of the next block", changed_at({256}), true},
      {"inside the second page", changed_at({4100, 4200}), true},
      {"last byte", changed_at({8999}), true},
      {"appended in the last page", base + "tail", true},
      {"one change in each of two pages", changed_at({10, 5000}), true},
      {"changes in three pages", changed_at({10, 5000, 8500}), false},
      {"changes on both sides of a page boundary", changed_at({4095, 4096}), true},
      {"appended across a page boundary", base + std::string(4000, 'x'), false},
      {"a shorter text", base.substr(0, 8000), false},
  };
  for (const Case& c : cases) {
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << base; }
    EXPECT_EQ(write_changed_pages(file, base, c.text, 2, false), c.patched) << c.what;
    EXPECT_TRUE(read_all(file) == (c.patched ? c.text : base)) << c.what;
  }
}

// Given only the kept text's bytes from where it stops being the new text, a kept file
// ends as it does given the whole kept text: the same bytes, written in place or through
// a new file alike; a file changed since it was written is replaced whole.
TEST(ChangedPages, AKeptTailWritesWhatTheWholeKeptTextWrites) {
  vantor::testing::TempHome home;
  const auto file = home.root() / "index.json";
  std::string kept(9000, 'a');
  for (std::size_t i = 0; i < kept.size(); i += 97) kept[i] = '\n';
  struct Case {
    const char* what;
    std::size_t from;  // where the new text stops being the kept one
    std::string text;
    bool touched;  // the file was changed by another writer after it was written
  };
  const std::string head = kept.substr(0, 8990);
  const std::vector<Case> cases = {
      {"the same", 8990, kept, false},
      {"the last bytes changed", 8990, head + "0123456789", false},
      {"grown in the last page", 8990, head + std::string(50, 'z'), false},
      {"shorter", 8990, head + "0", false},
      {"grown across a page boundary", 8000, kept.substr(0, 8000) + std::string(4000, 'z'), false},
      {"changed in two pages", 4000, kept.substr(0, 4000) + "Z" + kept.substr(4001, 4999) + "Z", false},
      {"changed from the start", 0, "Z" + kept.substr(1), false},
      {"touched since", 8990, head + "0123456789", true},
  };
  const auto identity = [&] {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_ino;
  };
  for (const Case& c : cases) {
    std::string whole_result;
    bool whole_in_place = false;
    for (const bool tail_only : {false, true}) {
      ASSERT_TRUE(replace_file_text(file, kept, false));
      ASSERT_TRUE(write_kept_text_file(file, nullptr, kept, false));  // noted as written
      if (c.touched) {
        ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
      }
      const auto before = identity();
      Result<void> written = tail_only
                                 ? write_kept_text_tail(file, c.from, std::string_view(kept).substr(c.from), c.text, false)
                                 : write_kept_text_file(file, &kept, c.text, false);
      ASSERT_TRUE(written) << c.what;
      const std::string result = read_all(file);
      EXPECT_TRUE(result == c.text) << c.what;
      if (!tail_only) {
        whole_result = result;
        whole_in_place = identity() == before;
      } else {
        EXPECT_EQ(identity() == before, whole_in_place) << c.what << ": written in place alike";
      }
    }
    if (c.touched) EXPECT_FALSE(whole_in_place) << c.what;
  }
}

}  // namespace
}  // namespace vantor::session_runtime
