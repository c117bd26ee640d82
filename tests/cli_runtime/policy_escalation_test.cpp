/*
 * Checks the gate that decides whether a command may run. Authorization works out the permissions
 * a command needs and then lets it pass, finds an earlier approval that covers it, or stores a
 * pending request with a linked review docket. Answering that request updates it and the waiting
 * execution, and a later authorization of the same command can then use the approval. This state
 * is shared through the store in AppState, so the tests compare returned records with stored ones
 * and let threads compete for one approval or one answer. The last test takes the same path
 * through the executor with a real HTTP peer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runtime/executor.h"
#include "cli_runtime/policy.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::policy {
namespace {

using types::CliEscalationRequestRecord;
using types::CliEscalationStatus;
using types::CliExecuteRequest;
using types::CliExecutionRecord;
using types::CliExecutionStatus;

struct EscalationWorld {
  // Declared first so that it is destroyed last: the state's file path lies inside this folder.
  testing::TempHome home;
  std::shared_ptr<AppState> state;
  types::CliEnvironmentRecord environment;

  EscalationWorld() {
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
    environment.id = "cli-env-test";
    environment.root_path = "/env";
    environment.workspace_root = "/ws";
  }

  // Authorization may store a request and a docket but creates no execution record, which is why
  // held() adds one itself.
  Result<CliPolicyCheckResult> authorize(std::string execution_id, CliExecuteRequest request) {
    return authorize_cli_execution(*state, execution_id, request, environment, "/ws");
  }
  // An awaiting execution in the store and its authorization, as the executor makes them.
  CliEscalationRequestRecord held(std::string execution_id, CliExecuteRequest request) {
    // The request must be one that policy stops and no approval covers yet. Otherwise the check
    // carries no pending request for this function to return.
    auto check = authorize(execution_id, std::move(request));
    // The ASSERT macros return without a value and would not compile in a function that returns a
    // record, so EXPECT is used here.
    EXPECT_TRUE(check) << check.error();
    EXPECT_FALSE(check->allowed);
    CliExecutionRecord execution;
    execution.id = std::move(execution_id);
    execution.status = CliExecutionStatus::awaiting_escalation;
    // A marker that shows whether resolving the request keeps metadata that was already there.
    execution.metadata = Json{{"keep", 1}};
    persistence::with_store_mut(*state, [&](store::AppStore& store) { store.cli_executions.push_back(execution); });
    return *check->escalation;
  }
  std::vector<CliEscalationRequestRecord> escalations() const {
    // The result is dereferenced without a check, so this reader and the two below need a readable
    // store and must not be used after poison().
    return *persistence::with_store(*state, [](const store::AppStore& s) { return s.cli_escalations; });
  }
  std::vector<runtime_records::ReviewDocketRecord> dockets() const {
    return *persistence::with_store(*state, [](const store::AppStore& s) { return s.review_dockets; });
  }
  std::optional<CliExecutionRecord> execution(const std::string& id) const {
    return *persistence::with_store(*state, [&](const store::AppStore& s) -> std::optional<CliExecutionRecord> {
      for (const auto& record : s.cli_executions) {
        if (record.id == id) return record;
      }
      return std::nullopt;
    });
  }
  // An exception that leaves a store callback marks the lock as broken, and later access through
  // the store helpers then reports an error. The throw is intended, so it is swallowed here.
  void poison() {
    try {
      (void)state->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "x");
    } catch (const std::runtime_error&) {
    }
  }
};

CliExecuteRequest network_request(std::optional<std::string> session = std::nullopt) {
  CliExecuteRequest request;
  // The URL is what leads to the network finding. Nothing is contacted by the tests that merely
  // authorize this command. Repeated calls build the same arguments and so the same fingerprint,
  // which lets a later run match an earlier approval; a test that needs a fresh command appends an
  // argument.
  request.argv = {"curl", "http://127.0.0.1:9/x"};
  request.session_id = std::move(session);
  request.tool_id = "curl";
  return request;
}

Result<CliEscalationResolution> approve(EscalationWorld& world, const std::string& id, std::string scope) {
  // The scope is passed on as given, so tests can send padded, mixed-case or unknown values.
  return approve_cli_escalation(*world.state, types::CliApproveEscalationRequest{id, std::move(scope)});
}

TEST(CliPolicyWorkspace, RequestedPermissionsUseTheEnvironmentOrActiveWorkspace) {
  EscalationWorld world;
  const auto workspace = world.home.root() / "ws";
  persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    store.settings = Json{{"workspace_dir", workspace.string()}};
    store.active_space_id = "default";
  });
  types::CliEnvironmentRecord global;
  global.id = "cli-env-app-global";
  // The global record has no workspace of its own, so the root comes from the store's settings;
  // the record on the next line names one, and that takes precedence.
  EXPECT_EQ(active_policy_workspace_root(*world.state, global), workspace);
  EXPECT_EQ(active_policy_workspace_root(*world.state, world.environment), std::filesystem::path("/ws"));

  CliExecuteRequest inside;
  inside.argv = {"rm", (workspace / "a").string()};
  EXPECT_FALSE(collect_cli_requested_permissions(*world.state, inside, global, workspace).write_outside_workspace);
  CliExecuteRequest outside;
  // One command yields two findings: the path lies outside the workspace, and the URL asks for the
  // network even though rm is not a network tool. The URL must not show up among the paths.
  outside.argv = {"rm", (world.home.root() / "other").string(), "http://x"};
  const auto granted = collect_cli_requested_permissions(*world.state, outside, global, workspace);
  EXPECT_EQ(granted.paths, std::vector<std::string>{(world.home.root() / "other").string()});
  EXPECT_TRUE(granted.network);

  // Without a readable store there is no root: writes go unjudged, the network does not.
  world.poison();
  EXPECT_FALSE(active_policy_workspace_root(*world.state, global));
  // The workspace is still passed as the last argument, yet no path is reported, so that argument
  // does not replace the root missing from the store.
  const auto blind = collect_cli_requested_permissions(*world.state, outside, global, workspace);
  EXPECT_TRUE(blind.paths.empty());
  EXPECT_TRUE(blind.network);
}

TEST(CliAuthorization, CommandWithoutFindingRunsAndStoresNothing) {
  EscalationWorld world;
  CliExecuteRequest request;
  request.argv = {"ls", "-la"};
  auto check = world.authorize("cli-exec-1", request);
  ASSERT_TRUE(check) << check.error();
  EXPECT_TRUE(check->allowed);
  EXPECT_FALSE(check->approved_by_escalation);
  EXPECT_FALSE(check->escalation);
  EXPECT_FALSE(check->requested_permissions.network);
  // An ordinary command leaves no trace, so the store does not grow with each harmless run.
  EXPECT_TRUE(world.escalations().empty());
  EXPECT_TRUE(world.dockets().empty());
}

TEST(CliAuthorization, FindingFilesPendingRequestLinkedToItsReviewDocket) {
  EscalationWorld world;
  // A session of spaces counts as none and is stored under the name cli-runtime.
  auto request = network_request("   ");
  request.task_id = "task-1";
  auto check = world.authorize("cli-exec-1", request);
  ASSERT_TRUE(check) << check.error();
  EXPECT_FALSE(check->allowed);
  EXPECT_FALSE(check->approved_by_escalation);
  EXPECT_TRUE(check->requested_permissions.network);
  ASSERT_TRUE(check->escalation);
  const CliEscalationRequestRecord& escalation = *check->escalation;
  EXPECT_TRUE(escalation.id.starts_with("cli-escalation-"));
  EXPECT_EQ(escalation.execution_id, "cli-exec-1");
  EXPECT_EQ(escalation.session_id, "cli-runtime");
  EXPECT_EQ(escalation.task_id, "task-1");
  EXPECT_EQ(escalation.reason, types::CliEscalationReason::network_access);
  EXPECT_EQ(escalation.status, CliEscalationStatus::pending);
  EXPECT_FALSE(escalation.resolved_at);
  const Json& metadata = *escalation.metadata;
  EXPECT_EQ(metadata["commandPreview"], "curl http://127.0.0.1:9/x");
  EXPECT_EQ(metadata["commandFingerprint"].get<std::string>().size(), 16u);
  EXPECT_EQ(metadata["description"], "需要网络访问");
  EXPECT_EQ(metadata["permissionSummary"], Json::array({"需要网络访问"}));
  EXPECT_EQ(metadata["scopeOptions"], Json::array({"once", "session", "always"}));
  EXPECT_EQ(metadata["triggeredRules"], Json::array({"network-access"}));
  EXPECT_EQ(metadata["workspaceRoot"], "/ws");
  EXPECT_EQ(metadata["toolId"], "curl");

  const auto stored = world.escalations();
  ASSERT_EQ(stored.size(), 1u);
  // The returned record and the stored one must agree, including the docket id, since callers go
  // on working with the returned copy.
  EXPECT_EQ(stored[0].metadata, escalation.metadata);
  const auto dockets = world.dockets();
  ASSERT_EQ(dockets.size(), 1u);
  const auto& docket = dockets[0];
  // The link runs both ways: the request's metadata names the docket, and the docket's source id
  // names the request. Either one can be found from the other.
  EXPECT_EQ(metadata["reviewDocketId"], docket.id);
  EXPECT_TRUE(docket.id.starts_with("review-docket-"));
  EXPECT_EQ(docket.source_kind, "cli_escalation");
  EXPECT_EQ(docket.source_id, escalation.id);
  EXPECT_EQ(docket.status, "pending");
  EXPECT_EQ(docket.title, "CLI 需要额外权限");
  EXPECT_EQ(docket.summary, "需要网络访问");
  EXPECT_EQ(docket.body, "需要网络访问\n\n命令预览：\ncurl http://127.0.0.1:9/x");
  EXPECT_EQ(docket.decision_type, "approve_reject");
  EXPECT_EQ(docket.priority, "high");
  EXPECT_EQ(docket.risk_level, "high");
  // The proposed action carries both ids and the narrowest scope as its default, so a reader of
  // the docket need not look up the request first.
  EXPECT_EQ(*docket.proposed_action, (Json{{"kind", "cli_escalation"},
                                           {"escalationId", escalation.id},
                                           {"executionId", "cli-exec-1"},
                                           {"defaultScope", "once"}}));
  EXPECT_EQ(docket.evidence_refs, std::vector<Json>{"需要网络访问"});
  ASSERT_EQ(docket.options.size(), 3u);
  EXPECT_EQ(docket.options[0], (Json{{"id", "once"}, {"label", "仅这一次"}, {"description", "只为当前命令扩权"}}));
  EXPECT_EQ(docket.options[2]["id"], "always");

  // Running it again while the request is pending files a second request and docket.
  auto again = world.authorize("cli-exec-2", request);
  // Pending requests are not merged even when the command is the same, because each belongs to its
  // own execution.
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->allowed);
  EXPECT_NE(again->escalation->id, escalation.id);
  EXPECT_EQ(world.escalations().size(), 2u);
  EXPECT_EQ(world.dockets().size(), 2u);
}

TEST(CliAuthorization, OnceApprovalLetsExactlyOneRunThrough) {
  EscalationWorld world;
  const auto first = world.held("cli-exec-1", network_request());
  auto approved = approve(world, first.id, "once");
  ASSERT_TRUE(approved) << approved.error();

  // The approval was requested by cli-exec-1 but is spent by cli-exec-2. A match depends on the
  // fingerprint and session, not on the execution id.
  auto second = world.authorize("cli-exec-2", network_request());
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->allowed);
  EXPECT_TRUE(second->approved_by_escalation);
  EXPECT_TRUE(second->requested_permissions.network);
  ASSERT_TRUE(second->escalation);
  EXPECT_EQ(second->escalation->id, first.id);
  EXPECT_EQ((*second->escalation->metadata)["consumedByExecutionId"], "cli-exec-2");
  EXPECT_TRUE((*second->escalation->metadata)["consumedAt"].is_number_integer());
  // The mark must reach the store as well as the returned copy, or the next run would find the
  // approval unused.
  EXPECT_EQ(world.escalations()[0].metadata, second->escalation->metadata);
  // Spending an approval does not change its status. The consumedAt entry alone tells that it is
  // used up.
  EXPECT_EQ(world.escalations()[0].status, CliEscalationStatus::approved);

  auto third = world.authorize("cli-exec-3", network_request());
  ASSERT_TRUE(third);
  EXPECT_FALSE(third->allowed);
  EXPECT_EQ(third->escalation->status, CliEscalationStatus::pending);
  EXPECT_NE(third->escalation->id, first.id);
  // The first and third runs filed a docket each; the run that was let through filed none.
  EXPECT_EQ(world.dockets().size(), 2u);
}

// Runs `attempt(i)` on `count` threads released together; answers how many said yes.
template <class Attempt>
int simultaneous_successes(int count, Attempt attempt) {
  std::atomic<int> successes{0};
  // The threads spin on this flag until the last one has been created, so that their attempts
  // overlap as much as possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop changes it while threads are running. The
    // rest may be captured by reference, since the threads are joined before this function
    // returns.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      if (attempt(i)) ++successes;
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  return successes.load();
}

TEST(CliAuthorization, SimultaneousRunsNeverShareOneOnceApproval) {
  EscalationWorld world;
  constexpr int kRounds = 25;
  constexpr int kRuns = 8;
  for (int round = 0; round < kRounds; ++round) {
    auto request = network_request();
    // The round number becomes part of the fingerprint, so requests from other rounds cannot
    // match.
    request.argv.push_back(std::to_string(round));
    const auto first = world.held("cli-exec-" + std::to_string(round), request);
    ASSERT_TRUE(approve(world, first.id, "once"));
    const int allowed = simultaneous_successes(kRuns, [&](int i) {
      auto check = world.authorize("cli-exec-run-" + std::to_string(i), request);
      return check && check->allowed;
    });
    // Finding the approval and marking it used must be one step under the store's lock. If two
    // threads could both find it before either marked it, the count would rise above 1; a count of
    // 0 would mean the approval was lost.
    ASSERT_EQ(allowed, 1) << "round " << round;
  }
  // Per round the original request plus one new pending request per refused run.
  EXPECT_EQ(world.escalations().size(), static_cast<std::size_t>(kRounds * kRuns));
}

TEST(CliAuthorization, SessionAndAlwaysScopesCoverTheirSessions) {
  EscalationWorld world;
  const auto session_request = world.held("cli-exec-1", network_request("chat-a"));
  ASSERT_TRUE(approve(world, session_request.id, "session"));
  // Running twice shows that a session approval, unlike a once approval, is not used up by the
  // first run.
  for (int i = 0; i < 2; ++i) {
    auto same = world.authorize("cli-exec-a" + std::to_string(i), network_request("chat-a"));
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->allowed);
    EXPECT_EQ(same->escalation->id, session_request.id);
  }
  // The approval for chat-a does not cover chat-b, so this run files its own request, which is
  // then approved for every session.
  auto other = world.authorize("cli-exec-b", network_request("chat-b"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->allowed);
  EXPECT_EQ(other->escalation->session_id, "chat-b");

  ASSERT_TRUE(approve(world, other->escalation->id, "always"));
  const auto before = world.escalations();
  ASSERT_GE(before.size(), 2u);
  // A session that has not been seen before and a request without a session are both covered by
  // the always scope.
  for (auto session : {std::optional<std::string>("chat-c"), std::optional<std::string>()}) {
    auto anywhere = world.authorize("cli-exec-c", network_request(session));
    ASSERT_TRUE(anywhere);
    EXPECT_TRUE(anywhere->allowed);
    // The approval resolved last is used.
    EXPECT_EQ(anywhere->escalation->id, other->escalation->id);
  }
  // Runs that are covered file nothing, so the number of requests stays the same.
  ASSERT_EQ(world.escalations().size(), before.size());
  // Index 1 is the always approval from chat-b. Its metadata must not gain a consumed mark, or
  // later runs would be refused.
  EXPECT_EQ(world.escalations()[1].metadata, before[1].metadata);
}

TEST(CliAuthorization, ChangedVariablesNeedTheirOwnApproval) {
  EscalationWorld world;
  const auto plain = world.held("cli-exec-1", network_request());
  ASSERT_TRUE(approve(world, plain.id, "always"));
  EXPECT_TRUE(world.authorize("cli-exec-2", network_request())->allowed);
  // The variables are part of the fingerprint, so even an always approval does not carry over.
  // PATH can change which program the name curl starts, and LD_PRELOAD can load other code into
  // it.
  for (auto [name, value] : {std::pair{"PATH", "/tmp/evil-bin"}, std::pair{"LD_PRELOAD", "/tmp/evil.so"}}) {
    auto request = network_request();
    request.env[name] = value;
    auto check = world.authorize("cli-exec-3", request);
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->allowed) << name;
    EXPECT_EQ(check->escalation->status, CliEscalationStatus::pending);
  }
}

TEST(CliAuthorization, PoisonedStoreAnswersTheLockText) {
  EscalationWorld world;
  world.poison();
  auto check = world.authorize("cli-exec-1", network_request());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message(), "状态锁已损坏");
  // No request with this id exists, yet the lock text is returned and not a not-found error,
  // because the lookup cannot take place.
  EXPECT_EQ(approve(world, "x", "once").error().message(), "状态锁已损坏");
}

TEST(CliEscalationMatching, ScopeSessionAndUseDecideAMatch) {
  CliEscalationRequestRecord approval;
  approval.status = CliEscalationStatus::approved;
  approval.session_id = "chat-a";
  const auto with = [&](Json metadata) {
    CliEscalationRequestRecord copy = approval;
    copy.metadata = std::move(metadata);
    return copy;
  };
  // With the once scope, fingerprint and session must both match and the approval must be unused.
  // The cases below change one of these at a time.
  const Json base{{"commandFingerprint", "f"}, {"approvedScope", "once"}};
  EXPECT_TRUE(escalation_matches_fingerprint(with(base), "chat-a", "f"));
  EXPECT_FALSE(escalation_matches_fingerprint(with(base), "chat-b", "f"));
  EXPECT_FALSE(escalation_matches_fingerprint(with(base), "chat-a", "g"));
  Json used = base;
  used["consumedAt"] = 5;
  EXPECT_FALSE(escalation_matches_fingerprint(with(used), "chat-a", "f"));
  used["consumedAt"] = "5";  // not an integer: not used
  EXPECT_TRUE(escalation_matches_fingerprint(with(used), "chat-a", "f"));
  used["consumedAt"] = 1.5;
  EXPECT_TRUE(escalation_matches_fingerprint(with(used), "chat-a", "f"));
  Json scoped = base;
  // Stored scopes are compared exactly, so a capital letter makes this one unknown and it matches
  // nothing. Approving trims and lowercases the scope before storing it, which keeps stored values
  // in the expected form.
  scoped["approvedScope"] = "Always";
  EXPECT_FALSE(escalation_matches_fingerprint(with(scoped), "chat-a", "f"));
  scoped["approvedScope"] = "always";
  // The always scope ignores the session but still needs the fingerprint.
  EXPECT_TRUE(escalation_matches_fingerprint(with(scoped), "elsewhere", "f"));
  // The scope alone grants nothing: without the approved status the same metadata is refused.
  auto pending = with(scoped);
  pending.status = CliEscalationStatus::pending;
  EXPECT_FALSE(escalation_matches_fingerprint(pending, "chat-a", "f"));

  EXPECT_EQ(metadata_i64(Json{{"consumedAt", -3}}, "consumedAt"), -3);
  // This is the largest unsigned 64-bit number and does not fit a signed one. It must give no
  // value instead of wrapping round to -1.
  EXPECT_FALSE(metadata_i64(Json{{"consumedAt", 18446744073709551615ull}}, "consumedAt"));
  EXPECT_FALSE(metadata_i64(std::nullopt, "consumedAt"));
}

TEST(CliEscalationResolution, ApprovalStoresScopeAndMovesTheExecutionToPending) {
  EscalationWorld world;
  const auto request = world.held("cli-exec-1", network_request());
  // The padding and the capital letter are removed, so the stored scope is session.
  auto resolution = approve(world, request.id, " Session ");
  ASSERT_TRUE(resolution) << resolution.error();
  EXPECT_TRUE(resolution->changed);
  EXPECT_EQ(resolution->escalation.status, CliEscalationStatus::approved);
  ASSERT_TRUE(resolution->escalation.resolved_at);
  const Json& metadata = *resolution->escalation.metadata;
  EXPECT_EQ(metadata["approvedScope"], "session");
  EXPECT_EQ(metadata["resolutionNote"], "cli escalation approved; rerun execute to continue");
  // The docket link survives because the resolution adds to the metadata and does not replace it.
  EXPECT_EQ(metadata["reviewDocketId"], (*request.metadata)["reviewDocketId"]);
  ASSERT_TRUE(resolution->execution);
  // Approval does not run the command. The execution goes back to pending with no finish time, and
  // the caller has to execute the command again.
  EXPECT_EQ(resolution->execution->status, CliExecutionStatus::pending);
  EXPECT_FALSE(resolution->execution->finished_at);
  // The comparison is exact: the earlier keep entry stays, and the five escalation entries are
  // added beside it.
  EXPECT_EQ(*resolution->execution->metadata, (Json{{"keep", 1},
                                                    {"escalationId", request.id},
                                                    {"escalationStatus", "approved"},
                                                    {"escalationScope", "session"},
                                                    {"escalationNote", metadata["resolutionNote"]},
                                                    {"escalationResolvedAt", *resolution->escalation.resolved_at}}));
  EXPECT_EQ(world.execution("cli-exec-1")->status, CliExecutionStatus::pending);

  // A second answer, approving or denying, changes nothing and is no error.
  auto again = approve(world, request.id, "always");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(again->escalation.metadata, resolution->escalation.metadata);
  // The false argument means denial. It arrives after the approval, so both the request and the
  // execution keep their state.
  auto denied = resolve_cli_escalation_inner(*world.state, request.id, false, std::nullopt, "no");
  ASSERT_TRUE(denied);
  EXPECT_FALSE(denied->changed);
  EXPECT_EQ(denied->escalation.status, CliEscalationStatus::approved);
  EXPECT_EQ(denied->execution->status, CliExecutionStatus::pending);
}

TEST(CliEscalationResolution, DenialCancelsTheExecution) {
  EscalationWorld world;
  const auto request = world.held("cli-exec-1", network_request());
  // Metadata that is not an object cannot take new keys, so the resolution has to start from an
  // empty object in that case.
  persistence::with_store_mut(*world.state, [](store::AppStore& store) { store.cli_executions[0].metadata = Json("text"); });
  auto resolution = resolve_cli_escalation_inner(*world.state, request.id, false, std::nullopt, std::string());
  ASSERT_TRUE(resolution) << resolution.error();
  EXPECT_TRUE(resolution->changed);
  EXPECT_EQ(resolution->escalation.status, CliEscalationStatus::denied);
  EXPECT_FALSE(resolution->escalation.metadata->contains("resolutionNote"));  // blank note
  EXPECT_FALSE(resolution->escalation.metadata->contains("approvedScope"));
  EXPECT_EQ(resolution->execution->status, CliExecutionStatus::cancelled);
  // Cancellation ends the execution, so it gets a finish time, unlike an approved one.
  EXPECT_TRUE(resolution->execution->finished_at);
  const Json& metadata = *resolution->execution->metadata;
  // The five entries are the escalation's id, status, scope, note and resolution time.
  EXPECT_EQ(metadata.size(), 5u);  // the old non-object metadata is dropped
  // The execution keeps the empty note although the request above leaves a blank one out. The
  // scope is present but null, because a denial has none.
  EXPECT_EQ(metadata["escalationNote"], "");
  EXPECT_TRUE(metadata["escalationScope"].is_null());
  EXPECT_EQ(metadata["escalationStatus"], "denied");
  // A denied request never lets the command through: the next run files a new one.
  EXPECT_FALSE(world.authorize("cli-exec-2", network_request())->allowed);
}

TEST(CliEscalationResolution, RefusesBadScopeAndUnknownIdAndToleratesAMissingExecution) {
  EscalationWorld world;
  const auto request = world.held("cli-exec-1", network_request());
  auto bad = approve(world, request.id, "forever");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "scope must be one of once, session, always");
  // The scope is checked before anything is changed, so the request stays pending and can still be
  // answered properly, as happens further down.
  EXPECT_EQ(world.escalations()[0].status, CliEscalationStatus::pending);
  auto missing = approve(world, "cli-escalation-404", "once");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cli escalation not found: cli-escalation-404");

  // With the execution gone, the request can still be resolved; the result then has no execution,
  // and callers must check for that.
  persistence::with_store_mut(*world.state, [](store::AppStore& store) { store.cli_executions.clear(); });
  auto resolution = approve(world, request.id, "once");
  ASSERT_TRUE(resolution);
  EXPECT_TRUE(resolution->changed);
  EXPECT_FALSE(resolution->execution);
}

TEST(CliEscalationResolution, SimultaneousAnswersResolveTheRequestOnce) {
  EscalationWorld world;
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    const std::string execution_id = "cli-exec-" + std::to_string(round);
    auto command = network_request();
    command.argv.push_back(std::to_string(round));  // no earlier approval covers it
    const auto request = world.held(execution_id, command);
    const int changed = simultaneous_successes(8, [&](int i) {
      // Even indexes approve and odd ones deny, so four answers of each kind compete for the same
      // request.
      auto resolution = i % 2 == 0 ? approve(world, request.id, "once")
                                   : resolve_cli_escalation_inner(*world.state, request.id, false, std::nullopt,
                                                                  std::nullopt);
      // The answers that come too late also succeed, so the changed flag is what identifies the
      // winner.
      return resolution && resolution->changed;
    });
    ASSERT_EQ(changed, 1) << "round " << round;
    CliEscalationStatus stored = CliEscalationStatus::pending;
    // Which side wins differs from round to round, so the expected execution state is derived from
    // the stored answer. A mismatch would mean that the request and its execution had been updated
    // by different answers.
    for (const auto& escalation : world.escalations()) {
      if (escalation.id == request.id) stored = escalation.status;
    }
    // The execution follows the one answer that won.
    EXPECT_EQ(world.execution(execution_id)->status, stored == CliEscalationStatus::approved
                                                         ? CliExecutionStatus::pending
                                                         : CliExecutionStatus::cancelled);
  }
}

// The whole loop through the executor: a command that needs the network waits, the user
// approves it once, the rerun reaches the peer, and the run after that waits again.
TEST(CliAuthorization, ApprovalLoopThroughTheExecutor) {
  testing::TempHome home;
  testing::StubServer peer;
  // Atomic because the handler counts on a server thread while the test reads the value on its
  // own.
  std::atomic<int> hits{0};
  peer.server().Get("/x", [&](const httplib::Request&, httplib::Response& response) {
    ++hits;
    response.set_content("reached", "text/plain");
  });
  peer.start();
  auto recorder = std::make_shared<testing::EventRecorder>();
  auto state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", store::AppStore{});
  auto app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  CliExecuteRequest request;
  // The noproxy option makes curl ignore proxy settings in the environment, which could otherwise
  // send the request somewhere other than the local peer.
  request.argv = {"curl", "-sS", "--noproxy", "*", peer.base_url() + "/x"};

  auto waiting = executor::execute_cli_command(*app, *state, request);
  ASSERT_TRUE(waiting) << waiting.error();
  // Waiting for approval is a successful result and not an error, so callers have to look at the
  // status.
  EXPECT_EQ(waiting->status, CliExecutionStatus::awaiting_escalation);
  // Zero hits show that curl did not reach the peer before approval, not merely that the status
  // says so.
  EXPECT_EQ(hits.load(), 0);
  // The execution's metadata carries the id that is needed to approve the request.
  const std::string escalation_id = (*waiting->metadata)["escalationId"];
  const auto dockets = *persistence::with_store(*state, [](const store::AppStore& s) { return s.review_dockets; });
  ASSERT_EQ(dockets.size(), 1u);
  EXPECT_EQ(dockets[0].source_id, escalation_id);

  auto approved = approve_cli_escalation(*state, {escalation_id, "once"});
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(approved->execution->status, CliExecutionStatus::pending);

  // The same request object is passed again, so its fingerprint matches the approval just given.
  auto rerun = executor::execute_cli_command(*app, *state, request);
  ASSERT_TRUE(rerun) << rerun.error();
  EXPECT_EQ(rerun->status, CliExecutionStatus::completed);
  EXPECT_EQ((*rerun->metadata)["approvedByEscalationId"], escalation_id);
  EXPECT_EQ(hits.load(), 1);

  auto third = executor::execute_cli_command(*app, *state, request);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->status, CliExecutionStatus::awaiting_escalation);
  // The once approval was spent by the rerun, so this run waits on a new request and the hit count
  // stays at 1.
  EXPECT_NE((*third->metadata)["escalationId"], escalation_id);
  EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace vantor::cli_runtime::policy
