#pragma once

#include <string_view>

namespace vantor::app {

// A failed start-up or setup step as a warning record of the host: message
// "[Vantor <label>] <error>", one field "error". Dropped while logging is not started.
void emit_startup_failure_line(std::string_view label, std::string_view category,
                               std::string_view event, std::string_view error);

}  // namespace vantor::app
