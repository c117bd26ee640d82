#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"

namespace vantor::state {

// A shell command: takes the request's "args" object, answers a JSON value (parts of it
// may be held as written text, which a shell that writes the answer copies as it is) or
// an error text. Commands may run concurrently on the blocking pool.
using ShellCommand = std::function<Result<JsonAnswer>(const Json& args)>;

// The commands a shell serves, by name. Areas add theirs at start-up; the shells
// themselves know no command.
class CommandRegistry {
 public:
  // Adds or replaces the command `name`.
  void add(std::string name, ShellCommand command);
  // The command, or null when none has that name.
  const ShellCommand* find(std::string_view name) const;

 private:
  std::map<std::string, ShellCommand, std::less<>> commands_;
};

}  // namespace vantor::state
