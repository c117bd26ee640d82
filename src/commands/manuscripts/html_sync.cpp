#include "commands/manuscripts/html_sync.h"

namespace vantor::commands::manuscripts {

Result<Json> sync_manuscript_package_html_assets(AppState&, const std::filesystem::path&, std::string_view,
                                                 const std::optional<std::string>&) {
  return fail("rich-post page sync is not available");
}

}  // namespace vantor::commands::manuscripts
