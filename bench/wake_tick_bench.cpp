// The team wake tick over one session of 50 working members, all due, each already
// holding an unread report request for its current task, in a mailbox of 5,000 or
// 50,000 messages: through its channel ("team-runtime:tick-reports": store lock, the
// durable-change frame, the outcome and its event) against the bare step on the same
// store, run in turn in every iteration. Likewise the two team tool channels against
// their bare steps: a mailbox read of a member with nothing unread ("team.message.read",
// an action that may change the store but here changes nothing) and the MCP member list.
// Nothing is posted in any of them, so the store stays the same between iterations.
//
// Each side is timed twice: the wall time until it answers ("channel_median_ms",
// "step_median_ms", their per-iteration ratio as ratio_min / ratio_median / ratio_max),
// and the processor time of the whole program from the call until the store save it
// started, if any, has ended ("whole_channel_cpu_median_ms", "whole_step_cpu_median_ms",
// whole_ratio_min / whole_ratio_median / whole_ratio_max): a call that schedules a save
// answers early but costs the save on another thread. Also a tool call that does change
// the store (a message posted), for scale, and the bare step against one plain pass over
// the same mailbox that indexes the unread report requests by (member, task) and looks
// every member up.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "mcp/team_server/calls.h"
#include "persistence/store_access.h"
#include "runtime/subagents/team_tools.h"
#include "runtime/subagents/wake_runtime.h"
#include "runtime_records/collab.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace {

namespace fs = std::filesystem;
using namespace vantor;

constexpr int kMembers = 50;
// Pairs per channel: a call that starts a save waits out its quiet period, so a time
// budget would leave a handful of them.
constexpr int kPairs = 60;
const std::string kSession = "collab-session-bench";
const std::string kReader = "collab-member-reader";

class QuietHandle final : public state::AppHandle {
 public:
  void emit(std::string_view, const Json&) const override {}
  void emit_json_text(std::string_view, std::string_view) const override {}
};

store::AppStore generated_store(int messages) {
  store::AppStore s;
  runtime_records::CollabSessionRecord session;
  session.id = kSession;
  session.status = "active";
  s.collab_sessions.push_back(session);
  for (int i = 0; i < kMembers; ++i) {
    runtime_records::CollabMemberRecord member;
    member.id = "collab-member-" + std::to_string(i);
    member.session_id = kSession;
    member.status = "working";
    member.current_task_id = "collab-task-" + std::to_string(i);
    member.progress_interval_ms = 900000;
    member.report_interval_seconds = 900;
    member.last_report_at = 0;  // long due
    s.collab_members.push_back(member);
  }
  // An idle member (not watched by the tick) whose mailbox holds only read messages.
  runtime_records::CollabMemberRecord reader;
  reader.id = kReader;
  reader.session_id = kSession;
  reader.status = "idle";
  s.collab_members.push_back(reader);
  for (int i = 0; i < messages; ++i) {
    runtime_records::CollabMailboxMessageRecord message;
    message.id = "collab-msg-" + std::to_string(i);
    message.session_id = kSession;
    // The last message of each member is its open request; the rest are read chatter,
    // every tenth to the reader.
    const bool open_request = i >= messages - kMembers;
    message.to_member_id = !open_request && i % 10 == 0 ? kReader : "collab-member-" + std::to_string(i % kMembers);
    message.message_type = message.kind = open_request ? "report_request" : "message";
    message.task_id = "collab-task-" + std::to_string(i % kMembers);
    message.body = "progress note " + std::to_string(i);
    if (!open_request) message.read_at = 1;
    message.created_at = i;
    s.collab_mailbox_messages.push_back(std::move(message));
  }
  return s;
}

// A program state over the generated store, saved under a temporary folder of its own.
class World {
 public:
  explicit World(int messages) {
    char pattern[] = "/tmp/vantor-wake-tick-bench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", generated_store(messages));
  }
  ~World() {
    state_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  AppState& state() { return *state_; }

 private:
  fs::path root_;
  std::unique_ptr<AppState> state_;
};

World& world(int messages) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& found = worlds[messages];
  if (!found) found = std::make_unique<World>(messages);
  return *found;
}

double process_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Waits out the background save a call started, if it started one; the save waits for
// the store to stay quiet first, which costs no processor time.
void until_saved(const AppState& app_state) {
  while (app_state.store_save_pending->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One side's cost: the wall time until it answered, and the program's processor time
// until the save it started has ended.
struct Cost {
  double answer_ms = 0;
  double whole_cpu_ms = 0;
};

template <class Body>
Cost cost_of(const AppState& app_state, Body&& body) {
  const double cpu_before = process_cpu_ms();
  const auto started = std::chrono::steady_clock::now();
  body();
  Cost cost;
  cost.answer_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  until_saved(app_state);
  cost.whole_cpu_ms = process_cpu_ms() - cpu_before;
  return cost;
}

// Per-iteration costs of the two sides and their ratios, reported as counters.
class PairTimes {
 public:
  void add(const Cost& channel, const Cost& step) {
    answer_.add(channel.answer_ms, step.answer_ms);
    whole_.add(channel.whole_cpu_ms, step.whole_cpu_ms);
  }
  void report(benchmark::State& state) {
    answer_.report(state, "channel_median_ms", "step_median_ms", "ratio_");
    whole_.report(state, "whole_channel_cpu_median_ms", "whole_step_cpu_median_ms", "whole_ratio_");
  }

 private:
  struct Series {
    std::vector<double> channel, step, ratio;
    void add(double on_channel, double on_step) {
      channel.push_back(on_channel);
      step.push_back(on_step);
      ratio.push_back(on_channel / on_step);
    }
    void report(benchmark::State& state, const std::string& channel_name, const std::string& step_name,
                const std::string& ratio_prefix) const {
      if (ratio.empty()) return;
      state.counters[channel_name] = median(channel);
      state.counters[step_name] = median(step);
      state.counters[ratio_prefix + "min"] = *std::min_element(ratio.begin(), ratio.end());
      state.counters[ratio_prefix + "median"] = median(ratio);
      state.counters[ratio_prefix + "max"] = *std::max_element(ratio.begin(), ratio.end());
    }
  };
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  }
  Series answer_, whole_;
};

// The step of a channel, run under the store lock on the store it finds there (no
// frame, no save scheduled, no event); it must change nothing. The first call through
// the channel goes before the timing: the first save of a program writes everything.
template <class Channel, class Step>
void channel_over_step(benchmark::State& state, Channel channel, Step step) {
  AppState& app_state = world(static_cast<int>(state.range(0))).state();
  QuietHandle handle;
  PairTimes times;
  auto through_channel = [&] {
    auto answer = channel(handle, app_state);
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
  };
  through_channel();
  until_saved(app_state);
  for (auto _ : state) {
    const Cost channel_cost = cost_of(app_state, through_channel);
    const Cost step_cost = cost_of(app_state, [&] {
      auto ran = app_state.store->with(
          [&](store::AppStore& store) {
            auto answer = step(store);
            if (!answer) std::abort();
            benchmark::DoNotOptimize(answer);
          },
          persistence::kStoreLockPoisoned);
      benchmark::DoNotOptimize(ran);
    });
    times.add(channel_cost, step_cost);
  }
  times.report(state);
}

void BM_WakeTickChannelOverStep(benchmark::State& state) {
  const Json payload{{"sessionId", kSession}};
  channel_over_step(
      state,
      [&](const QuietHandle& handle, AppState& app) {
        auto answer = commands::runtime_collab::tick_reports_value(handle, app, payload);
        if (answer && (*answer)["requestedReportCount"] != 0) std::abort();
        return answer;
      },
      [](store::AppStore& store) {
        auto outcome = runtime::subagents::wake_runtime::tick_team_wake_runtime(store, kSession);
        if (outcome && outcome->requested_report_count != 0) std::abort();
        return outcome;
      });
}
BENCHMARK(BM_WakeTickChannelOverStep)->Arg(5000)->Arg(50000)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

void BM_ToolMailboxReadChannelOverStep(benchmark::State& state) {
  const Json arguments{{"sessionId", kSession}, {"memberId", kReader}};
  const Json payload{{"action", "team.message.read"}, {"payload", arguments}};
  channel_over_step(
      state,
      [&](const QuietHandle& handle, AppState& app) {
        auto answer = commands::runtime_collab::execute_tool_value(handle, app, payload);
        if (answer && !answer->empty()) std::abort();
        return answer;
      },
      [&](store::AppStore& store) { return runtime::subagents::team_tools::execute_team_tool(store, "team.message.read", arguments); });
}
BENCHMARK(BM_ToolMailboxReadChannelOverStep)->Arg(5000)->Arg(50000)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

void BM_McpMemberListChannelOverStep(benchmark::State& state) {
  const Json arguments{{"sessionId", kSession}};
  const Json payload{{"toolName", "team_list_members"}, {"arguments", arguments}};
  channel_over_step(
      state,
      [&](const QuietHandle& handle, AppState& app) {
        return commands::runtime_collab::execute_mcp_tool_value(handle, app, payload);
      },
      [&](store::AppStore& store) { return mcp::team_server::execute_team_mcp_tool(store, "team_list_members", arguments); });
}
BENCHMARK(BM_McpMemberListChannelOverStep)->Arg(5000)->Arg(50000)->Iterations(kPairs)->Unit(benchmark::kMillisecond);

// A tool call that changes the store: one message posted per iteration (so the mailbox
// grows by the iterations run), through the channel, for scale against the calls above.
void BM_ToolMessageSendChannel(benchmark::State& state) {
  AppState& app_state = world(static_cast<int>(state.range(0))).state();
  QuietHandle handle;
  const Json payload{{"action", "team.message.send"},
                     {"payload", {{"sessionId", kSession}, {"toMemberId", kReader}, {"body", "a note"}}}};
  for (auto _ : state) {
    auto answer = commands::runtime_collab::execute_tool_value(handle, app_state, payload);
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
  }
  // The posted messages are read, so the wake tick's store stays as it was.
  (void)persistence::with_store_mut(app_state, [](store::AppStore& store) {
    for (auto& message : store.collab_mailbox_messages) {
      if (message.to_member_id == kReader) message.read_at = 1;
    }
  });
}
BENCHMARK(BM_ToolMessageSendChannel)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same post right after a tick that changed nothing, as a team's calls come: that
// tick holds the store for reading only, so the journal's picture of the team's lists
// stands for the post.
void BM_ToolMessageSendAfterQuietTick(benchmark::State& state) {
  AppState& app_state = world(static_cast<int>(state.range(0))).state();
  QuietHandle handle;
  const Json tick{{"sessionId", kSession}};
  const Json payload{{"action", "team.message.send"},
                     {"payload", {{"sessionId", kSession}, {"toMemberId", kReader}, {"body", "a note"}}}};
  for (auto _ : state) {
    auto ticked = commands::runtime_collab::tick_reports_value(handle, app_state, tick);
    auto answer = commands::runtime_collab::execute_tool_value(handle, app_state, payload);
    if (!ticked || !answer) std::abort();
    benchmark::DoNotOptimize(answer);
  }
  (void)persistence::with_store_mut(app_state, [](store::AppStore& store) {
    for (auto& message : store.collab_mailbox_messages) {
      if (message.to_member_id == kReader) message.read_at = 1;
    }
  });
}
BENCHMARK(BM_ToolMessageSendAfterQuietTick)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_WakeTick(benchmark::State& state) {
  AppState& app_state = world(static_cast<int>(state.range(0))).state();
  for (auto _ : state) {
    auto outcome = app_state.store->with(
        [](store::AppStore& store) { return runtime::subagents::wake_runtime::tick_team_wake_runtime(store, kSession); },
        persistence::kStoreLockPoisoned);
    if (!outcome || outcome->requested_report_count != 0) std::abort();
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_WakeTick)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_BareOpenRequestIndex(benchmark::State& state) {
  AppState& app_state = world(static_cast<int>(state.range(0))).state();
  for (auto _ : state) {
    auto found = persistence::with_store(app_state, [](const store::AppStore& store) {
      std::set<std::pair<std::string, std::optional<std::string>>> open;
      for (const auto& m : store.collab_mailbox_messages) {
        if (!m.read_at && m.to_member_id && m.message_type == "report_request" && m.session_id == kSession) {
          open.emplace(*m.to_member_id, m.task_id);
        }
      }
      std::size_t count = 0;
      for (const auto& member : store.collab_members) count += open.count({member.id, member.current_task_id});
      return count;
    });
    if (!found || *found != kMembers) std::abort();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BareOpenRequestIndex)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
