// Requests are read once, at the top of their channel handler, into a typed request
// record: the operations below the channels take records, not payloads. This test reads
// every source outside the channel handlers (src/commands/), start-up (src/app/) and the
// shells (src/shell/) and fails on a raw read of a field of a JSON value named `payload`
// (`payload.value(`, `payload["k"]` other than a write, `payload.contains(`, `payload.at(`,
// `payload.find(`, `json_member(&payload, ...`, `payload_string(payload, ...`, ...), and on
// a function a handler hands its whole payload to that reads a field of its JSON parameter
// raw under whatever name it gives it. The payload is followed through the handlers' own
// helpers under each name they give it (`name(state, payload)`, then `forward(const Json&
// request)` handing `request` on, or a reference bound to it), outside the files listed
// below, which still read raw fields. The request decoders (src/record_io/) read requests
// by design. The list only shrinks: a listed file that no longer reads a raw field fails
// too, so converting an operation takes it off the list.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

// The sources below the channels that still read raw payload fields, relative to src/.
const std::set<std::string> kStillReadingRawPayloads = {};

// The readers the pattern below names are defined here; they read their parameter by
// design, as the handlers' calls of them are what the scan looks for.
const std::set<std::string> kFieldReaders = {"base/payload.cpp", "tools/app_cli/payload_helpers.cpp"};

bool exempt_folder(const std::string& path) {
  return path.starts_with("commands/") || path.starts_with("app/") || path.starts_with("shell/") ||
         kFieldReaders.contains(path);
}

// A raw read of a field of the JSON value named `name`.
std::string raw_read_pattern(const std::string& name) {
  return R"(\b)" + name + R"(\s*\.\s*(value|contains|at|find|count|get|items)\s*[<(])" + R"(|\b)" + name +
         R"(\s*\[\s*"[^"]*"\s*\](?!\s*=[^=]))" +
         R"(|\b(payload_string|payload_field|first_payload_string|payload_count|payload_object|parse_usize_arg)"
         R"(|payload_list_page|payload_value_as_string|normalize_string|payload_bool|payload_string_alias)\s*\(\s*)" +
         name + R"(\b)" + R"(|\bjson_member\s*\(\s*&\s*)" + name + R"(\b)";
}

const std::regex& raw_payload_read() {
  static const std::regex pattern(raw_read_pattern("payload"));
  return pattern;
}

// "file:line: text" of each raw read in a file; comment lines do not count.
std::vector<std::string> raw_reads_in(const fs::path& file, const std::string& relative) {
  std::vector<std::string> reads;
  std::ifstream in(file);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 2, "//") == 0) continue;
    if (line.find("payload") != std::string::npos && std::regex_search(line, raw_payload_read())) {
      reads.push_back(relative + ":" + std::to_string(number) + ": " + line.substr(first));
    }
  }
  return reads;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A function definition: its name, its parameter list and its body, from its opening to
// its closing brace.
struct Definition {
  std::string name;
  std::string parameters;
  std::string body;
  std::ptrdiff_t position;
};

std::vector<Definition> definitions_in(const std::string& text) {
  static const std::regex definition(R"(\b([A-Za-z_]\w*)\s*\(([^;{}]*)\)\s*(const\s*)?\{)");
  std::vector<Definition> definitions;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it) {
    const std::size_t open = static_cast<std::size_t>(it->position(0) + it->length(0)) - 1;
    std::size_t close = open;
    for (int depth = 0; close < text.size(); ++close) {
      if (text[close] == '{') ++depth;
      if (text[close] == '}' && --depth == 0) break;
    }
    definitions.push_back({(*it)[1], (*it)[2], text.substr(open, close - open), it->position(0)});
  }
  return definitions;
}

// The names a parameter list gives its JSON parameters.
std::vector<std::string> json_parameters(const std::string& parameters) {
  static const std::regex json_parameter(
      R"(const\s+(?:Json|OrderedJson|nlohmann::json|nlohmann::ordered_json)\s*&\s*(\w+))");
  std::vector<std::string> names;
  for (auto p = std::sregex_iterator(parameters.begin(), parameters.end(), json_parameter);
       p != std::sregex_iterator(); ++p) {
    names.push_back((*p)[1]);
  }
  return names;
}

// The functions `text` calls with the JSON value named `name` as a whole argument,
// directly or through a reference bound to it (`const Json& request = name;`):
// `function(..., name, ...)`.
std::set<std::string> functions_handed(const std::string& text, const std::string& name) {
  const std::regex alias(R"((?:const\s+)?(?:Json|auto|nlohmann::json)\s*&\s*(\w+)\s*=\s*)" + name + R"(\s*;)");
  std::set<std::string> values{name};
  for (auto it = std::sregex_iterator(text.begin(), text.end(), alias); it != std::sregex_iterator(); ++it) {
    values.insert((*it)[1]);
  }
  std::set<std::string> names;
  for (const std::string& value : values) {
    const std::regex call(R"(\b([A-Za-z_]\w*)\s*\((?:[^();]*,\s*)?)" + value + R"(\s*[,)])");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
      names.insert((*it)[1]);
    }
  }
  return names;
}

// The functions a channel handler hands its whole payload to, followed through the
// handler's own helpers under whatever name each gives it: `name(state, payload)`, and a
// helper `forward(const Json& request)` so handed it handing `request` on.
std::set<std::string> functions_handed_the_payload_in(const std::vector<std::string>& handler_texts) {
  std::set<std::string> handed;
  std::vector<Definition> definitions;
  for (const std::string& text : handler_texts) {
    handed.merge(functions_handed(text, "payload"));
    for (Definition& definition : definitions_in(text)) definitions.push_back(std::move(definition));
  }
  for (std::set<std::string> followed;;) {
    std::set<std::string> added;
    for (const Definition& definition : definitions) {
      if (!handed.contains(definition.name) || followed.contains(definition.name)) continue;
      followed.insert(definition.name);
      for (const std::string& parameter : json_parameters(definition.parameters)) {
        for (const std::string& name : functions_handed(definition.body, parameter)) {
          if (!handed.contains(name)) added.insert(name);
        }
      }
    }
    if (added.empty()) return handed;
    handed.merge(added);
  }
}

std::set<std::string> functions_handed_the_payload(const fs::path& src) {
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(src / "commands")) {
    if (entry.is_regular_file()) texts.push_back(text_of(entry.path()));
  }
  return functions_handed_the_payload_in(texts);
}

// Of the definitions in `text` of the functions named in `handed`, those that read a field
// of a JSON parameter raw, whatever the parameter is called, as "file:line: name reads
// `parameter` raw". A parameter named `payload` is the line scan's to report.
std::vector<std::string> handed_down_reads(const std::string& text, const std::string& relative,
                                           const std::set<std::string>& handed) {
  std::vector<std::string> reads;
  for (const Definition& definition : definitions_in(text)) {
    if (!handed.contains(definition.name)) continue;
    for (const std::string& parameter : json_parameters(definition.parameters)) {
      if (parameter == "payload" || !std::regex_search(definition.body, std::regex(raw_read_pattern(parameter)))) {
        continue;
      }
      const auto line = 1 + std::count(text.begin(), text.begin() + definition.position, '\n');
      reads.push_back(relative + ":" + std::to_string(line) + ": " + definition.name + " reads `" + parameter + "` raw");
    }
  }
  return reads;
}

// Every source below the channels, relative to src/, with its raw reads.
std::vector<std::pair<std::string, std::vector<std::string>>> sources_below_the_channels() {
  std::vector<std::pair<std::string, std::vector<std::string>>> sources;
  const fs::path src = kSourceRoot / "src";
  const std::set<std::string> handed = functions_handed_the_payload(src);
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string relative = fs::relative(entry.path(), src).generic_string();
    if (exempt_folder(relative)) continue;
    std::vector<std::string> reads = raw_reads_in(entry.path(), relative);
    if (relative.starts_with("record_io/")) {  // the decoders the handlers read requests with
      sources.emplace_back(relative, std::move(reads));
      continue;
    }
    for (std::string& read : handed_down_reads(text_of(entry.path()), relative, handed)) reads.push_back(std::move(read));
    sources.emplace_back(relative, std::move(reads));
  }
  std::sort(sources.begin(), sources.end());
  return sources;
}

TEST(PayloadReads, PatternsCatchReadsAndPassOverWrites) {
  struct Case {
    std::string line;
    bool read;
  };
  for (const auto& c : std::vector<Case>{
           {R"(auto id = payload.value("id", "");)", true},
           {R"(if (payload.contains("x")) {)", true},
           {R"(const Json& v = payload["k"];)", true},
           {R"(bool same = payload["k"] == other;)", true},
           {R"(auto name = payload_string(payload, "name");)", true},
           {R"(auto v = first_payload_string(payload, {"a", "b"});)", true},
           {R"(auto it = payload.find("k");)", true},
           {R"(const Json* items = json_member(&payload, "items");)", true},
           {R"(auto id = payload_string_alias(payload, {"id", "assetId"});)", true},
           {R"(payload["k"] = 1;)", false},
           {R"(Json payload{{"k", 1}};)", false},
           {R"(auto title = payload_string(request, "title");)", false},
           {R"(emit(app, "x", payload);)", false},
       }) {
    EXPECT_EQ(std::regex_search(c.line, raw_payload_read()), c.read) << c.line;
  }
}

TEST(PayloadReads, AFunctionHandedThePayloadMayNotReadItRawUnderAnyName) {
  const std::string text =
      "Result<Json> search(const AppState& state, const Json& arguments) {\n"
      "  if (ready(state)) {\n"
      "    const auto query = arguments.value(\"query\", \"\");\n"
      "  }\n"
      "}\n"
      "Result<Json> forward(const Json& request) { return search(state, request); }\n"
      "Result<Json> unrelated(const Json& row) { return row.at(\"id\"); }\n"
      "Result<Json> typed(const Json& args) { auto r = read_search_request(args); }\n";
  const std::set<std::string> handed{"search", "forward", "typed"};
  EXPECT_EQ(handed_down_reads(text, "tools/x.cpp", handed),
            (std::vector<std::string>{"tools/x.cpp:1: search reads `arguments` raw"}));
  EXPECT_EQ(functions_handed_the_payload_in({"auto a = search(state, payload);\nemit(app, \"x\", payload);\n"
                                             "auto b = read_thing(payload.value(\"k\", 1));\n"}),
            (std::set<std::string>{"emit", "search"}));
  // A handler's helper that takes the payload under another name, or binds it to one,
  // hands it on under that name.
  EXPECT_EQ(functions_handed_the_payload_in(
                {"ChannelOutcome handle(AppState& state, const Json& payload) { return answer(state, payload); }\n",
                 "Result<Json> answer(AppState& state, const Json& request) {\n"
                 "  const Json& arguments = request;\n"
                 "  if (ready(state)) return search(state, arguments);\n"
                 "  return glob(request, 3);\n"
                 "}\n"
                 "Result<Json> unrelated(const Json& row) { return lookup(row); }\n"}),
            (std::set<std::string>{"answer", "glob", "search"}));
}

TEST(PayloadReads, OnlyTheListedOperationsBelowTheChannelsReadRawPayloadFields) {
  std::vector<std::string> unlisted;
  for (const auto& [file, reads] : sources_below_the_channels()) {
    if (reads.empty() || kStillReadingRawPayloads.contains(file)) continue;
    unlisted.insert(unlisted.end(), reads.begin(), reads.end());
  }
  std::string report;
  for (const auto& read : unlisted) report += "\n  " + read;
  EXPECT_TRUE(unlisted.empty()) << "decode the request into a record at its channel handler and hand the record "
                                   "down instead; raw payload reads below src/commands/:"
                                << report;
}

TEST(PayloadReads, TheListNamesOnlyFilesThatStillReadRawFields) {
  std::set<std::string> reading;
  for (const auto& [file, reads] : sources_below_the_channels()) {
    if (!reads.empty()) reading.insert(file);
  }
  for (const auto& file : kStillReadingRawPayloads) {
    EXPECT_TRUE(reading.contains(file)) << file << " reads no raw payload field now: take it off the list";
  }
}

}  // namespace
