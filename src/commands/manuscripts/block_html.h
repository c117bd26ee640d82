#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The HTML of one content block of a package, rendered from its Markdown.
namespace vantor::commands::manuscripts {

std::string render_markdown_fragment_html(std::string_view markdown);
std::string render_package_block_fragment_parts(std::string_view kind, std::optional<std::uint8_t> level,
                                                std::string_view markdown);

}  // namespace vantor::commands::manuscripts
