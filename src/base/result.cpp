#include "base/result.h"

#include <ostream>
#include <system_error>

#include <fmt/format.h>

namespace vantor {

Error Error::system_failure(std::string before, int os_errno, std::string after) {
  ErrorFacts facts;
  facts.os_errno = os_errno;
  Error made(std::move(before), ErrorKind::other, std::move(facts));
  made.after_reason_ = std::move(after);
  made.system_reason_ = true;
  return made;
}

std::string Error::message() const {
  if (!system_reason_ || !facts_ || !facts_->os_errno) return text_;
  const int number = *facts_->os_errno;
  // The system's own words for the number, then the number, as file errors are shown
  // throughout: "No such file or directory (os error 2)".
  return fmt::format("{}{} (os error {}){}", text_, std::system_category().message(number), number, after_reason_);
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

}  // namespace vantor
