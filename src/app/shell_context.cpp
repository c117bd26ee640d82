#include "app/shell_context.h"

#include <charconv>
#include <stdexcept>

#include <boost/url/parse.hpp>

namespace vantor::app {

namespace {

constexpr const char* kProductName = "Vantor";
constexpr const char* kIdentifier = "com.quellmarch.vantor";
constexpr const char* kPackageName = "vantor";

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.start_page = "index.html";
  w.title = kProductName;
  w.width = 1280;
  w.height = 820;
  // Half of a 1920-wide screen, or a small laptop's: the page folds its side panes below
  // about 1100 px, and the shell fits the opening size to the screen it opens on.
  w.min_width = 900;
  w.min_height = 600;
  w.title_bar_style = "overlay";
  w.hidden_title = true;
  w.traffic_light_x = 28;
  w.traffic_light_y = 18;
  return w;
}

BundleConfig bundle() {
  BundleConfig b;
  b.icons = {"../branding/variants/vantor/icons/icon.png", "../branding/variants/vantor/icons/icon.icns",
             "../branding/variants/vantor/icons/icon.ico"};
  b.external_binaries = {"binaries/ffmpeg", "binaries/ffprobe"};
  b.minimum_macos_version = "10.13";
  b.minimum_ios_version = "14.0";
  b.minimum_android_sdk = 24;
  return b;
}

std::vector<std::string> asset_scope() {
  return {"$HOME/.vantor/**",
          "$HOME/.quellmarch/**",
          "$HOME/.quellmarch.migrated-*/**",
          "$APPDATA/Vantor/**",
          "$LOCALDATA/Vantor/**",
          "$DOCUMENT/Vantor/**",
          "$DOCUMENT/Quellmarch/**",
          "$DOCUMENT/**/Vantor/**",
          "$DOCUMENT/**/Quellmarch/**",
          "$DOWNLOAD/Vantor/**",
          "$DOWNLOAD/Quellmarch/**",
          "$PICTURE/Vantor/**",
          "$PICTURE/Quellmarch/**",
          "$DESKTOP/Vantor/**",
          "$DESKTOP/Quellmarch/**"};
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(const std::string& text) {
  std::string_view rest = text;
  SemanticVersion out;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    out.build_metadata = std::string(rest.substr(plus + 1));
    if (out.build_metadata.empty()) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    out.pre_release = std::string(rest.substr(dash + 1));
    if (out.pre_release.empty()) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  const auto first = rest.find('.');
  const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(rest.substr(0, first), out.major) ||
      !parse_number(rest.substr(first + 1, second - first - 1), out.minor) ||
      !parse_number(rest.substr(second + 1), out.patch)) {
    return std::nullopt;
  }
  return out;
}

ShellContext build_shell_context(const ContextTexts& texts) {
  ShellContext context;
  const std::string version_text(texts.version);
  auto version = parse_semantic_version(version_text);
  if (!version) throw std::runtime_error("invalid application version " + version_text);
  context.package = PackageInfo{kProductName, version_text, *version, kIdentifier, kPackageName};
  context.windows.push_back(main_window());
  context.security.asset_protocol_scope = asset_scope();
  if (!boost::urls::parse_absolute_uri(texts.dev_url)) {
    throw std::runtime_error("invalid development server address " + std::string(texts.dev_url));
  }
  context.build = BuildConfig{std::string(texts.dev_url), "../dist", false};
  context.bundle = bundle();
  return context;
}

}  // namespace vantor::app
