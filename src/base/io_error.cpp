#include "base/io_error.h"

#include <cerrno>

#include <fmt/format.h>

namespace vantor {

namespace {

bool told_by_the_system(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
  if (told_by_the_system(error)) return Error::system_failure({}, error.value()).message();
  return error.message();
}

std::string last_io_error_text() { return io_error_text(std::error_code(errno, std::system_category())); }

Error os_error(const std::error_code& error, std::string context) { return os_error(error, std::move(context), {}); }

Error os_error(const std::error_code& error, std::string before, std::string after) {
  if (told_by_the_system(error)) return Error::system_failure(std::move(before), error.value(), std::move(after));
  return Error(std::move(before) + error.message() + std::move(after));
}

Error last_os_error(std::string context) {
  // errno is read before anything else can change it.
  const int number = errno;
  return os_error(std::error_code(number, std::system_category()), std::move(context));
}

}  // namespace vantor
