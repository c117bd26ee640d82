#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The command-line grammar of the workflow tool: words, options and the help table.
namespace vantor::tools::app_cli {

// The words of a command line: white space outside quotes separates them; double and
// single quotes group; a backslash escapes the next character. No word is ever empty and
// nothing in the text makes the split fail.
std::vector<std::string> split_command_words(std::string_view line);

// The words after a handler's verb: positional words in order and the options by name
// (without the leading "--"), each a boolean, a 64-bit integer, a double or a text.
struct CliArgs {
  std::vector<std::string> positionals;
  Json options = Json::object();

  // The first alias, in order, whose value decides. Names are compared exactly.
  std::optional<std::string> string(std::initializer_list<std::string_view> names) const;
  std::optional<bool> boolean(std::initializer_list<std::string_view> names) const;
  std::optional<std::int64_t> i64(std::initializer_list<std::string_view> names) const;
};

// Fails only on an option word that is exactly "--", with "invalid empty option".
Result<CliArgs> parse_cli_args(const std::vector<std::string>& words);

// The typed value of an option: a boolean, an integer, a finite number, else the
// trimmed text.
Json parse_option_value(std::string_view text);

// {"commands": usage lines, "namespace": the namespace or "root", "success": true}.
Json help_response(std::optional<std::string_view> namespace_name);

// The failure of an action whose service is not available: "<action> is not available".
Result<Json> action_not_available(std::string_view action);

}  // namespace vantor::tools::app_cli
