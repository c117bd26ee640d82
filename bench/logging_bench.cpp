// The caller's cost of one log record (redaction, display line, hand-off to the sink
// thread) beside the JSON library's compact dump of the same record as the baseline.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "logging/redaction.h"

namespace {

using namespace vantor;

logging::event::LogEventRecord sample_record() {
  logging::event::LogEventRecord record;
  record.ts = "1700000000000";
  record.category = "runtime.task";
  record.event = "task.node_changed";
  record.message = "node plan-2 finished for session session-1700000000000 in 812 ms";
  record.fields = Json{{"sessionId", "session-1700000000000"},
                       {"nodeId", "plan-2"},
                       {"status", "completed"},
                       {"detail", std::string(400, 'd')},
                       {"headers", {{"authorization", "Bearer abc"}, {"accept", "*/*"}}}};
  return record;
}

std::shared_ptr<logging::LoggingRuntime> bench_runtime() {
  static std::shared_ptr<logging::LoggingRuntime> runtime = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return *logging::start_logging_runtime(std::filesystem::path(pattern) / "Vantor", Json::object());
  }();
  return runtime;
}

void BM_EmitRecord(benchmark::State& state) {
  auto runtime = bench_runtime();
  auto record = sample_record();
  for (auto _ : state) runtime->emit(record, std::nullopt);
  runtime->sink->flush(std::chrono::seconds(30));
}

void BM_EmitRecordBaseline(benchmark::State& state) {
  auto record = sample_record();
  for (auto _ : state) benchmark::DoNotOptimize(logging::event::to_json(record).dump());
}

void BM_RedactText(benchmark::State& state) {
  std::string text = "GET https://api.example.com/v1/models api_key=sk-123 Authorization: Bearer t0k " +
                     std::string(300, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(logging::redaction::redact_text_local(text, 16384));
}

}  // namespace

BENCHMARK(BM_EmitRecord);
BENCHMARK(BM_EmitRecordBaseline);
BENCHMARK(BM_RedactText);
BENCHMARK_MAIN();
