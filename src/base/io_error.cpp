#include "base/io_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace vantor {

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

std::string last_io_error_text() { return io_error_text(std::error_code(errno, std::system_category())); }

}  // namespace vantor
