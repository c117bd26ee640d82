#pragma once

#include <string>

#include "base/result.h"

namespace vantor::platform::opener {

// Hands a URL or a file path to the desktop's default handler (`xdg-open` on Linux,
// given the target as its one argument, never through a shell). Fails with a clear
// text when no handler program is available, it times out or it reports a failure, and
// at once for a target starting with "-", which the handler would read as an option.
Result<void> open_with_default_application(const std::string& target);

}  // namespace vantor::platform::opener
