#include "runtime/session_runtime/runtime_files.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace vantor::runtime::session_runtime {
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

}  // namespace
}  // namespace vantor::runtime::session_runtime
