#include "shell/window_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

TEST(WindowPlacement, EachArrangementOfScreensKeepsItsOwnPlacementAndAnOlderFileStillReads) {
  const std::string laptop = screens_key({{0, 0, 1366, 768}});
  // The order the system numbers its screens in does not change the arrangement.
  const std::string docked = screens_key({{1920, 0, 1366, 768}, {0, 0, 1920, 1080}});
  EXPECT_EQ(docked, screens_key({{0, 0, 1920, 1080}, {1920, 0, 1366, 768}}));
  EXPECT_NE(laptop, docked);

  WindowPlacement small{1000, 640, 10, 20, false};
  WindowPlacement large{1800, 1000, 2000, 0, true};
  std::string text = window_placement_text(small, laptop, "");
  text = window_placement_text(large, docked, text);
  const auto on_laptop = parse_window_placement(text, 900, 600, laptop);
  const auto on_dock = parse_window_placement(text, 900, 600, docked);
  ASSERT_TRUE(on_laptop && on_dock);
  EXPECT_EQ(std::tuple(on_laptop->width, on_laptop->height, *on_laptop->x, on_laptop->maximized),
            std::tuple(1000, 640, 10, false));
  EXPECT_EQ(std::tuple(on_dock->width, on_dock->height, *on_dock->x, on_dock->maximized),
            std::tuple(1800, 1000, 2000, true));
  // Back on the laptop, moving the window leaves the docked placement as it was.
  small.width = 950;
  text = window_placement_text(small, laptop, text);
  EXPECT_EQ(parse_window_placement(text, 900, 600, laptop)->width, 950);
  EXPECT_EQ(parse_window_placement(text, 900, 600, docked)->width, 1800);

  // Screens never seen take the last placement of all; so does a file an older version
  // wrote, which knows no screens, and a damaged entry for these screens.
  EXPECT_EQ(parse_window_placement(text, 900, 600, screens_key({{0, 0, 2560, 1440}}))->width, 950);
  EXPECT_EQ(parse_window_placement(R"({"width":1210,"height":790})", 900, 600, laptop)->width, 1210);
  const std::string damaged = R"({"width":1210,"height":790,"screens":[{"screens":")" + laptop + R"(","width":5}, 7]})";
  EXPECT_EQ(parse_window_placement(damaged, 900, 600, laptop)->width, 1210);
  EXPECT_EQ(parse_window_placement(window_placement_text(small, docked, damaged), 900, 600, laptop)->width, 950);
}

TEST(WindowPlacement, ASizeLargerThanTheScreenShrinksToFitButNeverBelowTheMinimum) {
  struct Case {
    int width, height;
    ScreenArea usable;
    int fitted_width, fitted_height;
  };
  for (const auto& c : std::vector<Case>{
           {1280, 820, {0, 0, 1920, 1050}, 1280, 820},  // fits: kept
           {1280, 820, {0, 27, 1366, 741}, 1280, 666},  // a small laptop under a panel
           {1800, 1000, {0, 0, 1280, 800}, 1152, 720},  // left on a larger screen
           {1280, 820, {0, 0, 800, 560}, 900, 600},     // a screen below the minimum
       }) {
    WindowPlacement placement{c.width, c.height, std::nullopt, std::nullopt, false};
    fit_to_screen(placement, c.usable, 900, 600);
    EXPECT_EQ(std::pair(placement.width, placement.height), std::pair(c.fitted_width, c.fitted_height))
        << c.usable.width << "x" << c.usable.height;
  }
}

}  // namespace
}  // namespace vantor::shell
