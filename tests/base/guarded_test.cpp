/*
 * Checks how Guarded runs callbacks on the value it holds: results and failures come back to the
 * caller, an escaping exception shuts later access out, and a counter tracks accesses that could
 * write. The first test is one sequence whose order matters, since the poisoning is final for the
 * checks after it. The second sends its accesses to one shared string, so their edits pile up
 * until the closing check.
 */
#include "base/guarded.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Guarded, PassesResultsThroughAndPoisonsOnEscape) {
  Guarded<int> counter(1);
  auto doubled = counter.with([](int& value) { return value *= 2; }, "锁已损坏");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(*doubled, 2);
  // A callback's own Result comes back unnested, with its own message instead of "x". Returning a
  // failure does not poison: the next callback still runs, or its exception would never surface.
  Result<int> refused = counter.with([](int&) -> Result<int> { return fail("no"); }, "x");
  EXPECT_EQ(refused.error().message(), "no");

  EXPECT_THROW(counter.with([](int& value) { value = 99; throw std::runtime_error("half"); },
                            "锁已损坏"),
               std::runtime_error);
  EXPECT_TRUE(counter.poisoned());
  // Even a read is refused now, because 99 was stored before the throw and may be half of a
  // change. The caller gets the message passed to this call.
  auto after = counter.with([](const int& value) { return value; }, "锁已损坏");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "锁已损坏");
}

// The write count moves for every callback that may change the value, however it is
// written, and for none that only reads; inside a callback it is the count that
// callback's own access made.
TEST(Guarded, EveryAccessThatMayChangeTheValueMovesTheWriteCount) {
  Guarded<std::string> text("a");
  const auto moves = [&](const char* what, auto&& access, std::uint64_t by) {
    const std::uint64_t before = text.writes();
    access();
    EXPECT_EQ(text.writes(), before + by) << what;
  };
  moves("a mutable reference", [&] { (void)text.with([](std::string& value) { value += "b"; }, "x"); }, 1);
  moves("a generic lambda", [&] { (void)text.with([](auto& value) { value += "c"; }, "x"); }, 1);
  moves("a mutable reference that changes nothing", [&] { (void)text.with([](std::string&) {}, "x"); }, 1);
  moves("a std::function", [&] {
    const std::function<void(std::string&)> change = [](std::string& value) { value += "d"; };
    (void)text.with(change, "x");
  }, 1);
  moves("a change that fails", [&] { (void)text.with([](std::string&) -> Result<int> { return fail("no"); }, "x"); },
        1);
  moves("a const reference", [&] { (void)text.with([](const std::string& value) { return value.size(); }, "x"); },
        0);
  moves("a copy", [&] { (void)text.with([](std::string value) { return value.size(); }, "x"); }, 0);
  moves("the const lock", [&] {
    const Guarded<std::string>& reader = text;
    (void)reader.with([](const auto& value) { return value.size(); }, "x");
  }, 0);

  const std::uint64_t before = text.writes();
  // The count moves before the callback body runs, and writes() can be called from inside the
  // callback.
  auto seen = text.with([&](std::string&) { return text.writes(); }, "x");
  EXPECT_EQ(*seen, before + 1) << "the count a change sees is its own";
  // Only three accesses edited the text: "a" gained "b", "c" and "d".
  EXPECT_EQ(*text.with([](const std::string& value) { return value; }, "x"), "abcd");

  const Guarded<int> other;
  EXPECT_NE(text.instance(), other.instance());
}

}  // namespace
}  // namespace vantor
