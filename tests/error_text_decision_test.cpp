// What a caller decides on a failure goes by the error's kind and facts (status, the
// provider's code and words, Retry-After, the client's code), never by the words of its
// text: the text is worded for people and changes with them, and a status or a code
// found in it may be anyone's ("order 5001", a body that mentions "server"). This test
// reads every file under src/ for the forms such a decision takes: a search in a
// Result's error or in the words it is shown with (`message()`, `text()`), an error text
// lower-cased to be searched or compared with a text of the program's own, an HTTP
// status or a client code looked for in a text. A line that must stay (a peer's reply read for its words)
// is named below with its reason.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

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

// A text that holds an error's words under any name: a variable made from an error
// (`const std::string text = failure.message();`), or a parameter of a function of the
// same file that some call hands an error's words (`told_as_the_disk(db, read.error())`
// with `std::string text` in its definition). Searched or compared with a text of the
// program's own, it decides on the wording as surely as the error itself would.
class HeldErrorTexts {
 public:
  // Reads a whole file's lines, for the calls that hand functions an error's words.
  explicit HeldErrorTexts(const std::vector<std::string>& code) {
    static const std::regex kCall(R"re(\b([a-z_]\w*)\s*\()re");
    for (const std::string& line : code) {
      for (std::sregex_iterator it(line.begin(), line.end(), kCall), end; it != end; ++it) {
        // The rest of the statement: the call's arguments and what follows them.
        const std::size_t from = static_cast<std::size_t>(it->position() + it->length());
        const std::size_t stop = line.find(';', from);
        const std::string rest = line.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
        if (holds_error_words(rest)) given_error_words_.insert((*it)[1].str());
      }
    }
  }

  // Follows the file line by line: what the line makes an error text, and the names held
  // in the function it is in (a line opening at the first column begins another).
  void read(const std::string& line) {
    if (!line.empty() && line[0] == '}') held_.clear();
    static const std::regex kDefinition(R"re(^[A-Za-z][\w:<>,&*\s]*?\b([a-z_]\w*)\s*\()re");
    std::smatch definition;
    if (!line.empty() && !std::isspace(static_cast<unsigned char>(line[0])) &&
        std::regex_search(line, definition, kDefinition)) {
      held_.clear();
      in_signature_ = given_error_words_.contains(definition[1].str());
    }
    if (in_signature_) {
      static const std::regex kTextParameter(R"re(std::string(_view)?\s*&?\s+(\w+)\s*[,)=])re");
      for (std::sregex_iterator it(line.begin(), line.end(), kTextParameter), end; it != end; ++it) {
        held_.insert((*it)[2].str());
      }
      if (line.find('{') != std::string::npos || line.find(';') != std::string::npos) in_signature_ = false;
    }
    static const std::regex kMade(
        R"re(\b(std::string(_view)?|auto)\s*(const\s*)?&?\s+(\w+)\s*(=|\{|\()\s*([^;]*))re");
    std::smatch made;
    if (std::regex_search(line, made, kMade) && holds_error_words(made[6].str())) held_.insert(made[4].str());
  }

  // The line's decision on a held text, or empty.
  std::string decision_in(const std::string& line) const {
    for (const std::string& name : held_) {
      if (line.find(name) == std::string::npos) continue;
      const std::string searched = R"re(\b)re" + name + R"re(\s*(\.|->)\s*(find|rfind|contains|starts_with|ends_with|compare|find_first_of)\s*\(\s*("|k[A-Z]\w*\b|std::string))re";
      const std::string compared = R"re(\b)re" + name + R"re(\s*(==|!=)\s*("|k[A-Z]\w*\b)|("|\bk[A-Z]\w*)\s*(==|!=)\s*)re" + name + R"re(\b)re";
      const std::string handed = R"re(\b(contains|contains_any|starts_with|ends_with|regex_search|PartialMatch|\w*lower\w*)\s*\(\s*(\w+::)*)re" + name + R"re(\b)re";
      for (const std::string& form : {searched, compared, handed}) {
        if (std::regex_search(line, std::regex(form))) return name;
      }
    }
    return {};
  }

 private:
  // An expression that yields an error's words: a Result's error, an error's or an
  // exception's words, the system's words for a failed call.
  static bool holds_error_words(const std::string& expression) {
    static const std::regex kWords(
        R"re(\.error\(\)|\b(error|failure|err|cause|failed|refused|told)\w*\s*(\.|->)\s*(message|text|what)\(\)|\.what\(\)|\b(last_)?io_error_text\(|\berror_text\()re");
    return std::regex_search(expression, kWords);
  }

  std::set<std::string> given_error_words_;
  std::set<std::string> held_;
  bool in_signature_ = false;
};

// "file:line: form: text" for every decision on error text found under `root`.
std::vector<std::string> decisions_on_error_text(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    const std::string file = entry.path().lexically_relative(root).generic_string();
    std::ifstream in(entry.path());
    std::vector<std::string> lines;
    std::vector<std::string> code;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
      code.push_back(without_comment(line));
    }
    HeldErrorTexts held(code);
    for (std::size_t index = 0; index < code.size(); ++index) {
      const std::string& line = code[index];
      const std::string where = file + ":" + std::to_string(index + 1) + ": ";
      held.read(line);
      if (allowed(file, line)) continue;
      for (const Form& form : forms()) {
        bool cued = false;
        for (std::string_view cue : form.cues) cued = cued || line.find(cue) != std::string::npos;
        if (!cued || !std::regex_search(line, form.pattern)) continue;
        found.push_back(where + std::string(form.name) + ": " + lines[index]);
      }
      if (const std::string name = held.decision_in(line); !name.empty()) {
        found.push_back(where + "a text holding an error's words (" + name + ") searched: " + lines[index]);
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
      R"re(if (answer.error().message().find("HTTP 401") != std::string::npos) return;)re",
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

// An error's words kept under any name and then searched are found in a file, as the
// disk's failure was once told apart by its words; a text of another origin, or a name
// that held an error's words in another function, is left alone.
TEST(ErrorTextDecisions, AnErrorsWordsHeldUnderAnyNameAreFound) {
  struct Case {
    std::string_view name;
    std::string_view code;
    bool decides;
  };
  const std::vector<Case> cases = {
      {"a parameter handed a Result's error",
       R"cpp(std::string told_as_the_disk(SQLite::Database& db, std::string text) {
  if (text.find("disk I/O error") == std::string::npos) return text;
  return text;
}
Result<void> opened(SQLite::Database& db) {
  if (auto prepared = prepare(db); !prepared) return fail(told_as_the_disk(db, prepared.error()));
  return {};
}
)cpp",
       true},
      {"a variable made from an error's words",
       R"cpp(void shown(const Error& failure) {
  const std::string text = failure.message();
  if (text.starts_with("tool ")) return;
}
)cpp",
       true},
      {"an exception's words compared with a text of the program's own",
       R"cpp(bool busy(const std::exception& caught) {
  const std::string words = caught.what();
  return words == kDatabaseBusy;
}
)cpp",
       true},
      {"an error's words lower-cased to be searched",
       R"cpp(bool empty_reply(const Error& failure) {
  auto shown = failure.text();
  return text::contains(text::ascii_lower(shown), "empty reply");
}
)cpp",
       true},
      {"a text read from a file",
       R"cpp(bool sectioned(const std::string& path) {
  const std::string text = read_text(path);
  return text.find("[section]") != std::string::npos;
}
)cpp",
       false},
      {"a name that held an error's words in another function",
       R"cpp(void first(const Error& failure) {
  const std::string text = failure.message();
  log_line(text);
}
bool second() {
  const std::string text = read_text("x");
  return text.starts_with("#");
}
)cpp",
       false},
      {"an error's words only shown",
       R"cpp(std::string shown(const Error& failure) {
  const std::string text = failure.message();
  return "读取失败：" + text;
}
)cpp",
       false},
  };
  const fs::path root = fs::temp_directory_path() / ("error-text-decisions-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "planted.cpp") << c.code;
    const std::vector<std::string> found = decisions_on_error_text(root);
    EXPECT_EQ(!found.empty(), c.decides) << (found.empty() ? std::string() : found.front());
  }
  fs::remove_all(root);
}

}  // namespace
