#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor {
namespace {

Result<int> refused_lookup() { return fail(ErrorKind::refused, "media job lease lost: j-1"); }

// An error passed on whole keeps its kind through any number of callers; a new text
// made from it is a new error of kind other.
Result<int> passed_on() {
  auto inner = refused_lookup();
  if (!inner) return fail(std::move(inner.error()));
  return *inner;
}

Result<int> reworded() {
  auto inner = refused_lookup();
  if (!inner) return fail("could not read: " + inner.error());
  return *inner;
}

TEST(ResultError, TheKindTravelsWithTheTextAndTheTextStaysAsWritten) {
  const auto direct = passed_on();
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().is(ErrorKind::refused));
  EXPECT_EQ(direct.error(), "media job lease lost: j-1");

  const auto wrapped = reworded();
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().kind(), ErrorKind::other);
  EXPECT_EQ(wrapped.error(), "could not read: media job lease lost: j-1");

  // A plain text, whether a literal or a built string, is kind other.
  const Result<void> literal = fail("状态锁已损坏");
  const Result<void> built = fail(std::string("a") + "b");
  EXPECT_EQ(literal.error().kind(), ErrorKind::other);
  EXPECT_EQ(built.error(), "ab");
}

}  // namespace
}  // namespace vantor
