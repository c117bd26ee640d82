#include "shell/window_placement.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/store_paths.h"
#include "platform/atomic_file.h"

namespace vantor::shell {

namespace {

// Larger than any screen; a number past it is a damaged file, not a window.
constexpr int kMaxExtent = 32768;
// Arrangements of screens remembered; the one used longest ago goes first.
constexpr std::size_t kMaxArrangements = 12;

std::optional<int> extent(const nlohmann::json& value, int low) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<long long>();
  if (number < low || number > kMaxExtent) return std::nullopt;
  return static_cast<int>(number);
}

std::optional<WindowPlacement> placement_from(const nlohmann::json& json, int min_width, int min_height) {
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

nlohmann::json placement_json(const WindowPlacement& placement) {
  nlohmann::json json{{"width", placement.width}, {"height", placement.height}, {"maximized", placement.maximized}};
  if (placement.x && placement.y) {
    json["x"] = *placement.x;
    json["y"] = *placement.y;
  }
  return json;
}

// The file's per-screens entries; anything else there is passed over.
nlohmann::json arrangements_of(const nlohmann::json& json) {
  nlohmann::json kept = nlohmann::json::array();
  if (!json.is_object() || !json.contains("screens") || !json["screens"].is_array()) return kept;
  for (const auto& entry : json["screens"]) {
    if (entry.is_object() && entry.value("screens", nlohmann::json()).is_string()) kept.push_back(entry);
  }
  return kept;
}

}  // namespace

std::string screens_key(std::vector<ScreenArea> screens) {
  std::sort(screens.begin(), screens.end(), [](const ScreenArea& a, const ScreenArea& b) {
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  });
  std::string key;
  for (const auto& screen : screens) {
    if (!key.empty()) key += ';';
    key += fmt::format("{}x{}{:+d}{:+d}", screen.width, screen.height, screen.x, screen.y);
  }
  return key;
}

std::optional<WindowPlacement> parse_window_placement(const std::string& text, int min_width, int min_height,
                                                      std::string_view screens) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  if (!screens.empty()) {
    for (const auto& entry : arrangements_of(json)) {
      if (entry["screens"].get<std::string>() != screens) continue;
      if (auto placement = placement_from(entry, min_width, min_height)) return placement;
      break;
    }
  }
  return placement_from(json, min_width, min_height);
}

std::string window_placement_text(const WindowPlacement& placement, std::string_view screens,
                                  const std::string& previous) {
  nlohmann::json json = placement_json(placement);
  nlohmann::json arrangements = arrangements_of(nlohmann::json::parse(previous, nullptr, false));
  if (!screens.empty()) {
    nlohmann::json entry = placement_json(placement);
    entry["screens"] = std::string(screens);
    nlohmann::json kept = nlohmann::json::array({entry});
    for (const auto& other : arrangements) {
      if (kept.size() >= kMaxArrangements) break;
      if (other["screens"].get<std::string>() != screens) kept.push_back(other);
    }
    arrangements = std::move(kept);
  }
  if (!arrangements.empty()) json["screens"] = std::move(arrangements);
  return json.dump() + "\n";
}

void fit_to_screen(WindowPlacement& placement, const ScreenArea& usable, int min_width, int min_height) {
  const auto fit = [](int& side, int room, int least) {
    if (room <= 0 || side <= room) return;
    side = std::max(least, room * 9 / 10);
  };
  fit(placement.width, usable.width, min_width);
  fit(placement.height, usable.height, min_height);
}

std::filesystem::path window_placement_path() {
  return persistence::build_store_path().parent_path() / "window-placement.json";
}

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<WindowPlacement> read_window_placement(int min_width, int min_height, std::string_view screens) {
  return parse_window_placement(read_text(window_placement_path()), min_width, min_height, screens);
}

void write_window_placement(const WindowPlacement& placement, std::string_view screens) {
  const auto path = window_placement_path();
  // Flushed, not synced: losing the last move to a power cut costs nothing worth a disk
  // round trip on every resize.
  (void)platform::replace_file_atomically(path, window_placement_text(placement, screens, read_text(path)),
                                             platform::Durability::flushed);
}

}  // namespace vantor::shell
