/*
 * Returns an empty string for all arguments. The return type carries no error, so a caller can
 * recognise this outcome only by the emptiness.
 */
#include "commands/manuscripts/richpost_page_html.h"

namespace vantor::commands::manuscripts {

std::string render_richpost_page_html(const std::filesystem::path&, std::string_view, std::string_view, double, double,
                                      const Json&, std::size_t, const std::map<std::string, PackageContentBlock>&,
                                      const std::map<std::string, PackageBoundAsset>&, const Json&) {
  return {};
}

}  // namespace vantor::commands::manuscripts
