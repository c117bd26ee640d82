#include "shell/window_placement.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::shell {
namespace {

TEST(WindowPlacement, ASavedPlacementReadsBackAndADamagedOrImplausibleOneGivesTheDefaults) {
  WindowPlacement placed;
  placed.width = 1100;
  placed.height = 700;
  placed.x = -20;  // partly off the left edge of a second screen is still a place
  placed.y = 40;
  placed.maximized = true;
  const auto read = parse_window_placement(window_placement_text(placed), 960, 600);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->width, 1100);
  EXPECT_EQ(read->height, 700);
  EXPECT_EQ(read->x, -20);
  EXPECT_EQ(read->y, 40);
  EXPECT_TRUE(read->maximized);

  // A size with no position opens where the window manager puts it.
  const auto unplaced = parse_window_placement(R"({"width":1000,"height":650,"x":5})", 960, 600);
  ASSERT_TRUE(unplaced.has_value());
  EXPECT_FALSE(unplaced->x.has_value());
  EXPECT_FALSE(unplaced->y.has_value());
  EXPECT_FALSE(unplaced->maximized);

  for (const std::string text : {"", "{", "[]", "null", R"({"width":"1000","height":650})",
                                 R"({"width":500,"height":650})", R"({"width":1000,"height":100})",
                                 R"({"width":99999999,"height":650})", R"({"height":650})"}) {
    EXPECT_FALSE(parse_window_placement(text, 960, 600).has_value()) << text;
  }
}

}  // namespace
}  // namespace vantor::shell
