// Parse and dump of a store-sized document through our helpers, beside the JSON
// library's own parser and dumper on the same text as the baseline.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace {

// The entries mix strings, non-ASCII text, booleans and fractions, so one document exercises
// several value kinds. Entry 7, for example, is pinned and has score 3.5.
std::string sample_document() {
  vantor::Json sessions = vantor::Json::array();
  for (int i = 0; i < 2000; ++i) {
    sessions.push_back({{"id", "session-" + std::to_string(1700000000000 + i)},
                        {"title", "会话 " + std::to_string(i)},
                        {"createdAt", std::to_string(1700000000000 + i)},
                        {"metadata", {{"pinned", i % 7 == 0}, {"score", i * 0.5}}}});
  }
  return vantor::dump_pretty(vantor::Json{{"chatSessions", sessions}, {"settings", {{"k", "v"}}}});
}

// Built once and handed out by reference, so both parsers read exactly the same bytes.
const std::string& document() {
  static const std::string text = sample_document();
  return text;
}

void BM_ParseJson(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantor::parse_json(document()));
}
void BM_ParseJsonBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
}
// Parsing happens before the loop, so only the dump is timed. The dereference relies on the parse
// having succeeded, as it should for text our own dumper wrote.
void BM_DumpPretty(benchmark::State& state) {
  auto value = *vantor::parse_json(document());
  for (auto _ : state) benchmark::DoNotOptimize(vantor::dump_pretty(value));
}
void BM_DumpPrettyBaseline(benchmark::State& state) {
  auto value = nlohmann::json::parse(document());
  // The argument 2 asks for indented output with two spaces per level.
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
}

BENCHMARK(BM_ParseJson);
BENCHMARK(BM_ParseJsonBaseline);
BENCHMARK(BM_DumpPretty);
BENCHMARK(BM_DumpPrettyBaseline);

}  // namespace

BENCHMARK_MAIN();
