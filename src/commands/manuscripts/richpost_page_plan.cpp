/*
 * Both functions fail at once with a fixed message and touch no file. The argument-free
 * `generate_richpost_page_plan` is a separate overload from the channel handler of that name,
 * which takes three parameters.
 */
#include "commands/manuscripts/richpost_page_plan.h"

namespace vantor::commands::manuscripts {

Result<Json> generate_richpost_page_plan() { return fail("图文分页方案功能已下线"); }

Result<Json> persist_richpost_page_plan(const std::filesystem::path&, std::string_view,
                                        const std::vector<PackageContentBlock>&, const std::optional<PackageBoundAsset>&,
                                        const std::vector<PackageBoundAsset>&, const Json&, std::string_view) {
  return fail("rich-post page plan persistence is not available");
}

}  // namespace vantor::commands::manuscripts
