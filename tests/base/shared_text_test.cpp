/*
 * Checks that copies of a text use one buffer until one of them changes, and that the type
 * compares, moves out and converts to and from JSON like a plain string.
 */
#include "base/shared_text.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vantor {
namespace {

// Copies share the text; a change to one of them never shows in another.
TEST(SharedText, CopiesShareTheTextAndChangesStayWithTheChangedOne) {
  SharedText first(std::string(1000, 'x'));
  SharedText second = first;
  EXPECT_TRUE(second.shares_buffer_with(first));

  // The append has to give second a buffer of its own first; writing into the shared one would
  // also change first.
  second.append("y");
  EXPECT_FALSE(second.shares_buffer_with(first));
  EXPECT_EQ(first, std::string(1000, 'x'));
  EXPECT_EQ(second, std::string(1000, 'x') + "y");

  SharedText third = first;
  third = std::string("other");
  EXPECT_EQ(first.size(), 1000u);
  EXPECT_EQ(third, "other");

  SharedText held = first;
  // Taking the text out of one holder empties that holder only, so first still has its 1000
  // characters.
  EXPECT_EQ(std::move(held).take(), std::string(1000, 'x'));
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(first.size(), 1000u);
}

TEST(SharedText, ComparesAndWritesAsItsText) {
  EXPECT_EQ(SharedText("a"), SharedText(std::string("a")));
  EXPECT_NE(SharedText("a"), SharedText("b"));
  EXPECT_EQ(SharedText(), SharedText(""));
  EXPECT_TRUE(SharedText().empty());
  EXPECT_EQ(Json(SharedText("say \"hi\"")).dump(), R"("say \"hi\"")");
  EXPECT_EQ(Json("text").get<SharedText>(), "text");
}

}  // namespace
}  // namespace vantor
