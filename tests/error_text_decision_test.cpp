// What a caller decides on a failure goes by the error's kind and facts (status, the
// provider's code and words, Retry-After, the client's code), never by the words of its
// text: the text is worded for people and changes with them, and a status or a code
// found in it may be anyone's ("order 5001", a body that mentions "server"). This test
// reads every file under src/ for the forms such a decision takes: a search in a
// Result's error or in the words it is shown with (`message()`, `text()`), an error text
// lower-cased to be searched or compared with a text of the program's own, an HTTP
// status or a client code looked for in a text. A line that must stay (a peer's reply read for its words)
// is named below with its reason.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

struct Form {
  std::string_view name;
  // Every line that can hold the form holds one of these; the rest are not matched.
  std::vector<std::string_view> cues;
  std::regex pattern;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> kForms = [] {
    auto form = [](std::string_view name, std::vector<std::string_view> cues, const char* pattern) {
      return Form{name, std::move(cues), std::regex(pattern, std::regex::ECMAScript | std::regex::optimize)};
    };
    std::vector<Form> made;
    made.push_back(form("a search in a Result's error", {".error()"},
                        R"re(\.error\(\)\s*\.\s*(find|rfind|contains|starts_with|ends_with|compare|substr|find_first_of)\s*\()re"));
    made.push_back(form("a Result's error compared with a text", {".error()"},
                        R"re(\.error\(\)\s*(==|!=)\s*("|k[A-Z]\w*\b|std::string))re"));
    // The words an error is shown with (`message()`, `text()`) decide no more than the
    // error itself did.
    made.push_back(form("a search in an error's words", {".message()", ".text()"},
                        R"re((\.error\(\)|\b(error|failure|err|cause|failed|refused)\w*)\s*(\.|->)\s*(message|text)\(\)\s*\.\s*(find|rfind|contains|starts_with|ends_with|compare|substr|find_first_of)\s*\()re"));
    made.push_back(form("an error's words compared with a text", {".message()", ".text()"},
                        R"re((\.error\(\)|\b(error|failure|err|cause|failed|refused)\w*)\s*(\.|->)\s*(message|text)\(\)\s*(==|!=)\s*("|k[A-Z]\w*\b|std::string))re"));
    made.push_back(form("an error's words handed to a text search", {".message()", ".text()"},
                        R"re(\b(contains|contains_any|find|starts_with|ends_with|search|PartialMatch|regex_search|lower\w*)\s*\([^;]*(\.error\(\)|\b(error|failure|err|cause)\w*)\s*(\.|->)\s*(message|text)\(\))re"));
    made.push_back(form("a Result's error handed to a text search", {".error()"},
                        R"re(\b(contains|contains_any|find|starts_with|ends_with|search|PartialMatch|regex_search)\s*\([^;]*\.error\(\))re"));
    made.push_back(form("a Result's error lower-cased to be searched", {".error()"}, R"re(lower\w*\s*\([^;]*\.error\(\))re"));
    made.push_back(form("an error text searched for words", {"find(", "contains(", "starts_with(", "ends_with("},
                        R"re(\b(error|failure|err|error_text|error_message|failure_text|last_error)\s*\.\s*(find|rfind|contains|starts_with|ends_with)\s*\(\s*("|k[A-Z]\w*\b)|\blast_error\s*->\s*(find|rfind|contains|starts_with|ends_with)\s*\()re"));
    made.push_back(form("an error text lower-cased to be searched", {"lower"},
                        R"re(lower\w*\s*\(\s*(\w+::)*(trim\w*\s*\(\s*)?(\w+(\.|->))?(error|failure|err|error_text|failure_text|detail)\s*\))re"));
    made.push_back(form("an HTTP status looked for in a text", {"HTTP", "http", "返回"},
                        R"re("(HTTP|http|返回) "|(case|equals)\w*\s*\([^;]*"http"\)|"(HTTP|http) [1-5][0-9]{2}")re"));
    made.push_back(form("a status number looked for in a text", {"find", "contains", "any_of", "has("},
                        R"re(\b(find|contains|contains_any|any_of|has)\s*\(([^;()]*,\s*)?\{?\s*"[1-5][0-9]{2}")re"));
    made.push_back(form("a client code looked for in a text", {"\"curl: ("}, R"re("curl: \("|[{(,]\s*"curl: \([0-9]+\)")re"));
    return made;
  }();
  return kForms;
}

// Lines that read words on purpose, each with why.
struct Allowed {
  std::string_view file;
  std::string_view text;  // a piece of the line
  std::string_view why;
};
constexpr Allowed kAllowed[] = {
    {"mcp/transport.cpp", "ascii_lower(answer.detail).find(\"session\")",
     "the MCP server's own reply to a 400, read for the session it names: a peer's words, not an error of this program"},
    {"runtime/interactive_recovery.cpp", "ascii_lower(envelope.detail)",
     "the transport mode the failure's text names is shown to the page as told; nothing is decided by it"},
};

// The line without a `//` comment; a `//` inside a string ("http://") stays.
std::string without_comment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      return line.substr(0, i);
    }
  }
  return line;
}

bool allowed(const std::string& file, const std::string& line) {
  for (const Allowed& entry : kAllowed) {
    if (file == entry.file && line.find(entry.text) != std::string::npos) return true;
  }
  return false;
}

// "file:line: form: text" for every decision on error text found under `root`.
std::vector<std::string> decisions_on_error_text(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    const std::string file = entry.path().lexically_relative(root).generic_string();
    std::ifstream in(entry.path());
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const std::string code = without_comment(line);
      for (const Form& form : forms()) {
        bool cued = false;
        for (std::string_view cue : form.cues) cued = cued || code.find(cue) != std::string::npos;
        if (!cued || !std::regex_search(code, form.pattern) || allowed(file, code)) continue;
        found.push_back(file + ":" + std::to_string(number) + ": " + std::string(form.name) + ": " + line);
      }
    }
  }
  return found;
}

TEST(ErrorTextDecisions, NoCodeDecidesOnTheWordsOfAnError) {
  const std::vector<std::string> found = decisions_on_error_text(kSourceRoot / "src");
  std::string listed;
  for (const std::string& line : found) listed += line + "\n";
  EXPECT_TRUE(found.empty()) << "decide by the error's kind() and facts() (base/result.h) instead:\n" << listed;
}

// The forms catch what such decisions looked like, and leave alone what only writes a
// text or reads a reply that is no error.
TEST(ErrorTextDecisions, TheFormsCatchTheDecisionsTheyNameAndNothingElse) {
  const std::vector<std::string_view> decisions = {
      R"re(if (answer.error().find("HTTP 401") != std::string::npos) return;)re",
      R"re(if (refreshed.error() == "登录态已失效") return;)re",
      R"re(bool retry = text::contains(text::ascii_lower(first.error()), "empty reply");)re",
      R"re(const std::string lowered = ascii_lower(error);)re",
      R"re(const std::string lowered = http_utils::text::unicode_lower(http_utils::text::trim(error));)re",
      R"re(const std::size_t cut = error.find("`: ");)re",
      R"re(if (!last_failure || last_failure->find("HTTP 404") != std::string::npos) {)re",
      R"re(for (std::string_view marker : {std::string_view("HTTP "), std::string_view("返回 ")}) {)re",
      R"re(if (any_of({"500", "502", "503", "504", "gateway", "server"})) return kind;)re",
      R"re(for (std::string_view marker : {"http 502", "http 503"}) {)re",
      R"re(if (has({"curl: (18)", "partial file"})) {)re",
      R"re(constexpr std::string_view kMark = "curl: (";)re",
      R"re(const std::string lowered = ascii_lower(envelope.detail);)re",
      R"re(if (!scope && query && scope.error() == kScopeRequired) return;)re",
      R"re(if (runtime.last_error && runtime.last_error->starts_with(kStartFailurePrefix)) reset();)re",
      R"re(if (written.error().message().find("database or disk is full") == std::string::npos) return;)re",
      R"re(if (answer.error().text() == "登录态已失效") return;)re",
      R"re(if (error.message() != kAnswerNotSaved) return;)re",
      R"re(bool retry = text::contains(text::ascii_lower(first.error().message()), "empty reply");)re",
      R"re(if (failure->text().starts_with("tool ")) return;)re",
  };
  const std::vector<std::string_view> others = {
      R"re(return fmt::format("curl: ({}) {}", code, message);)re",
      R"re(return "curl: (28) " + idle_timeout_detail(idle);)re",
      R"re(if (scheme == "http") return 80;)re",
      R"re(const bool has_text = detail.is_object() && detail.contains("text");)re",
      R"re(return fail(fmt::format("转写接口 HTTP {}: {}", exchange.status, body));)re",
      R"re(if (error.http_status() == 404) return true;  // lowered.find("x"))re",
      R"re(auto found = message.find("role");)re",
      R"re(return fail(Error("读取失败：" + read.error().message(), read.error()));)re",
      R"re(if (error.os_errno() == ENOSPC) return told_as_full;)re",
      R"re(const std::string shown = error.message();)re",
      R"re(if (auto message = error->find("message"); message != error->end()) {)re",
  };
  auto matches = [](std::string_view line) {
    const std::string code = without_comment(std::string(line));
    for (const Form& form : forms()) {
      if (std::regex_search(code, form.pattern)) return true;
    }
    return false;
  };
  for (std::string_view line : decisions) EXPECT_TRUE(matches(line)) << line;
  for (std::string_view line : others) EXPECT_FALSE(matches(line)) << line;
}

}  // namespace
