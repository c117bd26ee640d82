#include "logging/redaction.h"

#include <algorithm>
#include <array>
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

// A secret's name, then (groups in order): what closes the name when it is quoted, as
// the name of a JSON member is, also inside JSON text that is itself quoted (\"); the
// separator; and the value: a text in double quotes, in escaped double quotes or in
// single quotes, else a bare run (an opening quote that never closes, then characters
// other than white space, quotes, the comma and the semicolon; a backslash only before
// another such character, so that the one escaping a quote stays with it).
const RE2& secret_regex() {
  static const RE2& regex = compiled(
      R"re((?i)(api[_-]?key|access[_-]?token|refresh[_-]?token|cookie|set-cookie)((?:\\?["'])?))re"
      "(" VANTOR_WS "*[:=]" VANTOR_WS "*)"
      R"re((?:"((?:[^"\\\n]|\\[^\n])+)"|\\"([^"\\\n]+)\\"|'((?:[^'\\\n]|\\[^\n])+)')re"
      R"re(|((?:\\?["'])?)((?:[^"',;\\)re" VANTOR_NOT_WS R"re(]|\\[^"',;)re" VANTOR_NOT_WS "])+))",
      "valid secret regex\n");
  return regex;
}

constexpr std::string_view kSecretMarker = "[REDACTED_SECRET]";

// Replaces every secret assignment in `text`. A bare assignment goes whole, name and
// separator too. Where quotes are part of it only the value goes and the name and the
// quotes stay, so that a JSON member stays one (`"api_key":"[REDACTED_SECRET]"`) and an
// NDJSON line stays JSON; a bare value after a quoted name (a number, true, null) is
// put in the name's quotes, the brackets of an object or a list around it kept.
void replace_secret_assignments(std::string& text) {
  const RE2& regex = secret_regex();
  constexpr int kGroups = 9;
  std::array<re2::StringPiece, kGroups> groups;
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t copied = 0;
  std::size_t at = 0;
  bool changed = false;
  while (at <= text.size() &&
         regex.Match(input, at, text.size(), RE2::UNANCHORED, groups.data(), kGroups)) {
    const re2::StringPiece whole = groups[0];
    const std::size_t start = static_cast<std::size_t>(whole.data() - text.data());
    const std::size_t end = start + whole.size();
    auto view = [](const re2::StringPiece& group) { return std::string_view(group.data(), group.size()); };
    const std::string_view name = view(groups[1]);
    const std::string_view name_quote = view(groups[2]);
    const std::string_view separator = view(groups[3]);
    std::string replacement;
    auto kept_name = [&] { return std::string(name).append(name_quote).append(separator); };
    if (groups[4].data()) {
      replacement = kept_name().append("\"").append(kSecretMarker).append("\"");
    } else if (groups[5].data()) {
      replacement = kept_name().append("\\\"").append(kSecretMarker).append("\\\"");
    } else if (groups[6].data()) {
      replacement = kept_name().append("'").append(kSecretMarker).append("'");
    } else {
      const std::string_view open = view(groups[7]);
      const std::string_view run = view(groups[8]);
      if (name_quote.empty() && open.empty()) {
        replacement = kSecretMarker;
      } else if (!open.empty()) {
        replacement = kept_name().append(open).append(kSecretMarker);
      } else {
        // A JSON value: the brackets that open or close around it stay.
        const std::size_t value_start = std::min(run.find_first_not_of("{["), run.size());
        const std::size_t value_end = std::min(run.find_first_of("{}[]", value_start), run.size());
        if (value_start == value_end) {
          replacement = std::string(view(whole));
        } else {
          replacement = kept_name().append(run.substr(0, value_start));
          replacement.append(name_quote).append(kSecretMarker).append(name_quote).append(run.substr(value_end));
        }
      }
    }
    out.append(text, copied, start - copied).append(replacement);
    copied = end;
    changed = true;
    at = end > start ? end : end + 1;
  }
  if (!changed) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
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

// The running user's home folder as its text, without trailing slashes; empty when it
// is not a usable absolute path. Looked up again only when $HOME changes, which a
// program does rarely (tests do), so that a log record does not pay for a path.
const std::string& home_text() {
  thread_local std::string cached_env;
  thread_local bool cached_env_set = false;
  thread_local bool filled = false;
  thread_local std::string cached_home;
  const char* env = std::getenv("HOME");
  const bool env_set = env != nullptr;
  if (!filled || env_set != cached_env_set || (env_set && cached_env != env)) {
    cached_env_set = env_set;
    cached_env = env_set ? env : "";
    cached_home = platform::dirs::home_dir().string();
    while (cached_home.size() > 1 && cached_home.back() == '/') cached_home.pop_back();
    if (cached_home.size() < 2 || cached_home.front() != '/') cached_home.clear();
    filled = true;
  }
  return cached_home;
}

// The running user's home folder may lie anywhere (/root, a test's temporary home), so
// it is replaced by its literal text as well, where it stands as a whole path prefix.
void redact_literal_home(std::string& text) {
  const std::string& home = home_text();
  if (home.empty()) return;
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

// Whether `needle` (lower-case ASCII) stands at `at` in `text`, ASCII letters compared
// without regard to case; false where it would reach outside the text.
bool ascii_ci_at(std::string_view text, std::ptrdiff_t at, std::string_view needle) {
  if (at < 0 || static_cast<std::size_t>(at) + needle.size() > text.size()) return false;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    char c = text[static_cast<std::size_t>(at) + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != needle[i]) return false;
  }
  return true;
}

// Calls `check` with the position of every `letter` (lower-case ASCII) in `text`, in
// either case, until it answers true; the letters are found with memchr, so a long text
// is read quickly.
template <class Check>
bool any_letter_where(std::string_view text, char letter, Check check) {
  const char upper = static_cast<char>(letter - 'a' + 'A');
  for (char wanted : {letter, upper}) {
    for (std::size_t at = text.find(wanted); at != std::string_view::npos; at = text.find(wanted, at + 1)) {
      if (check(static_cast<std::ptrdiff_t>(at))) return true;
    }
  }
  return false;
}

// The case-insensitive patterns fold two characters outside ASCII onto ASCII letters:
// the Kelvin sign onto k and the long s onto s. A text holding either takes every pass.
bool may_fold_to_ascii(std::string_view text) {
  return text.find("\xE2\x84\xAA") != std::string_view::npos ||
         text.find("\xC5\xBF") != std::string_view::npos;
}

// Every match of the authorization pattern holds the word bearer.
bool may_hold_bearer_token(std::string_view text) {
  return any_letter_where(text, 'b', [&](std::ptrdiff_t at) { return ascii_ci_at(text, at, "bearer"); });
}

// Every match of the secret pattern names api key, access or refresh token, or cookie.
// Each of the three words holds a k, which is rare in most text.
bool may_hold_secret_assignment(std::string_view text) {
  return any_letter_where(text, 'k', [&](std::ptrdiff_t at) {
    return ascii_ci_at(text, at, "key") || ascii_ci_at(text, at - 2, "token") ||
           ascii_ci_at(text, at - 3, "cookie");
  });
}

// Every match of the home-path pattern holds one of these, case as written.
bool may_hold_home_path(std::string_view text) {
  return text.find("/Users/") != std::string_view::npos ||
         text.find("\\Users\\") != std::string_view::npos ||
         text.find("/home/") != std::string_view::npos;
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
  // Most texts hold nothing secret-looking: each pass runs only on a text that holds a
  // word every one of its matches must contain, so such a text is never copied or run
  // through a regular expression. Each check reads the text as the previous pass left it.
  const bool folds = may_fold_to_ascii(text);
  std::string out;
  std::string_view current = text;
  if (folds || may_hold_bearer_token(current)) {
    out.assign(current);
    RE2::GlobalReplace(&out, auth_regex(), "\\1[REDACTED]");
    current = out;
  }
  if (folds || may_hold_secret_assignment(current)) {
    if (current.data() != out.data()) out.assign(current);
    replace_secret_assignments(out);
    current = out;
  }
  const std::string& home = home_text();
  if (!home.empty() && current.find(home) != std::string_view::npos) {
    if (current.data() != out.data()) out.assign(current);
    redact_literal_home(out);
    current = out;
  }
  if (may_hold_home_path(current)) {
    if (current.data() != out.data()) out.assign(current);
    RE2::GlobalReplace(&out, path_regex(), "~/<redacted-path>");
    current = out;
  }
  return text_util::truncate_chars(text_util::trim(current), limit);
}

namespace {

// The bytes at which something the passes look for can begin: the words bearer, key,
// token and cookie (each found by its b or k), the home-path prefixes and the running
// user's home folder (each begins with a slash or a backslash), and the two characters
// outside ASCII that the patterns fold onto ASCII letters.
constexpr std::array<bool, 256> kWatchedBytes = [] {
  std::array<bool, 256> watched{};
  for (const char c : std::string_view("bBkK/\\\xE2\xC5")) {
    watched[static_cast<unsigned char>(c)] = true;
  }
  return watched;
}();

// Whether any pass above could change the text: the same checks as theirs, made in one
// walk over the text instead of one search per word.
bool any_pass_may_change(std::string_view text) {
  const std::string* home = nullptr;  // looked up only for a text with a slash
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (!kWatchedBytes[c]) continue;
    const auto here = static_cast<std::ptrdiff_t>(at);
    const std::string_view rest = text.substr(at);
    switch (c) {
      case 'b':
      case 'B':
        if (ascii_ci_at(text, here, "bearer")) return true;
        break;
      case 'k':
      case 'K':
        if (ascii_ci_at(text, here, "key") || ascii_ci_at(text, here - 2, "token") ||
            ascii_ci_at(text, here - 3, "cookie")) {
          return true;
        }
        break;
      case '/':
        if (rest.starts_with("/Users/") || rest.starts_with("/home/")) return true;
        if (!home) home = &home_text();
        if (!home->empty() && rest.starts_with(*home)) return true;
        break;
      case '\\':
        if (rest.starts_with("\\Users\\")) return true;
        break;
      default:  // the first byte of a folded character
        if (rest.starts_with("\xE2\x84\xAA") || rest.starts_with("\xC5\xBF")) return true;
        break;
    }
  }
  return false;
}

}  // namespace

void redact_text_local_in_place(std::string& text, std::size_t limit) {
  // A text that no pass would change is left as it is; trimming and cutting leave a text
  // alone that has no white space at its ends and no more bytes than the limit.
  const bool unchanged = text.size() <= limit && text_util::trim(text).size() == text.size() &&
                         !any_pass_may_change(text);
  if (!unchanged) text = redact_text_local(text, limit);
}

Json redact_json_local(Json value, std::size_t limit) {
  return redact_json(std::move(value), limit, false);
}

Json redact_json_for_upload(Json value, std::size_t limit) {
  return redact_json(std::move(value), limit, true);
}

}  // namespace vantor::logging::redaction
