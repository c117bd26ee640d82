// One model tool call's preparation (server copy, cached MCP inventory, the session's
// plan built under the store lock, routing and normalisation) and the tool search
// answer, beside the JSON library parsing the call's arguments and dumping the plan
// snapshot: the baseline the tool layer's own cost is measured against.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <unistd.h>

#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "tools/executor/interactive_tool_executor.h"
#include "tools/tool_plan_snapshot.h"
#include "tools/tool_search/tool_search_payload.h"

namespace {

using vantor::Json;

// With the store at 2000 sessions, bench_store makes the ids session-0 to session-1999. kSessionId
// has to name one of them, so lowering this count to 1000 or less leaves the benchmarks asking for
// a session that does not exist.
constexpr int kSessions = 2000;
constexpr int kMcpServers = 10;
constexpr int kToolsPerServer = 10;
constexpr const char* kSessionId = "session-1000";
// Kept as text because the baseline parses it in every pass, while the prepare benchmarks parse it
// once ahead of their loops. All three therefore work from the same arguments.
constexpr const char* kArgumentsText = R"({"path":"notes/a.md"})";

// Dropping events keeps their delivery out of the timings. A caller has already built the Json by
// the time emit runs, so that part of an event's cost is still measured.
class SilentAppHandle : public vantor::state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
};

// Every field follows from the index alone, so separate calls return equal records. BenchWorld
// depends on this: one call fills the store, another accompanies the cached inventory.
std::vector<vantor::runtime_records::McpServerRecord> bench_servers() {
  std::vector<vantor::runtime_records::McpServerRecord> servers;
  for (int s = 0; s < kMcpServers; ++s) {
    vantor::runtime_records::McpServerRecord server;
    server.id = "srv" + std::to_string(s);
    server.name = "Server " + std::to_string(s);
    server.enabled = true;
    server.transport = "stdio";
    server.command = "node";
    server.args = std::vector<std::string>{"server.js", "--port", std::to_string(9000 + s)};
    servers.push_back(std::move(server));
  }
  return servers;
}

// Ten servers with ten tools each give 100 entries, the MCP share of the plan that the benchmarks
// build or search.
vantor::mcp::McpToolInventorySnapshot bench_inventory() {
  vantor::mcp::McpToolInventorySnapshot snapshot;
  for (int s = 0; s < kMcpServers; ++s) {
    for (int t = 0; t < kToolsPerServer; ++t) {
      vantor::mcp::McpToolInfo tool;
      tool.server_id = "srv" + std::to_string(s);
      tool.server_name = "Server " + std::to_string(s);
      tool.raw_tool_name = "tool_" + std::to_string(t);
      // Built from the two fields set above, so they must come first: srv3 and tool_7 give
      // mcp__srv3__tool_7.
      tool.name = "mcp__" + tool.server_id + "__" + tool.raw_tool_name;
      tool.description = "Searches the records of server " + std::to_string(s) + " by a query and a limit";
      tool.input_schema = Json{
          {"type", "object"},
          {"properties",
           {{"query", {{"type", "string"}, {"description", "What to look for"}}},
            {"limit", {{"type", "integer"}, {"minimum", 1}, {"maximum", 50}}}}},
          {"required", Json::array({"query"})}};
      snapshot.tools.push_back(std::move(tool));
    }
  }
  // With one-digit indexes the loops already produce name order. Past ten servers they would not:
  // mcp__srv10__tool_0 sorts before mcp__srv1__tool_0, because '0' comes before '_'.
  std::ranges::sort(snapshot.tools, {}, &vantor::mcp::McpToolInfo::name);
  // Taken last, from the complete list in its final order, so that it describes exactly the tools
  // the snapshot carries.
  snapshot.fingerprint = vantor::mcp::mcp_tools_fingerprint(snapshot.tools);
  return snapshot;
}

// Each call builds a whole new store, so the benchmark without MCP servers can clear its copy and
// leave the shared world's store as it is.
vantor::store::AppStore bench_store() {
  vantor::store::AppStore store;
  store.chat_sessions.reserve(kSessions);
  for (int s = 0; s < kSessions; ++s) {
    vantor::store::ChatSessionRecord session;
    session.id = "session-" + std::to_string(s);
    session.title = "会话 " + std::to_string(s);
    // Session 1000 gets "1700000001000". All these texts have 13 digits, so comparing them as text
    // gives the same order as comparing the numbers.
    session.created_at = std::to_string(1700000000000LL + s);
    session.updated_at = session.created_at;
    session.metadata = Json{{"provider", "openai"},
                            {"model", "gpt-4o"},
                            {"directActionFamilies", Json::array({"memory", "knowledge"})}};
    store.chat_sessions.push_back(std::move(session));
  }
  store.mcp_servers = bench_servers();
  return store;
}

// Member order matters here, since members are initialised in the order they are declared: state's
// path needs folder, and executor is constructed from app and state.
struct BenchWorld {
  // The process id keeps two runs at the same time from sharing a state file.
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vantor-tool-call-bench-" + std::to_string(::getpid()));
  vantor::AppState state{folder / "vantor-state.json", bench_store()};
  SilentAppHandle app;
  vantor::tools::executor::InteractiveToolExecutor executor{app, state, "team", kSessionId, "call-1"};

  // The body runs after all members exist, so the inventory is cached before a benchmark can ask
  // for a plan. It is passed with server records equal to those in the store.
  BenchWorld() { vantor::mcp::manager(state).cache_tool_inventory(bench_servers(), bench_inventory()); }
};

// Built on the first call and then shared. The benchmarks call it ahead of their timed loops, so
// filling 2000 sessions is never measured, nor repeated when the library runs a function again to
// settle its iteration count.
BenchWorld& world() {
  static BenchWorld value;
  return value;
}

void BM_prepare_tool_call(benchmark::State& bench) {
  auto& w = world();
  const Json arguments = Json::parse(kArgumentsText);
  for (auto _ : bench) {
    auto prepared = w.executor.prepare_tool_call("Read", arguments);
    // A failed preparation may return early and look fast, so it is reported as an error and not
    // left to pass as a good time.
    if (!prepared) bench.SkipWithError(prepared.error().message().c_str());
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_prepare_tool_call)->Unit(benchmark::kMicrosecond);

// The same call in the same store without MCP servers: what the plan's copies of the
// MCP tools cost shows as the difference.
void BM_prepare_tool_call_without_mcp(benchmark::State& bench) {
  // The lambda runs once, when the static is first initialised, and clears the servers before the
  // state takes the store. The sessions stay the same 2000, which leaves the MCP part as the
  // difference between the two benchmarks.
  static vantor::AppState state{world().folder / "without-mcp.json", [] {
                                  auto store = bench_store();
                                  store.mcp_servers.clear();
                                  return store;
                                }()};
  const vantor::tools::executor::InteractiveToolExecutor executor{world().app, state, "team",
                                                                  kSessionId, "call-1"};
  const Json arguments = Json::parse(kArgumentsText);
  for (auto _ : bench) {
    auto prepared = executor.prepare_tool_call("Read", arguments);
    if (!prepared) bench.SkipWithError(prepared.error().message().c_str());
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_prepare_tool_call_without_mcp)->Unit(benchmark::kMicrosecond);

// The plan is made once before the loop, so only the search and its payload are timed.
// BM_dispatch_tool_search includes making the plan.
void BM_tool_search_payload(benchmark::State& bench) {
  auto& w = world();
  auto plan = w.executor.plan_with_mcp_inventory();
  if (!plan) {
    bench.SkipWithError(plan.error().message().c_str());
    return;
  }
  // The query shares its wording with all 100 tool descriptions ("Searches the records of server
  // ..."), while the limit asks for 12.
  const Json arguments = {{"query", "search records"}, {"limit", 12}};
  for (auto _ : bench) {
    Json payload = vantor::tools::tool_search::tool_search_payload(*plan, arguments);
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_tool_search_payload)->Unit(benchmark::kMicrosecond);

// The whole "tool_search" dispatch: the plan rebuilt from the store, then the search.
void BM_dispatch_tool_search(benchmark::State& bench) {
  auto& w = world();
  // Carries the same query and limit as BM_tool_search_payload, so the two times can be compared.
  // It is const and built once, so every pass dispatches an identical call.
  const vantor::tools::router::PreparedToolCall call{
      "tool_search", Json{{"query", "search records"}, {"limit", 12}}, {}, {}, ""};
  for (auto _ : bench) {
    auto outcome = w.executor.dispatch_tool_search(call);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_dispatch_tool_search)->Unit(benchmark::kMicrosecond);

void BM_baseline_parse_arguments_and_dump_plan_snapshot(benchmark::State& bench) {
  auto& w = world();
  auto plan = w.executor.plan_with_mcp_inventory();
  if (!plan) {
    bench.SkipWithError(plan.error().message().c_str());
    return;
  }
  // Building the snapshot is the tool layer's work and stays outside the loop; the baseline times
  // only the JSON library's parse and dump.
  const Json snapshot = vantor::tools::tool_plan_snapshot(*plan, kSessionId);
  for (auto _ : bench) {
    Json arguments = Json::parse(kArgumentsText);
    std::string text = snapshot.dump();
    benchmark::DoNotOptimize(arguments);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_baseline_parse_arguments_and_dump_plan_snapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
