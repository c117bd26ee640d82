#pragma once

// Where the main window was and how big, kept beside the store so the next start opens
// the window as the user left it. Read leniently: a missing, damaged or implausible file
// gives the configured defaults, never a window the user cannot see or reach.
//
// A laptop used alone and the same laptop beside a large screen want different windows:
// the file keeps one placement per arrangement of screens, and the last one of all at its
// top level (which is also what an older version of the program reads).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::shell {

struct WindowPlacement {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // both or neither: a position the window manager chose is not kept
  std::optional<int> y;
  bool maximized = false;
};

// A screen's rectangle in the desktop's coordinates.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Names an arrangement of screens by their rectangles, in an order that does not depend on
// how the system happens to number them.
std::string screens_key(std::vector<ScreenArea> screens);

// The placement the text keeps for the screens `screens` names (the last one saved when it
// keeps none for them), when it holds a usable size no smaller than the window's minimum;
// undefined otherwise.
std::optional<WindowPlacement> parse_window_placement(const std::string& text, int min_width, int min_height,
                                                      std::string_view screens = {});
// The file's text after `placement` was left on `screens`: the placements `previous` keeps
// for other screens stay.
std::string window_placement_text(const WindowPlacement& placement, std::string_view screens = {},
                                  const std::string& previous = {});

// A size that fits the screen's usable area: a side that does not fit takes nine tenths of
// it, room for the frame and the panels, never less than the window's minimum.
void fit_to_screen(WindowPlacement& placement, const ScreenArea& usable, int min_width, int min_height);

// "window-placement.json" in the store's folder.
std::filesystem::path window_placement_path();

std::optional<WindowPlacement> read_window_placement(int min_width, int min_height, std::string_view screens = {});
// Best effort: a window that cannot note its size still works.
void write_window_placement(const WindowPlacement& placement, std::string_view screens = {});

}  // namespace vantor::shell
