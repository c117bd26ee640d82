#pragma once

#include <string>
#include <string_view>

// The texts of the built-in theme's files, each ending with a line feed.
namespace vantor::manuscript_package::theme::builtin_files {

// The layout tokens file: "version", "themeId", "cssVars", "roleCssVars" in that order.
std::string layout_tokens_text();

// The master template of a page role ("cover", "body" or "ending").
std::string master_text(std::string_view role);

// The SVG background of a page role ("cover", "body" or "ending").
std::string background_svg_text(std::string_view role);

}  // namespace vantor::manuscript_package::theme::builtin_files
