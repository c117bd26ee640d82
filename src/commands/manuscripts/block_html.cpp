#include "commands/manuscripts/block_html.h"

namespace vantor::commands::manuscripts {

std::string render_markdown_fragment_html(std::string_view) { return {}; }
std::string render_package_block_fragment_parts(std::string_view, std::optional<std::uint8_t>, std::string_view) {
  return {};
}

}  // namespace vantor::commands::manuscripts
