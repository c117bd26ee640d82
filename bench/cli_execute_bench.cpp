// One foreground `true` through `execute_cli_command` (mode setting, environment
// resolution, login-shell snapshot with a trivial SHELL and an empty home, policy check, sandbox, two
// record writes into a store that already holds 10,000 executions, log files, events),
// against `bwrap … true` started bare with the child-process helper: a minimal one, and
// the same bwrap our launch starts (its arguments, variables and socket filter, built once
// from the same launch rules). Ratio = execute time ÷ bare time.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/executor.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/pty.h"
#include "cli_runtime/runtime_resolver.h"
#include "cli_runtime/sandbox.h"
#include "platform/process.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;

class CliExecuteBenchHandle : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// A store of 10,000 earlier executions in a temporary folder; removed at exit.
class CliExecuteBenchWorld {
 public:
  CliExecuteBenchWorld() {
    char pattern[] = "/tmp/vantor-cli-execute-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // A trivial login shell: plain sh with an empty home, so no profile of the user
    // runs programs. VANTOR_BENCH_SHELL names another one (a system profile may).
    const char* shell = std::getenv("VANTOR_BENCH_SHELL");
    ::setenv("SHELL", shell != nullptr ? shell : "/bin/sh", 1);
    ::setenv("HOME", root_.c_str(), 1);
    fs::create_directories(root_ / "ws");
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}, {"cli_runtime_execution_mode", "managed"}};
    store.active_space_id = "default";
    store.cli_executions.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      cli_runtime::types::CliExecutionRecord record;
      // Older than any id made now, so new runs land at the end like in real use.
      record.id = fmt::format("cli-exec-1000000{:06d}", i);
      record.session_id = "cli-runtime";
      record.environment_id = "cli-env-app-global";
      record.command = {"ffmpeg", "-i", "in.mp4", "out.mp4"};
      record.cwd = (root_ / "ws").string();
      record.status = cli_runtime::types::CliExecutionStatus::completed;
      record.exit_code = 0;
      record.stdout_path = (root_ / "logs" / (record.id + ".stdout.log")).string();
      record.stderr_path = (root_ / "logs" / (record.id + ".stderr.log")).string();
      record.started_at = 1'000'000'000'000 + i;
      record.finished_at = record.started_at;
      record.metadata = Json{{"stdoutPath", *record.stdout_path}, {"stderrPath", *record.stderr_path}};
      store.cli_executions.push_back(std::move(record));
    }
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
  }
  ~CliExecuteBenchWorld() {
    std::error_code error;
    fs::remove_all(root_, error);
  }

  AppState& state() { return *state_; }
  const CliExecuteBenchHandle& app() const { return app_; }

 private:
  fs::path root_;
  std::unique_ptr<AppState> state_;
  CliExecuteBenchHandle app_;
};

CliExecuteBenchWorld& cli_execute_bench_world() {
  static CliExecuteBenchWorld world;
  return world;
}

void BM_CliExecuteTrue(benchmark::State& bench) {
  auto& world = cli_execute_bench_world();
  cli_runtime::types::CliExecuteRequest request;
  request.argv = {"true"};
  for (auto _ : bench) {
    auto record = cli_runtime::executor::execute_cli_command(world.app(), world.state(), request);
    if (!record || record->status != cli_runtime::types::CliExecutionStatus::completed) {
      bench.SkipWithError(record ? "the run did not complete" : record.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CliExecuteTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BareBwrapTrue(benchmark::State& bench) {
  platform::process::ProcessOptions options;
  options.argv = {"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp",
                  "--unshare-net", "--die-with-parent", "true"};
  for (auto _ : bench) {
    auto ran = platform::process::run_process(options);
    if (!ran || !ran->status.success()) {
      bench.SkipWithError("bwrap cannot run here");
      break;
    }
  }
}
BENCHMARK(BM_BareBwrapTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SameBwrapTrue(benchmark::State& bench) {
  auto& world = cli_execute_bench_world();
  cli_runtime::types::CliExecuteRequest request;
  request.argv = {"true"};
  auto resolution = cli_runtime::runtime_resolver::resolve_cli_environment(world.state(), {});
  if (!resolution) {
    bench.SkipWithError(resolution.error().message().c_str());
    return;
  }
  const auto& environment = resolution->environment;
  const auto env = cli_runtime::path_env::build_effective_environment(
                       cli_runtime::path_env::load_host_shell_snapshot(), &environment, std::nullopt)
                       .env;
  const fs::path cwd = environment.root_path;
  const auto rules = cli_runtime::sandbox::build_cli_sandbox_spec(request, environment, cwd, env, {});
  auto plan = cli_runtime::sandbox::prepare_cli_launch(rules, request.argv, env, cwd);
  if (!plan) {
    bench.SkipWithError(plan.error().message().c_str());
    return;
  }
  const auto options = cli_runtime::pty::launch_options(*plan, cwd);
  for (auto _ : bench) {
    auto ran = platform::process::run_process(options);
    if (!ran || !ran->status.success()) {
      bench.SkipWithError("bwrap cannot run here");
      break;
    }
  }
}
BENCHMARK(BM_SameBwrapTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Our own work of one run, piece by piece: the two execution-record writes (the run's
// start, then its end) into the store of 10,000 records, environment resolution from a
// given login-shell snapshot, and the launch plan.
void BM_ExecutionRecordWrites(benchmark::State& bench) {
  auto& world = cli_execute_bench_world();
  std::int64_t run = 0;
  for (auto _ : bench) {
    cli_runtime::types::CliExecutionRecord record;
    record.id = fmt::format("cli-exec-2{:012d}", ++run);
    record.session_id = "cli-runtime";
    record.command = {"true"};
    record.status = cli_runtime::types::CliExecutionStatus::running;
    record.metadata = Json{{"stdoutPath", "/tmp/x.stdout.log"}};
    auto started = cli_runtime::process_store::upsert_cli_execution_record(world.state(), record);
    record.status = cli_runtime::types::CliExecutionStatus::completed;
    auto finished = cli_runtime::process_store::upsert_cli_execution_record(world.state(), record);
    if (!started || !finished) {
      bench.SkipWithError("the record was not written");
      break;
    }
  }
}
BENCHMARK(BM_ExecutionRecordWrites)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_EnvironmentResolution(benchmark::State& bench) {
  auto& world = cli_execute_bench_world();
  const auto host_shell = cli_runtime::path_env::load_host_shell_snapshot();
  for (auto _ : bench) {
    auto resolution = cli_runtime::runtime_resolver::resolve_cli_environment(world.state(), {}, &host_shell);
    if (!resolution) {
      bench.SkipWithError(resolution.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(cli_runtime::path_env::build_effective_environment(host_shell, &resolution->environment,
                                                                                std::nullopt));
  }
}
BENCHMARK(BM_EnvironmentResolution)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_LaunchPlan(benchmark::State& bench) {
  auto& world = cli_execute_bench_world();
  cli_runtime::types::CliExecuteRequest request;
  request.argv = {"true"};
  const auto host_shell = cli_runtime::path_env::load_host_shell_snapshot();
  auto resolution = cli_runtime::runtime_resolver::resolve_cli_environment(world.state(), {}, &host_shell);
  if (!resolution) {
    bench.SkipWithError(resolution.error().message().c_str());
    return;
  }
  const auto& environment = resolution->environment;
  const auto env = cli_runtime::path_env::build_effective_environment(host_shell, &environment, std::nullopt).env;
  const fs::path cwd = environment.root_path;
  for (auto _ : bench) {
    const auto rules = cli_runtime::sandbox::build_cli_sandbox_spec(request, environment, cwd, env, {});
    auto plan = cli_runtime::sandbox::prepare_cli_launch(rules, request.argv, env, cwd);
    if (!plan) {
      bench.SkipWithError(plan.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(cli_runtime::pty::launch_options(*plan, cwd));
  }
}
BENCHMARK(BM_LaunchPlan)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

// The login-shell snapshot every request takes: a fresh one each time, never cached.
void BM_HostShellSnapshot(benchmark::State& bench) {
  (void)cli_execute_bench_world();
  for (auto _ : bench) benchmark::DoNotOptimize(cli_runtime::path_env::load_host_shell_snapshot());
}
BENCHMARK(BM_HostShellSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Its peer: the same login shell run bare with the child-process helper, its output
// neither read into variables nor merged.
void BM_BareLoginShellEnv(benchmark::State& bench) {
  (void)cli_execute_bench_world();
  platform::process::ProcessOptions options;
  options.argv = {std::getenv("SHELL"), "-l", "-c", "env"};
  for (auto _ : bench) {
    auto ran = platform::process::run_process(options);
    if (!ran || !ran->status.success()) {
      bench.SkipWithError("the login shell did not run");
      break;
    }
  }
}
BENCHMARK(BM_BareLoginShellEnv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
