#pragma once

#include <string>
#include <system_error>

#include "base/result.h"

namespace vantor {

// The operating system's message for a failed file operation, followed by the error
// number, as file errors are shown throughout: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

// The same for the current errno.
std::string last_io_error_text();

// A failed file or system call as an error: `context` (what was being done, ending in
// its own separator, "failed to read x: ") followed by the operating system's message as
// `io_error_text` words it, the error number kept as the `os_errno` fact for the callers
// that decide by it. The system's words are made only when the message is shown.
Error os_error(const std::error_code& error, std::string context = {});

// The same with words after the system's message: "无法创建（" + reason + "）。请重试。".
Error os_error(const std::error_code& error, std::string before, std::string after);

// The same for the current errno.
Error last_os_error(std::string context = {});

}  // namespace vantor
