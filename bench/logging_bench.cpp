// The caller's cost of one log record (redaction, display line, hand-off to the sink
// thread) beside the JSON library's compact dump of the same record as the baseline;
// the cost of a trace line of a streamed delta and of a 4 KB text, from the call to the
// line on disk, beside a bare write(2) of the same line to an open file; and the cost of
// setting the logging runtime up in a fresh folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "logging/logging.h"
#include "logging/redaction.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

fs::path fresh_folder() {
  std::string pattern = (fs::temp_directory_path() / "vantor-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return fs::path(pattern);
}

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
  static std::shared_ptr<logging::LoggingRuntime> runtime =
      *logging::start_logging_runtime(fresh_folder() / "Vantor", Json::object());
  return runtime;
}

// The process's runtime, as `vantor` has it, for the front door's own calls.
std::shared_ptr<logging::LoggingRuntime> global_runtime() {
  static std::shared_ptr<logging::LoggingRuntime> runtime =
      *logging::initialize_logging(fresh_folder() / "Vantor", Json::object());
  return logging::global_logging_runtime();
}

// The trace line of one streamed delta, as the event core stamps it.
std::string delta_trace_line() {
  return "1700000000000 | [runtime][emit] event=runtime:text-delta session=session-1700000000000 "
         "task= stream=response content_chars=100";
}

// A 4 KB text with nothing secret in it: prose, paths and numbers.
std::string long_trace_line() {
  std::string text = "1700000000000 | [http][curl-json] response body ";
  while (text.size() < 4096) {
    text += "the model answered with a long paragraph about /tmp/work/notes.md, 42 words; ";
  }
  text.resize(4096);
  return text;
}

void emit_trace(const std::string& line) {
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Info,
                            "app.lifecycle", "legacy.trace", line, nullptr, line);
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

// The caller's side of one trace line: argument 0 a delta's line, 1 a 4 KB text.
void BM_TraceLineCall(benchmark::State& state) {
  auto runtime = global_runtime();
  const std::string line = state.range(0) ? long_trace_line() : delta_trace_line();
  for (auto _ : state) emit_trace(line);
  runtime->sink->flush(std::chrono::seconds(60));
}

// From the call to the line on disk, per record: batches of 256 records, each batch
// waited for until the sink wrote it.
void BM_TraceLineWritten(benchmark::State& state) {
  auto runtime = global_runtime();
  const std::string line = state.range(0) ? long_trace_line() : delta_trace_line();
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) emit_trace(line);
    runtime->sink->flush(std::chrono::seconds(60));
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

// The peer of the two above: the record's file line appended with write(2) to a file
// that stays open, per record.
void BM_TraceLineBareWrite(benchmark::State& state) {
  logging::event::LogEventRecord record;
  record.ts = "1700000000000";
  record.category = "app.lifecycle";
  record.event = "legacy.trace";
  record.message = state.range(0) ? long_trace_line() : delta_trace_line();
  record.build = logging::event::build_metadata();
  const std::string text = logging::event::to_line(record) + "\n";
  const fs::path path = fresh_folder() / "peer.ndjson";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  for (auto _ : state) {
    if (::write(fd, text.data(), text.size()) < 0) std::abort();
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

// Setting a logging runtime up in a fresh folder, as start-up does (without the
// process-wide crash hook, which is installed once).
void BM_StartLoggingRuntime(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::path root = fresh_folder() / "Vantor";
    state.ResumeTiming();
    auto runtime = logging::start_logging_runtime(root, Json::object());
    benchmark::DoNotOptimize(runtime);
    state.PauseTiming();
    runtime = fail("done");
    std::error_code ignored;
    fs::remove_all(root.parent_path(), ignored);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_EmitRecord);
BENCHMARK(BM_EmitRecordBaseline);
BENCHMARK(BM_RedactText);
BENCHMARK(BM_TraceLineCall)->Arg(0)->Arg(1);
BENCHMARK(BM_TraceLineWritten)->Arg(0)->Arg(1);
BENCHMARK(BM_TraceLineBareWrite)->Arg(0)->Arg(1);
BENCHMARK(BM_StartLoggingRuntime)->Iterations(200);
BENCHMARK_MAIN();
