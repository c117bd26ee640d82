#pragma once

#include "base/json.h"
#include "support/temp_home.h"

namespace vantor::testing {

// Writes the program's state file of `home` as `state` and the model configuration the
// program derives from its "settings" (an empty object without them), as a home whose
// models were set up before the start holds them.
void write_model_home(const TempHome& home, const Json& state);

}  // namespace vantor::testing
