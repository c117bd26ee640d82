// A name says where it lives: the namespace of an area is `vantor::` followed by its
// folder in the README's area table, with `/` as `::` (cli_runtime/types/ is
// `vantor::cli_runtime::types`). Of the `vantor` namespaces, a file may open only `vantor`
// itself, its own area's namespace and the namespaces nested in it; never the namespace
// of another area (a definition there lies about its place, and a forward declaration
// there names another area's type without its header), nor one that names no folder
// (`vantor::chat_helpers`), which says nothing of where its names live. Namespaces outside
// `vantor` (`std`, a library's own names it specialises or declares ahead) and anonymous
// ones are free. The areas come from the same table the layering test reads.
//
// Nor does an area leave its own names in `vantor` itself: directly in `vantor` a file
// may only specialise a template declared elsewhere (`template <>`, VANTOR_RECORD, which
// must stand there), declare another area's class ahead or open a namespace. The areas
// that still define names there are listed until they move.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/area_table.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

// Areas whose namespaces are still being renamed to their folders; their files are not
// checked yet. Each entry goes once its rename has landed.
const std::set<std::string> kPendingAreas{};

// The common vocabulary (`Json`, `Result`, `Guarded`) is in `vantor` itself by design.
const std::string kVocabularyArea = "base/";

// Areas whose own names still sit directly in `vantor`; each entry goes once its names
// have moved into its namespace.
const std::set<std::string> kNamesStillInVantor{
    "cli_runtime/types/", "diagnostics/", "helpers/", "runtime/", "state/", "voice_service/",
};

std::string area_namespace(const std::string& folder) {
  std::string name = "vantor";
  std::string_view rest(folder);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    name += "::";
    name += rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return name;
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the quote at `i` opens a raw string literal: R"...(, with an optional u8, u, U
// or L before the R, and no identifier running into it.
bool starts_raw_string(const std::string& text, std::size_t i) {
  if (i == 0 || text[i - 1] != 'R') return false;
  std::size_t start = i - 1;
  if (start >= 2 && text.compare(start - 2, 2, "u8") == 0) {
    start -= 2;
  } else if (start >= 1 && (text[start - 1] == 'u' || text[start - 1] == 'U' || text[start - 1] == 'L')) {
    start -= 1;
  }
  return start == 0 || !is_identifier_char(text[start - 1]);
}

// The text with comments, string and character literals (raw ones too) and preprocessor
// lines blanked, so only code is left to read for namespace blocks and braces. Line
// breaks stay.
std::string code_only(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    const char c = text[i];
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    if (line_start && c == '#') {
      // A directive, with its continued lines.
      while (i < text.size() && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
          out += '\n';
          i += 2;
          continue;
        }
        ++i;
      }
      continue;
    }
    line_start = false;
    if (c == '\n') {
      line_start = true;
      out += c;
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const auto end = text.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
      for (; i < stop; ++i) {
        if (text[i] == '\n') out += '\n';
      }
    } else if (c == '"' && starts_raw_string(text, i)) {
      const auto open = text.find('(', i);
      const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
      const auto end = open == std::string::npos ? std::string::npos : text.find(close, open);
      const std::size_t stop = end == std::string::npos ? text.size() : end + close.size();
      for (; i < stop; ++i) {
        if (text[i] == '\n') out += '\n';
      }
    } else if (c == '"' || (c == '\'' && (i == 0 || !is_identifier_char(text[i - 1])))) {
      // A quoted literal; a quote after a digit is a digit separator (600'000).
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      out += ' ';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The namespaces a file opens, each by its full name (`namespace a { namespace b {` opens
// `a` and `a::b`; an anonymous namespace adds nothing to the names inside it), with the
// line it opens on.
struct OpenedNamespace {
  std::string name;
  int line = 0;
};

std::vector<OpenedNamespace> opened_namespaces(const std::string& text) {
  const std::string code = code_only(text);
  std::vector<OpenedNamespace> opened;
  std::vector<std::string> stack;  // one entry per open brace: a namespace's own part, or empty
  int line = 1;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
    } else if (c == '{') {
      stack.emplace_back();
    } else if (c == '}') {
      if (!stack.empty()) stack.pop_back();
    } else if (code.compare(i, 9, "namespace") == 0 && (i == 0 || !is_identifier_char(code[i - 1])) &&
               (i + 9 == code.size() || !is_identifier_char(code[i + 9]))) {
      std::size_t j = i + 9;
      std::string name;
      for (; j < code.size(); ++j) {
        const char d = code[j];
        if (d == ' ' || d == '\t' || d == '\n') continue;
        if (is_identifier_char(d) || d == ':') {
          name += d;
          continue;
        }
        break;
      }
      if (j >= code.size() || code[j] != '{') continue;  // an alias or a using-directive
      const int opened_on = line;
      std::string full;
      for (const std::string& part : stack) {
        if (!part.empty()) full += (full.empty() ? "" : "::") + part;
      }
      if (!name.empty()) full += (full.empty() ? "" : "::") + name;
      for (std::size_t k = i; k < j; ++k) {
        if (code[k] == '\n') ++line;
      }
      stack.push_back(name);
      if (!name.empty()) opened.push_back({full, opened_on});
      i = j;
    }
  }
  return opened;
}

// The area whose namespace `name` is or lies inside (the longest such namespace), if any.
const testing::Area* owner_of(const std::vector<testing::Area>& areas, const std::string& name) {
  const testing::Area* best = nullptr;
  std::size_t best_size = 0;
  for (const testing::Area& area : areas) {
    if (!area.folder.ends_with('/')) continue;
    const std::string own = area_namespace(area.folder);
    if ((name == own || name.starts_with(own + "::")) && own.size() > best_size) {
      best = &area;
      best_size = own.size();
    }
  }
  return best;
}

// Whether a file of `area` may open the namespace `name`: any namespace outside `vantor`,
// `vantor` itself, and of the others only those that lie in the file's own area's
// namespace and in no nested area's.
bool may_open(const std::vector<testing::Area>& areas, const testing::Area& area, const std::string& name) {
  if (name == "vantor" || !name.starts_with("vantor::")) return true;
  return owner_of(areas, name) == &area;
}

// Every `vantor` namespace a file under `src/` opens other than its own area's, as lines
// "src/<file>:<line> (area <folder>) opens namespace <namespace>, the namespace of
// <folder>" (or ", which names no area's folder").
std::string namespace_faults(const fs::path& src, const std::vector<testing::Area>& areas,
                             const std::set<std::string>& pending) {
  std::ostringstream faults;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = entry.path().lexically_relative(src).generic_string();
    const testing::Area* area = testing::area_of(areas, file);
    if (!area || pending.contains(area->folder)) continue;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const OpenedNamespace& opened : opened_namespaces(text)) {
      if (may_open(areas, *area, opened.name)) continue;
      const testing::Area* owner = owner_of(areas, opened.name);
      faults << "src/" << file << ":" << opened.line << " (area " << area->folder << ") opens namespace "
             << opened.name << (owner ? ", the namespace of " + owner->folder : ", which names no area's folder")
             << "\n";
    }
  }
  return faults.str();
}

// What a file declares directly in `vantor` (not in a namespace or a class inside it),
// one entry a declaration with the line it begins on and its code on one line (a block
// it holds written `{}`).
struct VantorDeclaration {
  std::string code;
  int line = 0;
};

std::vector<VantorDeclaration> declarations_in_vantor(const std::string& text) {
  const std::string code = code_only(text);
  std::vector<VantorDeclaration> found;
  std::vector<bool> opens_vantor;  // one entry per open brace: whether it opens `vantor` itself
  std::string current;             // the code since the last end of a declaration at this level
  int current_line = 0;
  int line = 1;
  const auto direct = [&] { return !opens_vantor.empty() && opens_vantor.back(); };
  const auto add = [&](char c) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty() && current.back() != ' ') current += ' ';
      return;
    }
    if (current.empty()) current_line = line;
    current += c;
  };
  const auto finish = [&] {
    while (!current.empty() && current.back() == ' ') current.pop_back();
    if (!current.empty()) found.push_back({current, current_line});
    current.clear();
  };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '{') {
      if (direct()) {
        // A class, a function or a namespace of the declaration being read: skip its body.
        int depth = 1;
        std::size_t j = i + 1;
        for (; j < code.size() && depth > 0; ++j) {
          if (code[j] == '{') ++depth;
          if (code[j] == '}') --depth;
          if (code[j] == '\n') ++line;
        }
        current += "{}";
        i = j - 1;
        std::size_t k = j;
        while (k < code.size() && (code[k] == ' ' || code[k] == '\t')) ++k;
        if (k < code.size() && code[k] == ';') {
          current += ';';
          i = k;
          finish();
        } else if (!(k < code.size() && (code[k] == ',' || code[k] == ')'))) {
          const bool initialiser = current.find('=') != std::string::npos && !current.starts_with("template");
          if (!initialiser) finish();
        }
        continue;
      }
      while (!current.empty() && current.back() == ' ') current.pop_back();
      opens_vantor.push_back(opens_vantor.empty() && current == "namespace vantor");
      current.clear();
    } else if (c == '}') {
      if (!opens_vantor.empty()) opens_vantor.pop_back();
      current.clear();
    } else if (c == ';' && direct()) {
      current += ';';
      finish();
    } else if (c == ';') {
      current.clear();
    } else {
      if (c == '\n') ++line;
      add(c);
    }
  }
  return found;
}

// Whether a declaration may stand directly in `vantor`: it adds no name of the file's own
// area there (a namespace alias only shortens another area's name in a file's records).
bool may_stand_in_vantor(const std::string& declaration) {
  static const std::regex allowed(
      R"(^(template ?<>.*|VANTOR_RECORD(_ALL_DEFAULTED)? ?\(.*\);|(class|struct) \w+;|namespace( [\w:]+)? ?\{\}|)"
      R"(namespace \w+ = [\w:]+;)$)");
  return std::regex_match(declaration, allowed);
}

// Every declaration a file under `src/` of an area other than the vocabulary and those in
// `still_in_vantor` makes directly in `vantor` that adds a name there, as lines "src/<file>:<line> (area
// <folder>) declares in vantor: <code>".
std::string names_left_in_vantor(const fs::path& src, const std::vector<testing::Area>& areas,
                                 const std::set<std::string>& still_in_vantor, std::set<std::string>* areas_seen) {
  std::ostringstream faults;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string file = entry.path().lexically_relative(src).generic_string();
    const testing::Area* area = testing::area_of(areas, file);
    if (!area || area->folder == kVocabularyArea || still_in_vantor.contains(area->folder)) continue;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const VantorDeclaration& declaration : declarations_in_vantor(text)) {
      if (may_stand_in_vantor(declaration.code)) continue;
      if (areas_seen) areas_seen->insert(area->folder);
      faults << "src/" << file << ":" << declaration.line << " (area " << area->folder
             << ") declares in vantor: " << declaration.code.substr(0, 100) << "\n";
    }
  }
  return faults.str();
}

TEST(Namespaces, TheScannerSeesOnlyCodeAndNamesNestedNamespacesInFull) {
  const std::string text =
      "// namespace vantor::commented {\n"
      "/* namespace vantor::blocked { */\n"
      "#define OPEN namespace vantor::macro {\n"
      "const char* text = \"namespace vantor::quoted {\";\n"
      "const char* raw = R\"x(namespace vantor::raw { \")x\";\n"
      "const long big = 600'000;\n"
      "namespace vantor {\n"
      "namespace {\n"
      "namespace inner {\n"
      "}\n"
      "}\n"
      "namespace alias = vantor::base;\n"
      "struct S { void f() { if (true) { } } };\n"
      "}  // namespace vantor\n"
      "namespace vantor::base::detail\n"
      "{\n"
      "}\n";
  std::vector<std::string> names;
  std::vector<int> lines;
  for (const OpenedNamespace& opened : opened_namespaces(text)) {
    names.push_back(opened.name);
    lines.push_back(opened.line);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"vantor", "vantor::inner", "vantor::base::detail"}));
  EXPECT_EQ(lines, (std::vector<int>{7, 9, 15}));
}

TEST(Namespaces, AFileMayOpenItsOwnAreasNamespacesAndNoOtherVantorOne) {
  const std::vector<testing::Area> areas{{"base/", 1}, {"runtime/", 2}, {"runtime/types/", 3}};
  struct Case {
    std::string folder;
    std::string name;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"runtime/", "vantor", true},
           {"runtime/", "vantor::runtime", true},
           {"runtime/", "vantor::runtime::collab_runtime", true},
           {"runtime/", "std", true},
           {"runtime/", "SQLite", true},
           {"runtime/", "vantor::runtime::types", false},
           {"runtime/", "vantor::runtime::types::detail", false},
           {"runtime/", "vantor::base", false},
           {"runtime/", "vantor::collab_runtime", false},
           {"runtime/", "vantor::runtimes", false},
           {"runtime/types/", "vantor::runtime::types::detail", true},
           {"runtime/types/", "vantor::runtime", false},
           {"base/", "vantor::base::detail", true},
           {"base/", "vantor::guarded_detail", false},
       }) {
    const testing::Area* area = testing::area_of(areas, c.folder + "file.h");
    ASSERT_NE(area, nullptr) << c.folder;
    EXPECT_EQ(may_open(areas, *area, c.name), c.allowed) << c.folder << " opening " << c.name;
  }
}

TEST(Namespaces, AFileOpensOnlyItsOwnAreasNamespace) {
  const std::vector<testing::Area> areas = testing::read_area_table(kSourceRoot);
  ASSERT_FALSE(areas.empty()) << "no area table found in the README's Layout section";
  for (const std::string& folder : kPendingAreas) {
    EXPECT_TRUE(std::any_of(areas.begin(), areas.end(), [&](const testing::Area& a) { return a.folder == folder; }))
        << folder << " is pending but has no row in the README's area table";
  }
  const std::string faults = namespace_faults(kSourceRoot / "src", areas, kPendingAreas);
  EXPECT_TRUE(faults.empty())
      << "files that open another area's namespace; give the definition its own area's namespace or move it "
         "to the area that owns the namespace, and include the owner's header instead of declaring its names:\n"
      << faults;
}

TEST(Namespaces, WhatAFileDeclaresDirectlyInVantorIsReadDeclarationByDeclaration) {
  const std::string text =
      "namespace vantor {\n"
      "// struct Commented { };\n"
      "class AppState;\n"
      "template <>\n"
      "struct record_io::Codec<store::Blob> {\n"
      "  static bool read(int x) { return x > 0; }\n"
      "};\n"
      "VANTOR_RECORD(store::SpaceRecord, \"SpaceRecord\", required(\"id\", &R::id));\n"
      "namespace {\n"
      "int helper() { return 1; }\n"
      "}  // namespace\n"
      "struct Left {\n"
      "  int a = 0;\n"
      "};\n"
      "Result<Json> load(const AppState& state) {\n"
      "  if (true) { return {}; }\n"
      "}\n"
      "const Json kDefaults = {{\"a\", 1}};\n"
      "using Alias = Left;\n"
      "namespace wire = commands::sessions;\n"
      "namespace commands::sessions {\n"
      "}\n"
      "}  // namespace vantor\n"
      "namespace vantor::store {\n"
      "struct Moved { };\n"
      "void moved();\n"
      "}  // namespace vantor::store\n";
  struct Expected {
    std::string code;
    int line;
    bool allowed;
  };
  const std::vector<Expected> expected{
      {"class AppState;", 3, true},
      {"template <> struct record_io::Codec<store::Blob> {};", 4, true},
      {"VANTOR_RECORD(store::SpaceRecord, , required( , &R::id));", 8, true},
      {"namespace {}", 9, true},
      {"struct Left {};", 12, false},
      {"Result<Json> load(const AppState& state) {}", 15, false},
      {"const Json kDefaults = {};", 18, false},
      {"using Alias = Left;", 19, false},
      {"namespace wire = commands::sessions;", 20, true},
      {"namespace commands::sessions {}", 21, true},
  };
  const std::vector<VantorDeclaration> found = declarations_in_vantor(text);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].code, expected[i].code);
    EXPECT_EQ(found[i].line, expected[i].line) << found[i].code;
    EXPECT_EQ(may_stand_in_vantor(found[i].code), expected[i].allowed) << found[i].code;
  }
}

TEST(Namespaces, AnAreaLeavesNoNameOfItsOwnDirectlyInVantor) {
  const std::vector<testing::Area> areas = testing::read_area_table(kSourceRoot);
  ASSERT_FALSE(areas.empty()) << "no area table found in the README's Layout section";
  for (const std::string& folder : kNamesStillInVantor) {
    EXPECT_TRUE(std::any_of(areas.begin(), areas.end(), [&](const testing::Area& a) { return a.folder == folder; }))
        << folder << " is listed as still in vantor but has no row in the README's area table";
  }
  const std::string faults = names_left_in_vantor(kSourceRoot / "src", areas, kNamesStillInVantor, nullptr);
  EXPECT_TRUE(faults.empty()) << "declarations that leave an area's name directly in vantor; move them into the "
                                 "area's namespace:\n"
                              << faults;
  // An area that has moved its names leaves the list, so it stays checked from then on.
  std::set<std::string> still_faulty;
  names_left_in_vantor(kSourceRoot / "src", areas, {}, &still_faulty);
  for (const std::string& folder : kNamesStillInVantor) {
    EXPECT_TRUE(still_faulty.contains(folder)) << folder << " no longer declares names in vantor: take it off the list";
  }
}

}  // namespace
}  // namespace vantor
