#include "commands/library/cover_generation.h"

namespace vantor::commands::library {

Result<Json> generate_covers(const shell::AppHandle&, AppState&, const Json&) {
  return fail("cover generation is not available");
}

}  // namespace vantor::commands::library
