// Requests are read once, at the top of their channel handler, into a typed request
// record: the operations below the channels take records, not payloads. This test reads
// every source outside the channel handlers (src/commands/), start-up (src/app/) and the
// shells (src/shell/) and fails on a raw read of a field of a JSON value named `payload`
// (`payload.value(`, `payload["k"]` other than a write, `payload.contains(`, `payload.at(`,
// `payload.find(`, `payload_string(payload, ...`, ...), outside the files listed below,
// which still do so. The list only shrinks: a listed file that no longer reads a raw field
// fails too, so converting an operation takes it off the list.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = VANTOR_SOURCE_DIR;

// The sources below the channels that still read raw payload fields, relative to src/.
const std::set<std::string> kStillReadingRawPayloads = {
    "base/payload.cpp",
    "tools/app_cli/payload_helpers.cpp",
};

bool exempt_folder(const std::string& path) {
  return path.starts_with("commands/") || path.starts_with("app/") || path.starts_with("shell/");
}

const std::regex& raw_payload_read() {
  static const std::regex pattern(
      R"(\bpayload\s*\.\s*(value|contains|at|find|count|get|items)\s*[<(])"
      R"(|\bpayload\s*\[\s*"[^"]*"\s*\](?!\s*=[^=]))"
      R"(|\b(payload_string|payload_field|first_payload_string|payload_count|payload_object|parse_usize_arg)"
      R"(|payload_list_page|payload_value_as_string|normalize_string)\s*\(\s*payload\b)");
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

// Every source below the channels, relative to src/, with its raw reads.
std::vector<std::pair<std::string, std::vector<std::string>>> sources_below_the_channels() {
  std::vector<std::pair<std::string, std::vector<std::string>>> sources;
  const fs::path src = kSourceRoot / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string relative = fs::relative(entry.path(), src).generic_string();
    if (exempt_folder(relative)) continue;
    sources.emplace_back(relative, raw_reads_in(entry.path(), relative));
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
           {R"(payload["k"] = 1;)", false},
           {R"(Json payload{{"k", 1}};)", false},
           {R"(auto title = payload_string(request, "title");)", false},
           {R"(emit(app, "x", payload);)", false},
       }) {
    EXPECT_EQ(std::regex_search(c.line, raw_payload_read()), c.read) << c.line;
  }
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
