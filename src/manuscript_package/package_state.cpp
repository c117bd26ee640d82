#include "manuscript_package/package_state.h"

namespace vantor::manuscript_package {

Result<Json> get_manuscript_package_state(const std::filesystem::path&) {
  return fail("manuscript package state is not available");
}

}  // namespace vantor::manuscript_package
