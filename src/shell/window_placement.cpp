#include "shell/window_placement.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "persistence/store_paths.h"
#include "platform/atomic_file.h"

namespace vantor::shell {

namespace {

// Larger than any screen; a number past it is a damaged file, not a window.
constexpr int kMaxExtent = 32768;

std::optional<int> extent(const nlohmann::json& value, int low) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<long long>();
  if (number < low || number > kMaxExtent) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

std::optional<WindowPlacement> parse_window_placement(const std::string& text, int min_width, int min_height) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  WindowPlacement placement;
  const auto width = extent(json.value("width", nlohmann::json()), min_width);
  const auto height = extent(json.value("height", nlohmann::json()), min_height);
  if (!width || !height) return std::nullopt;
  placement.width = *width;
  placement.height = *height;
  const auto x = extent(json.value("x", nlohmann::json()), -kMaxExtent);
  const auto y = extent(json.value("y", nlohmann::json()), -kMaxExtent);
  if (x && y) {
    placement.x = x;
    placement.y = y;
  }
  placement.maximized = json.value("maximized", nlohmann::json()).is_boolean() && json["maximized"].get<bool>();
  return placement;
}

std::string window_placement_text(const WindowPlacement& placement) {
  nlohmann::json json{{"width", placement.width}, {"height", placement.height}, {"maximized", placement.maximized}};
  if (placement.x && placement.y) {
    json["x"] = *placement.x;
    json["y"] = *placement.y;
  }
  return json.dump() + "\n";
}

std::filesystem::path window_placement_path() {
  return persistence::build_store_path().parent_path() / "window-placement.json";
}

std::optional<WindowPlacement> read_window_placement(int min_width, int min_height) {
  std::ifstream file(window_placement_path(), std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return parse_window_placement(text, min_width, min_height);
}

void write_window_placement(const WindowPlacement& placement) {
  // Flushed, not synced: losing the last move to a power cut costs nothing worth a disk
  // round trip on every resize.
  (void)platform::replace_file_atomically(window_placement_path(), window_placement_text(placement),
                                             platform::Durability::flushed);
}

}  // namespace vantor::shell
