#pragma once

// Where the main window was and how big, kept beside the store so the next start opens
// the window as the user left it. Read leniently: a missing, damaged or implausible file
// gives the configured defaults, never a window the user cannot see or reach.

#include <filesystem>
#include <optional>
#include <string>

namespace vantor::shell {

struct WindowPlacement {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // both or neither: a position the window manager chose is not kept
  std::optional<int> y;
  bool maximized = false;
};

// The placement the text describes, when it holds a usable size no smaller than the
// window's minimum; undefined otherwise.
std::optional<WindowPlacement> parse_window_placement(const std::string& text, int min_width, int min_height);
std::string window_placement_text(const WindowPlacement& placement);

// "window-placement.json" in the store's folder.
std::filesystem::path window_placement_path();

std::optional<WindowPlacement> read_window_placement(int min_width, int min_height);
// Best effort: a window that cannot note its size still works.
void write_window_placement(const WindowPlacement& placement);

}  // namespace vantor::shell
