#include "logging/redaction.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "logging/text_util.h"
#include "platform/dirs.h"

namespace vantor::logging::redaction {

namespace {

// Unicode white space; RE2's own \s is ASCII only.
#define VANTOR_WS "[\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}]"
#define VANTOR_NOT_WS "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}"

const RE2& compiled(const char* pattern, const char* failure) {
  auto* regex = new RE2(pattern);
  if (!regex->ok()) {
    std::fputs(failure, stderr);
    std::abort();
  }
  return *regex;
}

const RE2& auth_regex() {
  static const RE2& regex = compiled(
      "(?i)(authorization" VANTOR_WS "*:" VANTOR_WS "*bearer" VANTOR_WS "+|bearer" VANTOR_WS
      "+)[a-z0-9\\-_\\.=+/]+",
      "valid auth regex\n");
  return regex;
}

// A quote may close the name and open the value, so that secrets inside quoted JSON
// text (`"access_token":"…"`) are caught too; the value's closing quote is left in place.
const RE2& secret_regex() {
  static const RE2& regex = compiled(
      "(?i)(api[_-]?key|access[_-]?token|refresh[_-]?token|cookie|set-cookie)[\"']?" VANTOR_WS
      "*[:=]" VANTOR_WS "*[\"']?[^" VANTOR_NOT_WS "\"',;]+",
      "valid secret regex\n");
  return regex;
}

// The macOS and Windows home folders, and their Linux counterpart /home/<name>.
const RE2& path_regex() {
  static const RE2& regex = compiled(
      "(/Users/[^/" VANTOR_NOT_WS "]+|[A-Z]:\\\\Users\\\\[^\\\\" VANTOR_NOT_WS
      "]+|/home/[^/" VANTOR_NOT_WS "]+)",
      "valid path regex\n");
  return regex;
}

constexpr std::string_view kHomeReplacement = "~/<redacted-path>";

bool is_path_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '~';
}

// The running user's home folder may lie anywhere (/root, a test's temporary home), so
// it is replaced by its literal text as well, where it stands as a whole path prefix.
void redact_literal_home(std::string& text) {
  std::string home = platform::dirs::home_dir().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.size() < 2 || home.front() != '/') return;
  std::size_t pos = 0;
  while ((pos = text.find(home, pos)) != std::string::npos) {
    std::size_t end = pos + home.size();
    bool starts_clean = pos == 0 || !is_path_name_char(text[pos - 1]);
    bool ends_clean = end == text.size() || !is_path_name_char(text[end]);
    if (starts_clean && ends_clean) {
      text.replace(pos, home.size(), kHomeReplacement);
      pos += kHomeReplacement.size();
    } else {
      pos = end;
    }
  }
}

bool is_secret_key(std::string_view key) {
  std::string lower(text_util::trim(key));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "authorization" || lower == "cookie" || lower == "set-cookie" ||
         lower == "api_key" || lower == "api-key" || lower == "access_token" ||
         lower == "refresh_token";
}

bool is_raw_body_key(std::string_view key) {
  std::string lower(text_util::trim(key));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "raw" || lower.find("rawbody") != std::string::npos;
}

Json redact_json(Json value, std::size_t limit, bool for_upload) {
  if (value.is_string()) return redact_text_local(value.get_ref<const std::string&>(), limit);
  if (value.is_array()) {
    for (Json& element : value) element = redact_json(std::move(element), limit, for_upload);
    return value;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_secret_key(it.key())) {
        it.value() = "[REDACTED]";
      } else if (for_upload && is_raw_body_key(it.key())) {
        it.value() = redact_text_local(dump_compact(it.value()), limit);
      } else {
        it.value() = redact_json(std::move(it.value()), limit, for_upload);
      }
    }
    return value;
  }
  return value;
}

}  // namespace

std::string redact_text_local(std::string_view text, std::size_t limit) {
  std::string out(text);
  RE2::GlobalReplace(&out, auth_regex(), "\\1[REDACTED]");
  RE2::GlobalReplace(&out, secret_regex(), "[REDACTED_SECRET]");
  redact_literal_home(out);
  RE2::GlobalReplace(&out, path_regex(), "~/<redacted-path>");
  return text_util::truncate_chars(text_util::trim(out), limit);
}

Json redact_json_local(Json value, std::size_t limit) {
  return redact_json(std::move(value), limit, false);
}

Json redact_json_for_upload(Json value, std::size_t limit) {
  return redact_json(std::move(value), limit, true);
}

}  // namespace vantor::logging::redaction
