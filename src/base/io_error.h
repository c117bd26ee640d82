#pragma once

#include <string>
#include <system_error>

namespace vantor {

// The operating system's message for a failed file operation, followed by the error
// number, as file errors are shown throughout: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

// The same for the current errno.
std::string last_io_error_text();

}  // namespace vantor
