#include "media_runtime/reference_normalize.h"

// Filled in with the reference resolution; until then references stay as given.
namespace vantor::media_runtime {

Result<void> normalize_media_reference_array(const AppState&, std::string_view, Json&, std::string_view) {
  return {};
}
Result<void> normalize_media_reference_string(const AppState&, std::string_view, Json&, std::string_view) {
  return {};
}

}  // namespace vantor::media_runtime
