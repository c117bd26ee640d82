// The team wake tick over one session of 50 working members, all due, each already
// holding an unread report request for its current task, in a mailbox of 50,000
// messages; against one bare pass over the same mailbox that indexes the unread report
// requests by (member, task) and looks every member up. Nothing is posted in either, so
// the store stays the same between iterations.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/clock.h"
#include "runtime/subagents/wake_runtime.h"
#include "runtime/types/collab.h"
#include "store/app_store.h"

namespace {

using namespace vantor;

constexpr int kMembers = 50;
constexpr int kMessages = 50000;
const std::string kSession = "collab-session-bench";

AppStore& bench_store() {
  static AppStore store = [] {
    AppStore s;
    runtime::types::CollabSessionRecord session;
    session.id = kSession;
    session.status = "active";
    s.collab_sessions.push_back(session);
    for (int i = 0; i < kMembers; ++i) {
      runtime::types::CollabMemberRecord member;
      member.id = "collab-member-" + std::to_string(i);
      member.session_id = kSession;
      member.status = "working";
      member.current_task_id = "collab-task-" + std::to_string(i);
      member.progress_interval_ms = 900000;
      member.report_interval_seconds = 900;
      member.last_report_at = 0;  // long due
      s.collab_members.push_back(member);
    }
    for (int i = 0; i < kMessages; ++i) {
      runtime::types::CollabMailboxMessageRecord message;
      message.id = "collab-msg-" + std::to_string(i);
      message.session_id = kSession;
      message.to_member_id = "collab-member-" + std::to_string(i % kMembers);
      // The last message of each member is its open request; the rest are read chatter.
      const bool open_request = i >= kMessages - kMembers;
      message.message_type = message.kind = open_request ? "report_request" : "message";
      message.task_id = "collab-task-" + std::to_string(i % kMembers);
      if (!open_request) message.read_at = 1;
      message.created_at = i;
      s.collab_mailbox_messages.push_back(std::move(message));
    }
    return s;
  }();
  return store;
}

void BM_WakeTick(benchmark::State& state) {
  AppStore& store = bench_store();
  for (auto _ : state) {
    auto outcome = subagents::wake_runtime::tick_team_wake_runtime(store, kSession);
    if (!outcome || outcome->requested_report_count != 0) std::abort();
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_WakeTick)->Unit(benchmark::kMicrosecond);

void BM_BareOpenRequestIndex(benchmark::State& state) {
  AppStore& store = bench_store();
  for (auto _ : state) {
    std::set<std::pair<std::string, std::optional<std::string>>> open;
    for (const auto& m : store.collab_mailbox_messages) {
      if (m.session_id == kSession && m.to_member_id && !m.read_at && m.message_type == "report_request") {
        open.emplace(*m.to_member_id, m.task_id);
      }
    }
    std::size_t found = 0;
    for (const auto& member : store.collab_members) found += open.count({member.id, member.current_task_id});
    if (found != kMembers) std::abort();
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BareOpenRequestIndex)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
