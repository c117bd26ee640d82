#include "tools/app_cli/cli_args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor::tools::app_cli {

namespace {

// One code point of UTF-8 text starting at `at`, with its length in bytes; an invalid
// byte stands for itself so nothing of the line is lost.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  const std::size_t length = std::max<std::size_t>(1, utf8_char_length(text, at));
  const auto lead = static_cast<unsigned char>(text[at]);
  if (length == 1) return {lead, 1};
  char32_t value = lead & (0xFFu >> (length + 1));
  for (std::size_t index = 1; index < length; ++index) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + index]) & 0x3Fu);
  }
  return {value, length};
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto [code_point, length] = next_code_point(line, at);
    const std::string_view raw = line.substr(at, length);
    at += length;
    if (quote == 0) {
      if (is_unicode_white_space(code_point)) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else if (code_point == '"' || code_point == '\'') {
        quote = static_cast<char>(code_point);
      } else if (code_point == '\\') {
        if (at >= line.size()) {
          word += '\\';
        } else {
          const std::size_t escaped = next_code_point(line, at).second;
          word += line.substr(at, escaped);
          at += escaped;
        }
      } else {
        word += raw;
      }
      continue;
    }
    if (code_point == static_cast<char32_t>(quote)) {
      quote = 0;
    } else if (code_point == '\\') {
      if (at >= line.size()) {
        word += '\\';
      } else {
        const auto [escaped, escaped_length] = next_code_point(line, at);
        if (escaped != static_cast<char32_t>(quote) && escaped != '\\') word += '\\';
        word += line.substr(at, escaped_length);
        at += escaped_length;
      }
    } else {
      word += raw;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

Json parse_option_value(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  const std::string lowered = ascii_lower(trimmed);
  if (lowered == "true") return true;
  if (lowered == "false") return false;
  if (auto integer = parse_i64_decimal(trimmed)) return *integer;
  std::string_view number = trimmed;
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('+') || number.starts_with('-')) return std::string(trimmed);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (!number.empty() && error == std::errc() && end == number.data() + number.size() && std::isfinite(value)) {
    return value;
  }
  return std::string(trimmed);
}

Result<CliArgs> parse_cli_args(const std::vector<std::string>& words) {
  CliArgs args;
  const auto is_option = [](std::string_view word) { return word.size() >= 2 && word.starts_with("--"); };
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string& word = words[index];
    if (!is_option(word)) {
      args.positionals.push_back(word);
      continue;
    }
    if (word == "--") return fail("invalid empty option");
    std::string name = word.substr(2);
    Json value;
    if (const std::size_t equals = name.find('='); equals != std::string::npos) {
      value = parse_option_value(std::string_view(name).substr(equals + 1));
      name.resize(equals);
    } else if (index + 1 >= words.size() || is_option(words[index + 1])) {
      value = true;
    } else {
      value = parse_option_value(words[++index]);
    }
    args.options[name] = std::move(value);
  }
  return args;
}

std::optional<std::string> CliArgs::string(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    const auto found = options.find(std::string(name));
    if (found == options.end()) continue;
    if (found->is_string()) return found->get<std::string>();
    if (found->is_boolean()) return found->get<bool>() ? "true" : "false";
    if (found->is_number()) return dump_compact(*found);
  }
  return std::nullopt;
}

std::optional<bool> CliArgs::boolean(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    const auto found = options.find(std::string(name));
    if (found == options.end()) continue;
    if (auto decided = json_boolean_value(*found)) return decided;
  }
  return std::nullopt;
}

std::optional<std::int64_t> CliArgs::i64(std::initializer_list<std::string_view> names) const {
  for (std::string_view name : names) {
    const auto found = options.find(std::string(name));
    if (found == options.end()) continue;
    if (found->is_string()) {
      if (auto integer = parse_i64_decimal(trim_text(found->get_ref<const std::string&>()))) return integer;
      continue;
    }
    if (auto integer = json_whole_i64(&*found)) return integer;
  }
  return std::nullopt;
}

Result<Json> action_not_available(std::string_view action) {
  return fail(std::string(action) + " is not available");
}

}  // namespace vantor::tools::app_cli
