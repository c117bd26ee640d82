#include "commands/manuscripts/content_blocks.h"

namespace vantor::commands::manuscripts {

std::vector<PackageContentBlock> build_package_content_blocks(const std::filesystem::path&, std::string_view) {
  return {};
}

}  // namespace vantor::commands::manuscripts
