#include "manuscript_package/theme/layout_scaffold.h"

namespace vantor::manuscript_package::theme {

std::string_view richpost_master_scaffold_text() { return {}; }
Result<Json> ensure_richpost_layout_scaffold(const std::filesystem::path&, const Json&) {
  return fail("not available");
}

}  // namespace vantor::manuscript_package::theme
