// Polling a long command's execution: a snapshot of an execution whose standard output
// log is 50 MB, cut to the channel's default 4,000 characters, against the least any
// reader of that tail must do: one pread of the file's last 16 KB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli_runtime/process_store.h"
#include "persistence/store_load.h"
#include "state/app_state.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLogBytes = 50u * 1024 * 1024;
constexpr std::size_t kMaxChars = 4000;
constexpr std::size_t kBaselineBytes = 16 * 1024;

struct SnapshotWorld {
  fs::path folder;
  fs::path log;
  std::unique_ptr<vantor::AppState> state;

  SnapshotWorld() {
    char pattern[] = "/tmp/vantor-cli-snapshot-XXXXXX";
    folder = ::mkdtemp(pattern);
    log = folder / "cli-exec-1.stdout.log";
    // Mixed ASCII and three-byte characters, as a build log with Chinese messages.
    const std::string line = "[build] 编译 module_" + std::string(40, 'x') + " 完成\n";
    std::ofstream out(log, std::ios::binary);
    for (std::size_t written = 0; written < kLogBytes; written += line.size()) out << line;
    out.close();
    state = std::make_unique<vantor::AppState>(folder / "vantor-state.json", vantor::persistence::default_store());
    vantor::cli_runtime::types::CliExecutionRecord record;
    record.id = "cli-exec-1";
    record.stdout_path = log.string();
    (void)vantor::cli_runtime::process_store::upsert_cli_execution_record(*state, record);
  }
  ~SnapshotWorld() {
    std::error_code error;
    fs::remove_all(folder, error);
  }
};

SnapshotWorld& world() {
  static SnapshotWorld shared;
  return shared;
}

void BM_SnapshotOfA50MegabyteLog(benchmark::State& state) {
  auto& shared = world();
  for (auto _ : state) {
    auto snapshot = vantor::cli_runtime::process_store::load_cli_execution_snapshot(*shared.state, "cli-exec-1", kMaxChars);
    if (!snapshot || !*snapshot) state.SkipWithError("snapshot failed");
    benchmark::DoNotOptimize(snapshot);
  }
}

void BM_BaselinePreadOfTheLast16Kilobytes(benchmark::State& state) {
  auto& shared = world();
  std::string buffer(kBaselineBytes, '\0');
  for (auto _ : state) {
    const int fd = ::open(shared.log.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), size - static_cast<off_t>(kBaselineBytes));
    ::close(fd);
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(buffer.data());
  }
}

}  // namespace

BENCHMARK(BM_SnapshotOfA50MegabyteLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselinePreadOfTheLast16Kilobytes)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
