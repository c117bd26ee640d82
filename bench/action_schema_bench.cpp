// Tool search builds an action's input schema each time it scores or lists the action
// and reads its property names. One pass builds the input schema of every descriptor of
// the editor, resource and workflow tables and collects the property names; the baseline
// parses the same schemas from text dumped beforehand and collects the same names.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/catalog/action_descriptor.h"
#include "tools/catalog/action_tables.h"

namespace {

using vantor::Json;
using vantor::tools::catalog::ActionDescriptor;

std::vector<ActionDescriptor> all_descriptors() {
  std::vector<ActionDescriptor> all;
  for (std::span<const ActionDescriptor> table :
       {vantor::tools::catalog::editor_action_table(), vantor::tools::catalog::resource_action_table(),
        vantor::tools::catalog::workflow_action_table()}) {
    all.insert(all.end(), table.begin(), table.end());
  }
  return all;
}

void collect_names(const Json& schema, std::vector<std::string>& names) {
  if (auto properties = schema.find("properties"); properties != schema.end()) {
    for (const auto& [name, member] : properties->items()) names.push_back(name);
  }
}

void BM_BuildInputSchemas(benchmark::State& state) {
  const std::vector<ActionDescriptor> descriptors = all_descriptors();
  std::vector<std::string> names;
  for (auto _ : state) {
    names.clear();
    for (const ActionDescriptor& action : descriptors) collect_names(action.input_schema(), names);
    benchmark::DoNotOptimize(names.data());
  }
  state.counters["schemas"] = static_cast<double>(descriptors.size());
  state.counters["names"] = static_cast<double>(names.size());
}

void BM_ParseInputSchemasBaseline(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const ActionDescriptor& action : all_descriptors()) texts.push_back(action.input_schema().dump());
  std::vector<std::string> names;
  for (auto _ : state) {
    names.clear();
    for (const std::string& text : texts) collect_names(Json::parse(text), names);
    benchmark::DoNotOptimize(names.data());
  }
  state.counters["schemas"] = static_cast<double>(texts.size());
  state.counters["names"] = static_cast<double>(names.size());
}

BENCHMARK(BM_BuildInputSchemas);
BENCHMARK(BM_ParseInputSchemasBaseline);

}  // namespace

BENCHMARK_MAIN();
