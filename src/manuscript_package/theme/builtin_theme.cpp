#include "manuscript_package/theme/builtin_theme.h"

namespace vantor::manuscript_package::theme {

Result<void> ensure_bundled_richpost_themes(const std::filesystem::path&) { return fail("not available"); }

}  // namespace vantor::manuscript_package::theme
