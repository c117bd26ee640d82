/*
 * Sends runtime, collaboration, docket and task channels through the dispatcher and checks the
 * answer, the emitted events and the store afterwards. Every test builds a RuntimeChannelFixture,
 * which joins a temporary home, an event recorder, a stub model provider and the application
 * state. Prompt files decide which path runs: with an empty library, routing follows rules and
 * asks no model, while install_prompt together with model_answers brings the model in. The store
 * helpers return copies, so a test reads them again after each call whose effect it wants to see.
 */
#include "commands/runtime/runtime_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

#include "commands/dispatcher.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "commands/runtime/runtime_orchestration.h"
#include "diagnostics/metrics.h"
#include "diagnostics/metrics_slot.h"
#include "helpers/prompt_library.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "runtime/collab_runtime.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/fake_chat_provider.h"
#include "support/temp_home.h"

namespace vantor::commands::runtime_channel {
namespace {

namespace fs = std::filesystem;
using testing::CloudReply;

// Puts the content where a chat completion carries it, at choices[0].message.content. dump()
// escapes it, so content that is itself JSON arrives as a string and has to be parsed a second
// time.
std::string openai_answer(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}}.dump();
}

// Member order matters. The initialiser of state reads home and provider, and members are built in
// the order declared, so both must stay above it. They are destroyed in reverse, so state goes
// before the folder and the provider it points at.
struct RuntimeChannelFixture {
  testing::TempHome home;
  testing::EventRecorder events;
  testing::CloudServiceStub provider;
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()},
                                         {"api_endpoint", provider.base_url() + "/v1"},
                                         {"model_name", "stub-model"},
                                         {"api_key", "sk-test"}};
                   store.active_space_id = "default";
                   return store;
                 }()};

  RuntimeChannelFixture() { helpers::set_prompt_library_root_override(library()); }
  ~RuntimeChannelFixture() {
    // The override is set through a free function and is not held by the fixture, so it must be
    // cleared here. Otherwise it would go on naming a folder inside a temporary home that is gone.
    helpers::set_prompt_library_root_override(std::nullopt);
  }

  // The folder does not exist until install_prompt creates it, so a test that installs nothing
  // runs with every prompt missing.
  fs::path library() const { return home.root() / "lib"; }

  // Copies the shipped prompt into the temporary library.
  void install_prompt(const std::string& name) {
    fs::create_directories(library() / "runtime" / "ai");
    fs::copy_file(helpers::vantor_project_root() / "prompts" / "library" / "runtime" / "ai" / name,
                  library() / "runtime" / "ai" / name, fs::copy_options::overwrite_existing);
  }

  void model_answers(const std::string& content) {
    provider.on("/v1/chat/completions", CloudReply{200, openai_answer(content)});
  }

  // Goes through the dispatcher and not straight to an operation, so the caller rules and the
  // answer for unknown names are covered as well.
  Result<Json> call(std::string channel, Json payload = Json::object(), ChannelCaller caller = ChannelCaller::front_end) {
    return handle_channel(events, ChannelCall(std::move(channel), std::move(payload), caller), state);
  }

  Json ok(std::string channel, Json payload = Json::object()) {
    // The channel name is copied and not moved, because the failure message below still needs it.
    auto answer = call(channel, std::move(payload));
    EXPECT_TRUE(answer) << channel << ": " << answer.error();
    // After a failure the test goes on with a null value, so further checks may fail as well; the
    // first message names the channel and the error.
    return answer ? *answer : Json();
  }

  // Copies the whole store. Changes made by later calls do not show in a copy already taken.
  store::AppStore store() { return *persistence::with_store(state, [](const store::AppStore& s) { return s; }); }
  // Tests compare this counter before and after a call to tell whether the call committed a store
  // change, even when the answer reports a failure.
  std::uint64_t revision() const { return state.store_revision->load(); }

  // The type is a field inside the payload of the single "runtime:event" event. The whole envelope
  // is returned, so details lie one level deeper, under event["payload"].
  std::vector<Json> runtime_events(std::string_view type) {
    std::vector<Json> found;
    for (const Json& payload : events.payloads_of("runtime:event")) {
      if (payload.value("eventType", "") == type) found.push_back(payload);
    }
    return found;
  }
};

TEST(RuntimeChannelDispatch, EveryNameReachesItsOperationAndNearMissesAreNotRecognised) {
  RuntimeChannelFixture f;
  const std::string unavailable = "not available";
  // The expected answer of each name on an empty store with an empty payload: a value of
  // that JSON type, or an error containing the text (the operation's own wording).
  struct Case {
    std::string channel;
    std::string expect;  // "array", "object", "null" or an error fragment
  };
  const std::vector<Case> cases = {
      {"runtime:query", "AI request failed: HTTP 404"},  // the fixture's provider has no chat
      {"runtime:resume", "object"},
      {"runtime:get-trace", "array"},
      {"runtime:fork-session", "object"},
      {"chat:get-runtime-state", "object"},
      {"runtime:list-approvals", "object"},
      {"runtime:get-checkpoints", "array"},
      {"runtime:get-tool-results", "array"},
      {"review:dockets:stats", "object"},
      {"team-runtime:review-docket-stats", "object"},
      {"team-runtime:list-agent-backends", "array"},
      {"collab:sessions:list", "array"},
      {"team-runtime:list-sessions", "array"},
      {"review:dockets:list", "array"},
      {"team-runtime:list-review-dockets", "array"},
      {"team-runtime:read-mailbox", "缺少 sessionId"},
      {"task-panel:list", "object"},
      {"collab:sessions:create", "object"},
      {"team-runtime:create-session", "object"},
      {"collab:sessions:get", "缺少 sessionId"},
      {"team-runtime:get-session", "缺少 sessionId"},
      {"team-runtime:guide-create", "TEAM_PLAN_CONFIRMATION_REQUIRED"},
      {"team-runtime:set-session-coordinator", "缺少 sessionId"},
      {"team-runtime:pause-session", "缺少 sessionId"},
      {"team-runtime:resume-session", "缺少 sessionId"},
      {"team-runtime:archive-session", "缺少 sessionId"},
      {"collab:members:add", "缺少 sessionId"},
      {"team-runtime:add-member", "缺少 sessionId"},
      {"team-runtime:list-members", "缺少 sessionId"},
      {"team-runtime:rename-member", "缺少 sessionId"},
      {"team-runtime:shutdown-member", "缺少 sessionId"},
      {"collab:tasks:create", "缺少 sessionId"},
      {"team-runtime:create-task", "缺少 sessionId"},
      {"collab:tasks:update", "缺少 taskId"},
      {"team-runtime:update-task", "缺少 taskId"},
      {"team-runtime:list-tasks", "缺少 sessionId"},
      {"team-runtime:claim-task", "缺少 taskId"},
      {"team-runtime:start-task", "缺少 taskId"},
      {"team-runtime:complete-task", "缺少 taskId"},
      {"team-runtime:fail-task", "缺少 taskId"},
      {"team-runtime:cancel-task", "缺少 taskId"},
      {"team-runtime:wait-review-task", "缺少 taskId"},
      {"team-runtime:retry-task", "缺少 taskId"},
      {"team-runtime:pin-task-session", "缺少 taskId"},
      {"collab:mailbox:post", "缺少 sessionId"},
      {"team-runtime:send-message", "缺少 sessionId"},
      {"team-runtime:list-messages", "缺少 sessionId"},
      {"team-runtime:request-report", "缺少 sessionId"},
      {"collab:reports:submit", "缺少 sessionId"},
      {"team-runtime:submit-report", "缺少 sessionId"},
      {"team-runtime:list-reports", "缺少 sessionId"},
      {"team-runtime:tick-reports", "缺少 sessionId"},
      {"team-runtime:list-tools", "array"},
      {"team-runtime:execute-tool", "缺少 action"},
      {"team-runtime:mcp-contract", "object"},
      {"team-runtime:execute-mcp-tool", "缺少 toolName"},
      {"review:dockets:create", "object"},
      {"team-runtime:create-review-docket", "object"},
      {"review:dockets:get", "缺少 docketId"},
      {"team-runtime:get-review-docket", "缺少 docketId"},
      {"review:dockets:decide", "缺少 docketId"},
      {"team-runtime:decide-review-docket", "缺少 docketId"},
      {"review:dockets:skip", "缺少 docketId"},
      {"team-runtime:skip-review-docket", "缺少 docketId"},
      {"review:dockets:archive", "缺少 docketId"},
      {"team-runtime:archive-review-docket", "缺少 docketId"},
      {"tasks:get", "null"},
      {"tasks:list", "array"},
      {"tasks:trace", "array"},
      {"tasks:create", "object"},
      {"tasks:resume", "object"},
      {"tasks:cancel", "object"},
  };
  // The table must grow with the channels. The set catches a repeated entry, which would keep the
  // vector at 72 but shrink the set, and the two registries must add up to the same number, 66 + 6
  // = 72.
  ASSERT_EQ(cases.size(), 72u);
  std::set<std::string> names;
  for (const Case& c : cases) names.insert(c.channel);
  EXPECT_EQ(names.size(), 72u);
  EXPECT_EQ(runtime_session::runtime_session_channel_names().size(), 66u);
  EXPECT_EQ(runtime_tasks::runtime_task_channel_names().size(), 6u);

  // All names run against one fixture in table order, so the creating channels leave records
  // behind for later entries. That does no harm because successful answers are checked by JSON
  // type and not by content.
  for (const Case& c : cases) {
    auto answer = f.call(c.channel);
    // Three words stand for a JSON type; any other text is a fragment to be found in the error.
    if (c.expect == "array" || c.expect == "object" || c.expect == "null") {
      ASSERT_TRUE(answer) << c.channel << ": " << answer.error();
      EXPECT_EQ(answer->type_name(), c.expect == "null" ? std::string("null") : c.expect) << c.channel;
    } else {
      ASSERT_FALSE(answer) << c.channel << " answered " << answer->dump();
      EXPECT_NE(answer.error().message().find(c.expect), std::string::npos) << c.channel << ": " << answer.error();
    }
  }

  // Dispatch neither trims nor folds case: a capital letter, a blank at either end, an empty
  // suffix and a missing final "s" all leave a name unknown. The message quotes the name exactly
  // as sent.
  for (std::string near : {"Tasks:list", "tasks:list ", "tasks:", "review:dockets:Stats", " runtime:query",
                           "team-runtime:list-session"}) {
    auto answer = f.call(near);
    ASSERT_FALSE(answer) << near;
    EXPECT_EQ(answer.error().message(), "Vantor host does not recognize channel `" + near + "`.");
  }
}

// Settling a docket that grants a command-line escalation or answers an approval an
// agent waits on is the user's alone; other dockets (a Kestrix task draft among them)
// the agent may settle.
TEST(RuntimeChannelDispatch, EscalationAndAgentApprovalDocketsAreSettledByTheUserOnly) {
  struct Docket {
    std::string kind;
    // Whether callers other than the front end are refused.
    bool user_only;
  };
  const std::vector<Docket> dockets = {
      {"cli_escalation", true}, {"agent_approval", true}, {"kestrix_task_draft", false}, {"", false}};
  // Three operations under two names each, so a caller rule applied to just one of the names would
  // show.
  for (std::string channel : {"review:dockets:decide", "team-runtime:decide-review-docket", "review:dockets:skip",
                              "team-runtime:skip-review-docket", "review:dockets:archive",
                              "team-runtime:archive-review-docket"}) {
    for (const Docket& item : dockets) {
      // A settled docket cannot be settled again, so each pairing of channel and kind starts with
      // its own state: 6 channels times 4 kinds gives 24 fixtures.
      RuntimeChannelFixture f;
      // Raised the way the program raises them, straight into the store.
      Json request = Json::object();
      // Both ids are supplied for every kind, so a missing draftId or escalationId cannot be the
      // reason for a refusal. The empty kind leaves the action out entirely.
      if (!item.kind.empty()) request["proposedAction"] = Json{{"kind", item.kind}, {"draftId", "d-1"}, {"escalationId", "esc-1"}};
      const std::string id = (*persistence::with_store_mut(f.state, [&](store::AppStore& store) {
                               return runtime::collab_runtime::create_review_docket(
                                   store, runtime::collab_runtime::read_review_docket_request(request).value());
                             })).id;
      // Skipping and archiving take the docket alone.
      Json payload = {{"docketId", id}};
      // Deciding needs a decision word. request_changes neither confirms nor discards a Kestrix
      // draft, so no draft d-1 has to exist.
      if (channel.find("decide") != std::string::npos) payload["decision"] = "request_changes";
      // The agent goes first and settles the dockets open to it, so the local listener may then
      // find them already handled; the last branch accepts that answer.
      for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
        auto answer = f.call(channel, payload, caller);
        if (item.user_only) {
          ASSERT_FALSE(answer) << channel << " " << item.kind;
          EXPECT_EQ(answer.error().message(), kNeedsTheUser) << channel << " " << item.kind;
        } else if (caller == ChannelCaller::agent) {
          EXPECT_TRUE(answer) << channel << " " << item.kind << ": " << answer.error();
        } else if (!answer) {
          EXPECT_EQ(answer.error().message(), "审批项已经处理") << channel;  // the agent settled it already
        }
      }
      if (item.user_only) {
        // Both refusals must have left the docket pending. The same payload from the front end
        // then succeeds, which shows that the caller alone was the obstacle.
        EXPECT_EQ(f.store().review_dockets[0].status, "pending") << channel;
        auto by_the_user = f.call(channel, payload, ChannelCaller::front_end);
        EXPECT_TRUE(by_the_user) << channel << " " << item.kind << ": " << by_the_user.error();
      }
    }
  }
  // An unknown docket reaches the operation, which names the fault; reading dockets
  // stays open to the agent.
  RuntimeChannelFixture f;
  EXPECT_EQ(f.call("review:dockets:decide", Json{{"docketId", "d1"}, {"decision", "approved"}}, ChannelCaller::agent)
                .error().message(),
            "审批项不存在");
  EXPECT_TRUE(f.call("review:dockets:list", Json::object(), ChannelCaller::agent));
}

TEST(RuntimeChannelOwnOperations, CountsListsAndMailbox) {
  RuntimeChannelFixture f;
  Json stats = f.ok("review:dockets:stats");
  for (const char* key : {"total", "pending", "approved", "rejected", "changesRequested", "skipped", "archived",
                          "expiredPending", "linkedTasks"}) {
    // Every counter is present even on an empty store. A missing key would read as null here and
    // fail the comparison with 0.
    EXPECT_EQ(stats[key], 0) << key;
  }
  Json backends = f.ok("team-runtime:list-agent-backends");
  ASSERT_EQ(backends.size(), 1u);
  EXPECT_EQ(backends[0]["id"], "internal-runtime");
  EXPECT_EQ(backends[0]["label"], "Vantor Internal Runtime");

  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& s) {
    // Sessions a and c share an update time, so the expected order b, a, c checks both that the
    // newest comes first and that ties keep their stored order.
    for (auto [id, updated] : {std::pair{"a", 5}, {"b", 9}, {"c", 5}}) {
      runtime_records::CollabSessionRecord session;
      session.id = id;
      session.updated_at = updated;
      s.collab_sessions.push_back(session);
    }
    // Each docket gets the same task id, so the linkedTasks count of 4 below counts dockets that
    // have a task and not distinct tasks.
    auto docket = [](const char* id, const char* status, std::int64_t created, std::optional<std::int64_t> expires) {
      runtime_records::ReviewDocketRecord d;
      d.id = id;
      d.status = status;
      d.created_at = created;
      d.expires_at = expires;
      d.task_id = std::string("t");
      return d;
    };
    // old-pending expires at time 1, long past, while the others have no expiry. approved has the
    // latest creation time, so it would lead the list if status did not matter.
    s.review_dockets = {docket("old-pending", "pending", 1, 1), docket("approved", "approved", 9, std::nullopt),
                        docket("new-pending", "pending", 5, std::nullopt),
                        docket("wanted", "changes_requested", 3, std::nullopt)};
    runtime_records::CollabMailboxMessageRecord message;
    message.id = "m1";
    message.session_id = "a";
    message.status = "delivered";
    s.collab_mailbox_messages.push_back(message);
  }));

  std::vector<std::string> order;
  for (const Json& session : f.ok("team-runtime:list-sessions")) order.push_back(session["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c"}));
  // Two names for one operation must give the same answer.
  EXPECT_EQ(f.ok("collab:sessions:list"), f.ok("team-runtime:list-sessions"));

  stats = f.ok("team-runtime:review-docket-stats");
  EXPECT_EQ(stats["total"], 4);
  EXPECT_EQ(stats["pending"], 2);
  // An expired docket still counts as pending: old-pending appears in both figures.
  EXPECT_EQ(stats["expiredPending"], 1);
  EXPECT_EQ(stats["changesRequested"], 1);
  EXPECT_EQ(stats["linkedTasks"], 4);

  order.clear();
  for (const Json& docket : f.ok("review:dockets:list", Json{{"limit", 3}})) order.push_back(docket["id"]);
  // Pending dockets come first, newest before oldest (5, then 1), and the rest follow by creation
  // time. The limit of 3 is applied after sorting, so it is "wanted", created at 3, that drops out
  // behind "approved" at 9.
  EXPECT_EQ(order, (std::vector<std::string>{"new-pending", "old-pending", "approved"}));
  // The status filter is trimmed before it is compared.
  Json filtered = f.ok("team-runtime:list-review-dockets", Json{{"status", " changes_requested "}});
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0]["id"], "wanted");

  const auto before = f.revision();
  auto missing = f.call("team-runtime:read-mailbox");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "缺少 sessionId");
  auto unknown = f.call("team-runtime:read-mailbox", Json{{"sessionId", "zz"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "协作会话不存在");
  // Neither a missing nor an unknown session may cost a store change.
  EXPECT_EQ(f.revision(), before);

  // The answer shows the message as it was; the stored one is now read.
  Json read = f.ok("team-runtime:read-mailbox", Json{{"sessionId", "a"}, {"markRead", true}});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0]["readAt"].is_null());
  // Marking as read commits to the store, and the unread query that follows no longer finds the
  // message.
  EXPECT_GT(f.revision(), before);
  EXPECT_TRUE(f.ok("team-runtime:read-mailbox", Json{{"sessionId", "a"}, {"unreadOnly", true}}).empty());
}

TEST(RuntimeTaskChannels, ManualTaskIsCreatedTracedAndCancelled) {
  RuntimeChannelFixture f;  // no route prompts: the rule route, no model call
  // With an empty payload every field takes its default, and the route comes from rules, which is
  // why the provider has seen no request.
  Json task = f.ok("tasks:create");
  EXPECT_EQ(task["taskType"], "manual");
  EXPECT_EQ(task["status"], "pending");
  EXPECT_EQ(task["runtimeMode"], "default");
  EXPECT_EQ(task["goal"], "开发者手动创建任务");
  EXPECT_TRUE(task["ownerSessionId"].is_null());
  EXPECT_TRUE(task["metadata"].is_null());
  EXPECT_EQ(task["graph"].size(), 4u);
  EXPECT_TRUE(f.provider.requests().empty());
  const std::string id = task["id"];

  // A blank session id is treated as no owner and is not stored as text.
  Json blank_owner = f.ok("tasks:create", Json{{"sessionId", "   "}});
  EXPECT_TRUE(blank_owner["ownerSessionId"].is_null());

  Json traces = f.ok("tasks:trace", Json{{"taskId", id}});
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0]["eventType"], "created");
  EXPECT_EQ(f.ok("tasks:get", Json{{"taskId", id}})["id"], id);
  EXPECT_TRUE(f.ok("tasks:get").is_null());
  EXPECT_EQ(f.ok("tasks:list").size(), 2u);

  EXPECT_EQ(f.ok("tasks:cancel", Json{{"taskId", id}}), (Json{{"success", true}, {"taskId", id}}));
  // Cancelling twice succeeds both times and leaves a trace each time, so the task now has three:
  // created, cancelled, cancelled.
  EXPECT_EQ(f.ok("tasks:cancel", Json{{"taskId", id}})["success"], true);
  EXPECT_EQ(f.ok("tasks:get", Json{{"taskId", id}})["status"], "cancelled");
  // The limit keeps the latest entries. Traces run from oldest to newest, so taking the first two
  // would have put "created" at the front. A negative limit, checked below, returns all three.
  traces = f.ok("tasks:trace", Json{{"taskId", id}, {"limit", 2}});
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0]["eventType"], "cancelled");
  EXPECT_EQ(f.ok("tasks:trace", Json{{"taskId", id}, {"limit", -1}}).size(), 3u);
  // A limit of another kind is refused, naming it.
  auto text_limit = f.call("tasks:trace", Json{{"taskId", id}, {"limit", "2"}});
  ASSERT_FALSE(text_limit);
  EXPECT_EQ(text_limit.error().message(), "请求参数 `limit` 应为整数");

  const auto before = f.revision();
  // An unknown task is answered as a value with success false, not as a channel error. The
  // revision still rises, so it cannot be used here as a sign that a task was changed.
  EXPECT_EQ(f.ok("tasks:cancel", Json{{"taskId", "nope"}}), (Json{{"error", "任务不存在"}, {"success", false}}));
  EXPECT_GT(f.revision(), before);
}

TEST(RuntimeTaskChannels, TraceWithChildrenMergesDirectChildrenOnly) {
  RuntimeChannelFixture f;
  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& s) {
    auto task = [](const char* id, std::optional<std::string> parent) {
      runtime_records::RuntimeTask t;
      t.id = id;
      t.parent_task_id = std::move(parent);
      return t;
    };
    // A chain of three generations: root is the parent of child, and child the parent of
    // grandchild.
    s.runtime_tasks = {task("root", std::nullopt), task("child", "root"), task("grandchild", "child")};
    auto trace = [](const char* task_id, std::int64_t at) {
      runtime_records::RuntimeTrace t;
      t.task_id = task_id;
      t.event_type = std::string("e-") + task_id;
      t.created_at = at;
      return t;
    };
    // Stored out of order on purpose. Merged by time, root and its child give 2, 5, 7; the
    // grandchild's trace at 1 would come first if deeper generations were included.
    s.runtime_task_traces = {trace("child", 5), trace("root", 7), trace("grandchild", 1), trace("root", 2)};
  }));
  std::vector<std::string> seen;
  for (const Json& t : f.ok("tasks:trace", Json{{"taskId", "root"}, {"includeChildren", true}})) {
    seen.push_back(t["eventType"]);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"e-root", "e-child", "e-root"}));
  // The flag must be a real boolean; the text "true" is refused, naming the parameter.
  auto text_flag = f.call("tasks:trace", Json{{"taskId", "root"}, {"includeChildren", "true"}});
  ASSERT_FALSE(text_flag);
  EXPECT_EQ(text_flag.error().message(), "请求参数 `includeChildren` 应为布尔值");
}

TEST(RuntimeTaskResume, SimpleRouteSavesTheArtifactAndCompletes) {
  RuntimeChannelFixture f;
  // No prompts are installed, so the task gets the rule route and resumes without any role having
  // to approve it.
  const std::string id = f.ok("tasks:create", Json{{"sessionId", "s-1"}})["id"];
  Json answer = f.ok("tasks:resume", Json{{"taskId", id}});
  EXPECT_EQ(answer, (Json{{"error", nullptr}, {"success", true}, {"taskId", id}}));

  std::vector<std::string> nodes;
  for (const Json& event : f.runtime_events("runtime:task-node-changed")) {
    nodes.push_back(event["payload"]["nodeId"]);
    EXPECT_EQ(event["sessionId"], "s-1");
  }
  // The order is that of the emitted events: the artifact is saved before the review and
  // execute_tools nodes change. Each event also carries the task's owner session.
  EXPECT_EQ(nodes, (std::vector<std::string>{"plan", "retrieve", "save_artifact", "review", "execute_tools"}));

  Json stored = f.ok("tasks:get", Json{{"taskId", id}});
  EXPECT_EQ(stored["status"], "completed");
  // Taking the last artifact relies on the saved file being appended after the others.
  const Json& saved = stored["artifacts"].back();
  EXPECT_EQ(saved["type"], "saved-artifact");
  const fs::path file = saved["path"].get<std::string>();
  // The file lands under the workspace_dir set by the fixture, and its name comes from the task
  // id, so two tasks do not write to the same file.
  EXPECT_EQ(file.parent_path(), f.home.root() / "ws" / "manuscripts" / "runtime-tasks");
  EXPECT_EQ(file.filename(), id + "-artifact.md");
  EXPECT_TRUE(fs::is_regular_file(file));

  const store::AppStore store = f.store();
  // A completed run leaves one work item that refers back to the owner session.
  ASSERT_EQ(store.work_items.size(), 1u);
  EXPECT_EQ(store.work_items[0].type, "runtime-artifact");
  EXPECT_EQ(store.work_items[0].refs.session_ids, std::vector<std::string>{"s-1"});
  // A blank id gets the same answer as an unknown task, again as a value and not an error.
  EXPECT_EQ(f.ok("tasks:resume", Json{{"taskId", " "}}), (Json{{"error", "任务不存在"}, {"success", false}}));
}

TEST(RuntimeTaskResume, TwoRejectionsBlockTheTaskWithARepairItem) {
  RuntimeChannelFixture f;
  f.install_prompt("subagent_orchestrator.txt");
  // The stub gives a rejecting answer to the roles, so the first review fails, the repair pass is
  // reviewed with the same words, and the second rejection ends the task.
  f.model_answers(R"({"summary":"needs more sources","approved":false,"issues":["thin evidence"]})");
  const std::string id = f.ok("tasks:create", Json{{"metadata", Json{{"forceMultiAgent", true}}}})["id"];
  Json answer = f.ok("tasks:resume", Json{{"taskId", id}});
  EXPECT_EQ(answer, (Json{{"error", "reviewer rejected execution"}, {"success", false}, {"taskId", id}}));

  Json stored = f.ok("tasks:get", Json{{"taskId", id}});
  EXPECT_EQ(stored["status"], "failed");
  EXPECT_EQ(stored["lastError"], "reviewer rejected execution");
  // A rejected run must not leave an artifact that looks like a finished result.
  for (const Json& artifact : stored["artifacts"]) EXPECT_NE(artifact["type"], "saved-artifact");
  const store::AppStore store = f.store();
  ASSERT_EQ(store.work_items.size(), 1u);
  EXPECT_EQ(store.work_items[0].type, "runtime-repair");
  EXPECT_EQ(store.work_items[0].priority, 1);
  // The work item's summary is the model's own summary text, which tells the user what is lacking.
  EXPECT_EQ(store.work_items[0].summary, std::optional<std::string>("needs more sources"));

  std::vector<std::string> trace_types;
  for (const Json& trace : f.ok("tasks:trace", Json{{"taskId", id}})) trace_types.push_back(trace["eventType"]);
  // The two repair traces lie between the first orchestration and the failure, so the task fails
  // after one repair pass and does not loop.
  EXPECT_EQ(trace_types, (std::vector<std::string>{"created", "resumed", "subagent.completed", "repair.generated",
                                                   "repair.pass_completed", "failed"}));
  // The repair planner saw the reviewer's issues; the repair pass ran as its own task id.
  bool planner_asked = false;
  for (const auto& request : f.provider.requests()) {
    // A request body is JSON, so the quotes around the issue arrive escaped. The raw string
    // therefore looks for backslash and quote, not for a bare quote.
    planner_asked = planner_asked || request.body.find(R"(Reviewer issues: [\"thin evidence\"])") != std::string::npos;
  }
  EXPECT_TRUE(planner_asked);
  EXPECT_FALSE(f.runtime_events("runtime:subagent-started").empty());
}

TEST(RuntimeOrchestration, MissingTemplateRunsNoRole) {
  RuntimeChannelFixture f;
  runtime_records::IntentRoute route;
  route.intent = "discussion";
  auto result = runtime_orchestration::run_prompt_subagent_orchestration_for_task(
      &f.events, Json::object(), "default", "t-1", std::nullopt, route, "hi");
  ASSERT_TRUE(result) << result.error();
  // A missing template is a successful result with no outputs and a placeholder section, so
  // callers must not take success as proof that roles ran. An event sink is passed, which makes
  // the empty event list below meaningful.
  EXPECT_EQ(*result, (Json{{"outputs", Json::array()}, {"promptSection", "subagent prompt unavailable"}}));
  EXPECT_TRUE(f.events.events().empty());
  EXPECT_TRUE(f.provider.requests().empty());
}

TEST(RuntimeOrchestration, RoleOutputsFollowTheAnswerRules) {
  RuntimeChannelFixture f;
  f.install_prompt("subagent_orchestrator.txt");
  f.model_answers("just some words");
  runtime_records::IntentRoute route;
  route.intent = "knowledge_retrieval";
  route.goal = "find it";
  auto result = runtime_orchestration::run_prompt_subagent_orchestration_for_task(
      nullptr, f.store().settings, "default", "t-1", std::nullopt, route, "hi");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ((*result)["outputs"].size(), 3u);
  // An answer that is not JSON is kept whole as the summary and the other fields take defaults.
  // Note that approved defaults to true, so plain words do not count as a rejection.
  EXPECT_EQ((*result)["outputs"][0],
            (Json{{"approved", true}, {"artifact", nullptr}, {"handoff", nullptr}, {"issues", Json::array()},
                  {"learningCandidates", Json::array()}, {"risks", Json::array()}, {"roleId", "planner"},
                  {"summary", "just some words"}}));
  // The second role saw the first one's output.
  const auto requests = f.provider.requests();
  // One request per role. The count is asserted first because the next line reads the second
  // request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].body.find("just some words"), std::string::npos);
}

TEST(RuntimeQuery, ApprovalRouteStopsBeforeTheTurnWhateverTheModelSays) {
  RuntimeChannelFixture f;
  f.install_prompt("route_intent_system.txt");
  f.install_prompt("route_intent_user.txt");
  // The model explicitly denies the need for approval, while the query's metadata demands it. The
  // metadata has to win.
  f.model_answers(R"({"intent":"direct_answer","recommended_role":"planner","requires_human_approval":false})");
  Json answer = f.ok("runtime:query", Json{{"sessionId", "s-9"},
                                           {"message", "publish it"},
                                           {"metadata", Json{{"requiresHumanApproval", true}}}});
  EXPECT_EQ(answer["pendingApproval"], true);
  EXPECT_EQ(answer["response"], "");
  EXPECT_EQ(answer["sessionId"], "s-9");
  EXPECT_TRUE(answer["orchestration"].is_null());
  EXPECT_EQ(answer["route"]["requiresHumanApproval"], true);
  EXPECT_EQ(answer["approval"]["status"], "pending");
  // The source key joins session and intent. The intent is read from the answer because the test
  // does not fix which one the route ends with.
  EXPECT_EQ(answer["approval"]["sourceKey"], "s-9:" + answer["route"]["intent"].get<std::string>());
  EXPECT_FALSE(f.provider.requests().empty());  // the model route was asked

  auto checkpoints = f.runtime_events("runtime:checkpoint");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0]["payload"]["checkpointType"], "chat.tool_confirm_request");
  // The confirm request uses the approval's id as its call id, which ties the checkpoint to the
  // pending approval.
  EXPECT_EQ(checkpoints[0]["payload"]["payload"]["callId"], answer["approval"]["approvalId"]);
  auto metrics =
      diagnostics::metrics_slot(f.state).with([](const auto& d) { return d.runtime_query_metrics.size(); }, "x");
  // No query metric is recorded, since the query stopped before a chat turn took place.
  EXPECT_EQ(*metrics, 0u);
  auto snapshot = runtime::approval_runtime::runtime_approval_snapshot(f.state);
  EXPECT_EQ(snapshot->pending_count, 1u);

  // Without a session: no confirm-request checkpoint and the source key names "new-session".
  f.events.clear();
  Json sessionless = f.ok("runtime:query", Json{{"metadata", Json{{"requiresHumanApproval", true}}}});
  EXPECT_TRUE(sessionless["sessionId"].is_null());
  EXPECT_TRUE(sessionless["approval"]["approval"].is_null());
  EXPECT_TRUE(sessionless["approval"]["sourceKey"].get<std::string>().starts_with("new-session:"));
  EXPECT_TRUE(f.runtime_events("runtime:checkpoint").empty());
}

TEST(RuntimeQuery, FailedRealChildrenDoNotEndTheQueryBeforeTheApprovalGate) {
  RuntimeChannelFixture f;
  // This front end carries no application state, so every child fails on its worker; a
  // failed child is an output of the run, not an error of the query.
  auto answer = f.call("runtime:query", Json{{"sessionId", "s-3"},
                                             {"metadata", Json{{"forceMultiAgent", true},
                                                               {"useRealSubagents", true},
                                                               {"requiresHumanApproval", true}}}});
  ASSERT_TRUE(answer) << answer.error();
  const auto finished = f.runtime_events("runtime:subagent-finished");
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(finished.empty());
  for (const Json& event : finished) EXPECT_EQ(event["payload"]["status"], "failed");
  // The approval is still registered, so the query went on past the failed children to the
  // approval gate.
  EXPECT_EQ(runtime::approval_runtime::runtime_approval_snapshot(f.state)->pending_count, 1u);
}

TEST(RuntimeQuery, AnsweredQueryRecordsMetricAndCheckpoints) {
  RuntimeChannelFixture f;  // no route prompts: the rule route
  // Echoes the message, so the response shows which text reached the provider. Declared after the
  // fixture, it is destroyed before the state it was given.
  testing::FakeChatProvider provider(f.state, [](const testing::ProviderCall& call) -> Result<std::string> {
    return "answer to " + call.message;
  });
  Json answer = f.ok("runtime:query", Json{{"sessionId", "s-2"}, {"message", "hello"}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["sessionId"], "s-2");
  EXPECT_EQ(answer["response"], "answer to hello");
  // A query that ran its turn leaves the key out and does not set it to false, so readers should
  // test for its presence.
  EXPECT_FALSE(answer.contains("pendingApproval"));

  auto metrics = diagnostics::metrics_slot(f.state).with([](const auto& d) { return d.runtime_query_metrics; }, "x");
  ASSERT_EQ(metrics->size(), 1u);
  EXPECT_EQ(metrics->front().session_id, "s-2");
  // "answer to " has 10 characters and "hello" has 5, which gives 15.
  EXPECT_EQ(metrics->front().response_chars, 15);

  std::vector<std::string> stored;
  for (const auto& checkpoint : f.store().session_checkpoints) {
    if (checkpoint.session_id == "s-2") stored.push_back(checkpoint.checkpoint_type);
  }
  // The route checkpoint must be both stored under the session and announced as an event; the loop
  // below covers the second half.
  EXPECT_NE(std::find(stored.begin(), stored.end(), "runtime.route"), stored.end());
  bool announced = false;
  for (const Json& event : f.runtime_events("runtime:checkpoint")) {
    announced = announced || event["payload"]["checkpointType"] == "runtime.route";
  }
  EXPECT_TRUE(announced);
  // At least one checkpoint is stored for the session, so a limit of 1 gives exactly one entry.
  Json listed = f.ok("runtime:get-checkpoints", Json{{"sessionId", "s-2"}, {"limit", 1}});
  EXPECT_EQ(listed.size(), 1u);
}

TEST(RuntimeSessionViews, RunStateForkAndResume) {
  RuntimeChannelFixture f;
  Json state = f.ok("chat:get-runtime-state", Json{{"sessionId", "s-1"}});
  // This channel takes the session id as a bare string. An object payload is not an error but
  // yields an empty id, while the bare " s-3 " below is read and trimmed.
  EXPECT_EQ(state["sessionId"], "");
  EXPECT_EQ(state["isProcessing"], false);
  EXPECT_FALSE(state.contains("error"));
  EXPECT_EQ(f.ok("chat:get-runtime-state", " s-3 ")["sessionId"], "s-3");

  const auto before = f.revision();
  EXPECT_EQ(f.ok("runtime:fork-session"), (Json{{"error", "会话不存在"}, {"success", false}}));
  // A fork that finds no session still raises the revision, although its answer reports a failure.
  EXPECT_GT(f.revision(), before);
  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& s) {
    store::ChatSessionRecord session;
    session.id = "s-1";
    session.title = "T";
    s.chat_sessions.push_back(session);
  }));
  Json forked = f.ok("runtime:fork-session", Json{{"sessionId", "s-1"}});
  EXPECT_EQ(forked["success"], true);
  // The fork gets an id of its own and does not reuse the source session's.
  EXPECT_NE(forked["forkedSessionId"], "s-1");
  // No session x is stored, yet resume succeeds and echoes the id, so its answer says nothing
  // about whether the session exists.
  EXPECT_EQ(f.ok("runtime:resume", Json{{"sessionId", "x"}}), (Json{{"sessionId", "x"}, {"success", true}}));
}

}  // namespace
}  // namespace vantor::commands::runtime_channel
