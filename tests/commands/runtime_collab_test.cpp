/*
 * Drives the team session, member, mailbox, report and tool channels through handle_channel and
 * checks three things: the answer, the runtime events sent, and whether the store's revision
 * moved, which stands for a save being scheduled. Most tests start from an empty store and build
 * their sessions and members through the same channels, so they clear the recorder once the setup
 * is done. The last two tests break the store on purpose, one with a path that cannot be written
 * and one with a damaged lock. They check that a call that cannot be saved changes nothing, and
 * that the damaged lock is reported by name.
 */
#include "commands/runtime_collab/runtime_collab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/runtime/runtime_channel.h"
#include "persistence/store_access.h"
#include "runtime_records/collab.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::runtime_collab {
namespace runtime_collab_test {

// An empty store and a recorder for one test. Setup made through the helpers below is announced
// like any other call and stays in the recorder until it is cleared. The home is declared before
// the state because the state's path is built from it.
struct TeamWorld {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  Result<Json> call(std::string channel, Json payload = Json::object()) {
    return handle_channel(events, ChannelCall(std::move(channel), std::move(payload), ChannelCaller::front_end),
                          state);
  }
  // The channel name is passed on as a copy, because the failure text still needs it, while the
  // payload can be moved.
  Json ok(std::string channel, Json payload = Json::object()) {
    auto answer = call(channel, std::move(payload));
    EXPECT_TRUE(answer) << channel << ": " << answer.error();
    return answer ? *answer : Json();
  }
  // For calls that must be refused. If the call answers after all, the failure shows the answer
  // and the empty string returned makes the caller's comparison fail too.
  std::string error(std::string channel, Json payload = Json::object()) {
    auto answer = call(channel, std::move(payload));
    EXPECT_FALSE(answer) << channel << " answered " << answer->dump();
    return answer ? std::string() : answer.error().message();
  }
  // The runtime event envelopes sent so far, in order.
  std::vector<Json> envelopes() const { return events.payloads_of("runtime:event"); }
  std::vector<std::string> event_types() const {
    std::vector<std::string> types;
    for (const Json& envelope : envelopes()) types.push_back(envelope["eventType"]);
    return types;
  }
  // Tests read this before and after a call: an equal value means that no save was scheduled, a
  // larger one that the store was changed.
  std::uint64_t revision() const { return state.store_revision->load(); }
  // Copies the whole store out of the store step, so a test can look at it without holding on to
  // the state.
  store::AppStore store() const { return *persistence::with_store(state, [](const store::AppStore& s) { return s; }); }

  // The events of this call stay in the recorder, as do those of new_member.
  std::string new_session(Json payload = Json::object()) {
    return ok("collab:sessions:create", std::move(payload))["id"];
  }
  std::string new_member(const std::string& session_id, const std::string& name) {
    return ok("team-runtime:add-member", Json{{"sessionId", session_id}, {"displayName", name}})["id"];
  }
};

TEST(TeamRuntimeSessions, ATeamGetsItsCoordinatorAnnouncedBeforeTheSession) {
  struct Case {
    Json payload;
    bool coordinator;
  };
  // The first two cases show that runtimeMode and source are trimmed and compared without regard
  // to case, and that either one is enough to make a team: " Team " as the mode, or "
  // Team-Workbench " as the source beside a default mode. The last two give neither.
  const std::vector<Case> cases = {
      {{{"runtimeMode", " Team "}, {"ownerSessionId", "chat-1"}}, true},
      {{{"runtimeMode", "default"}, {"source", " Team-Workbench "}}, true},
      {{{"runtimeMode", "default"}, {"source", "internal"}}, false},
      {Json::object(), false},
  };
  for (const Case& item : cases) {
    TeamWorld world;
    const Json session = world.ok("collab:sessions:create", item.payload);
    const auto envelopes = world.envelopes();
    // An absent owner becomes the empty string here, which the check at the end turns into an
    // expected null.
    const std::string owner = item.payload.value("ownerSessionId", "");
    if (item.coordinator) {
      ASSERT_EQ(world.event_types(),
                (std::vector<std::string>{"runtime:collab-member-changed", "runtime:collab-session-changed"}))
          << item.payload.dump();
      const Json& member = envelopes[0]["payload"];
      EXPECT_EQ(member.size(), 2u);
      EXPECT_EQ(member["collabSessionId"], session["id"]);
      // The session in the answer already names its coordinator, and the member announced first is
      // that same record.
      EXPECT_EQ(member["member"]["id"], session["coordinatorMemberId"]);
      EXPECT_EQ(member["member"]["roleId"], "leader");
      // The member event keeps its lineage null even in the first case, where the session has an
      // owner chat. Only the session event carries the owner.
      EXPECT_TRUE(envelopes[0]["sessionId"].is_null());
    } else {
      ASSERT_EQ(world.event_types(), std::vector<std::string>{"runtime:collab-session-changed"}) << item.payload.dump();
      EXPECT_TRUE(world.store().collab_members.empty());
    }
    // The session event is the last one in both branches, so back() fits one envelope as well as
    // two.
    const Json& changed = envelopes.back();
    EXPECT_EQ(changed["payload"], (Json{{"collabSessionId", session["id"]}, {"session", session}}));
    // The session event names the chat session that owns the team, and nothing else.
    EXPECT_EQ(changed["sessionId"], owner.empty() ? Json(nullptr) : Json(owner));
    EXPECT_TRUE(changed["taskId"].is_null());
    EXPECT_TRUE(changed["runtimeId"].is_null());
  }
}

TEST(TeamRuntimeSessions, SnapshotReadsTheSessionIdAndOnlyWholePositiveLimits) {
  TeamWorld world;
  for (const Json& missing : {Json{{"sessionId", "   "}}, Json::object(), Json{{"sessionId", 7}}, Json("x")}) {
    EXPECT_EQ(world.error("team-runtime:get-session", missing), "缺少 sessionId") << missing.dump();
  }
  EXPECT_EQ(world.error("collab:sessions:get", Json{{"sessionId", "nope"}}), "协作会话不存在");

  const std::string id = world.new_session();
  // Seven messages, "m0" to "m6", are more than the limit of 5 used below, so a cut shows.
  for (int i = 0; i < 7; ++i) {
    world.ok("collab:mailbox:post", Json{{"sessionId", id}, {"body", "m" + std::to_string(i)}});
  }
  // Zero, a negative number, null, a fraction and a string are no usable limits. They are ignored
  // rather than refused, and all seven messages come back.
  for (const Json& limit : {Json(0), Json(-3), Json(nullptr), Json(2.5), Json("5")}) {
    const Json snapshot = world.ok("team-runtime:get-session", Json{{"sessionId", id}, {"mailboxLimit", limit}});
    EXPECT_EQ(snapshot["mailbox"].size(), 7u) << limit.dump();
  }
  // Five out of seven drops the two oldest: the list keeps its order and runs from "m2" to "m6".
  // The blanks around the id are trimmed.
  const Json cut = world.ok("collab:sessions:get", Json{{"sessionId", " " + id + " "}, {"mailboxLimit", 5}});
  ASSERT_EQ(cut["mailbox"].size(), 5u);
  EXPECT_EQ(cut["mailbox"][0]["body"], "m2");
  EXPECT_EQ(cut["mailbox"][4]["body"], "m6");
  for (const char* key : {"members", "reports", "session", "tasks"}) EXPECT_TRUE(cut.contains(key)) << key;
}

TEST(TeamRuntimeSessions, StatusAndCoordinatorChangesAnnounceTheSessionAndFailuresNothing) {
  TeamWorld world;
  const std::string id = world.new_session(Json{{"ownerSessionId", "chat-9"}});
  const std::string member = world.new_member(id, "Ann");
  world.events.clear();

  EXPECT_EQ(world.error("team-runtime:pause-session", Json{{"sessionId", " "}}), "缺少 sessionId");
  // Pausing a paused session succeeds and is announced again, so the two rounds account for two of
  // the five events counted below.
  for (int round = 0; round < 2; ++round) {
    const Json paused = world.ok("team-runtime:pause-session", Json{{"sessionId", id}});
    EXPECT_EQ(paused["status"], "paused");
  }
  EXPECT_EQ(world.ok("team-runtime:resume-session", Json{{"sessionId", id}})["status"], "active");
  const Json archived = world.ok("team-runtime:archive-session", Json{{"sessionId", id}});
  EXPECT_EQ(archived["status"], "archived");
  EXPECT_FALSE(archived["completedAt"].is_null());
  // The session is archived by now, and its coordinator can still be set.
  const Json led = world.ok("team-runtime:set-session-coordinator", Json{{"sessionId", id}, {"memberId", member}});
  EXPECT_EQ(led["coordinatorMemberId"], member);
  const auto envelopes = world.envelopes();
  // Two pauses, one resume, one archive and one coordinator change. The refused pause with a blank
  // id added nothing.
  ASSERT_EQ(envelopes.size(), 5u);
  for (const Json& envelope : envelopes) {
    EXPECT_EQ(envelope["eventType"], "runtime:collab-session-changed");
    EXPECT_EQ(envelope["sessionId"], "chat-9");
  }
  EXPECT_EQ(envelopes.back()["payload"], (Json{{"collabSessionId", id}, {"session", led}}));

  // A failed step answers the runtime's text, announces nothing and saves nothing.
  world.events.clear();
  // Taken after all the successful calls, so any movement up to the check below would come from a
  // refused one.
  const auto revision = world.revision();
  EXPECT_EQ(world.error("team-runtime:archive-session", Json{{"sessionId", "nope"}}), "协作会话不存在");
  EXPECT_EQ(world.error("team-runtime:set-session-coordinator", Json{{"sessionId", id}, {"memberId", "ghost"}}),
            "协作成员不存在或不属于该会话");
  EXPECT_EQ(world.error("team-runtime:set-session-coordinator", Json{{"sessionId", id}}), "缺少 memberId");
  EXPECT_EQ(world.error("team-runtime:add-member", Json{{"sessionId", "nope"}}), "协作会话不存在");
  EXPECT_TRUE(world.envelopes().empty());
  EXPECT_EQ(world.revision(), revision);
  // The counterpart to the check above: a call that succeeds does move the revision, so the equal
  // value there means something. It also shows that an archived session can be resumed.
  world.ok("team-runtime:resume-session", Json{{"sessionId", id}});
  EXPECT_GT(world.revision(), revision);
}

TEST(TeamRuntimeMembers, ChangesAnnounceTheirRecordUnderTheSessionId) {
  TeamWorld world;
  const std::string id = world.new_session();
  // An unknown session lists as empty, just like a known one without members, while a blank id is
  // refused at the end of this test.
  EXPECT_EQ(world.ok("team-runtime:list-members", Json{{"sessionId", id}}), Json::array());
  EXPECT_EQ(world.ok("team-runtime:list-members", Json{{"sessionId", "nobody"}}), Json::array());
  world.events.clear();

  const Json added = world.ok("collab:members:add", Json{{"sessionId", id}, {"name", "Bo"}});
  const Json renamed = world.ok("team-runtime:rename-member",
                                Json{{"sessionId", id}, {"memberId", added["id"]}, {"displayName", "Bea"}});
  EXPECT_EQ(renamed["displayName"], "Bea");
  const Json down = world.ok("team-runtime:shutdown-member", Json{{"sessionId", id}, {"memberId", added["id"]}});
  EXPECT_EQ(down["status"], "offline");
  const auto envelopes = world.envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  // The answers in the order of their calls, so that envelope i is compared with the record call i
  // returned.
  const std::vector<Json> records = {added, renamed, down};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(envelopes[i]["eventType"], "runtime:collab-member-changed");
    EXPECT_EQ(envelopes[i]["payload"], (Json{{"collabSessionId", id}, {"member", records[i]}}));
    EXPECT_TRUE(envelopes[i]["sessionId"].is_null());
  }
  const Json listed = world.ok("team-runtime:list-members", Json{{"sessionId", id}});
  ASSERT_EQ(listed.size(), 1u);
  // Shutting a member down does not remove it: the record stays in the list with the status
  // "offline".
  EXPECT_EQ(listed[0], down);
  EXPECT_EQ(world.error("team-runtime:rename-member", Json{{"sessionId", id}}), "缺少 memberId");
  EXPECT_EQ(world.error("team-runtime:list-members", Json{{"sessionId", ""}}), "缺少 sessionId");
}

TEST(TeamRuntimeMailbox, ListsFilterByMemberTaskUnreadAndAWholeLimit) {
  TeamWorld world;
  const std::string id = world.new_session();
  const std::string ann = world.new_member(id, "Ann");
  const std::string bo = world.new_member(id, "Bo");
  world.events.clear();
  // The three messages differ in who is named: Ann as sender, Ann as receiver, and Bo as sender.
  // That lets the filters below tell them apart.
  const Json first = world.ok("collab:mailbox:post", Json{{"sessionId", id}, {"fromMemberId", ann}, {"body", "a->b"}});
  world.ok("team-runtime:send-message", Json{{"sessionId", id}, {"toMemberId", ann}, {"body", "to a"}});
  world.ok("team-runtime:send-message", Json{{"sessionId", id}, {"fromMemberId", bo}, {"body", "b"}});
  const auto envelopes = world.envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  EXPECT_EQ(envelopes[0]["eventType"], "runtime:collab-message-delivered");
  EXPECT_EQ(envelopes[0]["payload"], (Json{{"collabSessionId", id}, {"message", first}}));

  // Ann reads her mailbox, which marks her two messages read.
  world.ok("team-runtime:read-mailbox", Json{{"sessionId", id}, {"memberId", ann}});

  // Takes the query by value because it adds the session id to it, and returns the bodies in the
  // order the channel lists them.
  auto bodies = [&](Json query) {
    query["sessionId"] = id;
    std::vector<std::string> found;
    for (const Json& message : world.ok("team-runtime:list-messages", query)) found.push_back(message["body"]);
    return found;
  };
  using Bodies = std::vector<std::string>;
  EXPECT_EQ(bodies(Json::object()), (Bodies{"a->b", "to a", "b"}));
  EXPECT_EQ(bodies(Json{{"memberId", ann}}), (Bodies{"a->b", "to a"}));  // sent and received
  EXPECT_EQ(bodies(Json{{"unreadOnly", "true"}}), (Bodies{"a->b", "to a", "b"}));  // only true is true
  // Ann's read took care of "a->b" and "to a", which leaves "b" as the one unread message.
  EXPECT_EQ(bodies(Json{{"unreadOnly", true}}), (Bodies{"b"}));
  // A limit of 0 means no limit, while 2 keeps the two newest and still lists the older of them
  // first.
  EXPECT_EQ(bodies(Json{{"limit", 0}}), (Bodies{"a->b", "to a", "b"}));
  EXPECT_EQ(bodies(Json{{"limit", 2}}), (Bodies{"to a", "b"}));
  // Blank filters count as not given, so they do not look for a member or task with an empty id.
  EXPECT_EQ(bodies(Json{{"memberId", "  "}, {"taskId", ""}}), (Bodies{"a->b", "to a", "b"}));
  EXPECT_EQ(world.ok("team-runtime:list-messages", Json{{"sessionId", "nope"}}), Json::array());

  // A report request fills in the defaults it lacks and keeps what it is given.
  const Json asked = world.ok("team-runtime:request-report", Json{{"sessionId", id}, {"toMemberId", bo}});
  EXPECT_EQ(asked["body"], "请提交当前任务进度、阻塞点、下一步和可用产物。");
  EXPECT_EQ(asked["kind"], "report_request");
  const Json own = world.ok("team-runtime:request-report", Json{{"sessionId", id}, {"body", "status?"}});
  EXPECT_EQ(own["body"], "status?");
  EXPECT_EQ(world.event_types().back(), "runtime:collab-message-delivered");
}

TEST(TeamRuntimeReports, SubmitListAndTheWakeTick) {
  TeamWorld world;
  const std::string id = world.new_session();
  const std::string ann = world.new_member(id, "Ann");
  world.events.clear();
  const Json report = world.ok("collab:reports:submit", Json{{"sessionId", id}, {"memberId", ann}, {"summary", "half"}});
  world.ok("team-runtime:submit-report", Json{{"sessionId", id}, {"memberId", ann}, {"summary", "done"}});
  ASSERT_EQ(world.envelopes().size(), 2u);
  EXPECT_EQ(world.envelopes()[0]["eventType"], "runtime:collab-report-submitted");
  EXPECT_EQ(world.envelopes()[0]["payload"], (Json{{"collabSessionId", id}, {"report", report}}));
  EXPECT_EQ(world.error("team-runtime:submit-report", Json{{"sessionId", id}}), "缺少 memberId");

  // With two reports stored, a limit of 1 keeps the later one, "done", and drops "half".
  const Json newest = world.ok("team-runtime:list-reports", Json{{"sessionId", id}, {"limit", 1}});
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0]["summary"], "done");
  EXPECT_EQ(world.ok("team-runtime:list-reports", Json{{"sessionId", id}, {"memberId", ann}}).size(), 2u);
  // An unknown member is no error when listing: it just matches no report.
  EXPECT_EQ(world.ok("team-runtime:list-reports", Json{{"sessionId", id}, {"memberId", "other"}}), Json::array());

  world.events.clear();
  // Read after the two submissions. It serves both the refused ticks and the successful one, none
  // of which may move it.
  const auto revision = world.revision();
  EXPECT_EQ(world.error("team-runtime:tick-reports", Json::object()), "缺少 sessionId");
  EXPECT_EQ(world.error("team-runtime:tick-reports", Json{{"sessionId", "nope"}}), "协作会话不存在");
  EXPECT_TRUE(world.envelopes().empty());
  EXPECT_EQ(world.revision(), revision);

  // A tick that finds nothing due is announced once, and schedules no save: it changed
  // nothing.
  const Json outcome = world.ok("team-runtime:tick-reports", Json{{"sessionId", " " + id}});
  for (const char* key :
       {"activeMemberCount", "coordinatorShouldWake", "requestedReportCount", "settledMemberCount", "staleReportCount"}) {
    EXPECT_TRUE(outcome.contains(key)) << key;
  }
  ASSERT_EQ(world.envelopes().size(), 1u);
  EXPECT_EQ(world.envelopes()[0]["eventType"], "runtime:collab-report-tick");
  EXPECT_EQ(world.envelopes()[0]["payload"], (Json{{"collabSessionId", id}, {"outcome", outcome}}));
  EXPECT_EQ(world.revision(), revision);
}

TEST(TeamRuntimeTools, DescriptorsContractAndRunningActions) {
  TeamWorld world;
  const Json tools = world.ok("team-runtime:list-tools");
  // The count and the two ends of the list are fixed, so adding, removing or moving a tool at
  // either end needs a change here.
  ASSERT_EQ(tools.size(), 16u);
  EXPECT_EQ(tools.front()["name"], "team.session.create");
  EXPECT_EQ(tools.back()["name"], "team.blocker.raise");
  // Collects the tools that are not marked as mutating, in list order. A tool whose flag changes
  // enters or leaves this list and fails the comparison below.
  std::vector<std::string> reading;
  for (const Json& tool : tools) {
    EXPECT_EQ(tool.size(), 3u);
    if (!tool["mutating"].get<bool>()) reading.push_back(tool["name"]);
  }
  EXPECT_EQ(reading, (std::vector<std::string>{"team.session.get", "team.session.list", "team.members.list",
                                               "team.member.match", "team.task.list"}));

  const Json contract = world.ok("team-runtime:mcp-contract");
  // Asking twice must give an equal contract: it holds nothing that changes from one call to the
  // next.
  EXPECT_EQ(contract, world.ok("team-runtime:mcp-contract"));
  EXPECT_EQ(contract["serverName"], "vantor-team");
  // The contract lists its tools twice, directly and inside a ready tools/list response, and both
  // lists must have the same length.
  EXPECT_EQ(contract["tools"].size(), contract["toolsListResponse"]["tools"].size());
  EXPECT_EQ(contract.size(), 3u);

  // Without a "payload" key the whole payload is the tool's arguments.
  const Json whole = world.ok("team-runtime:execute-tool", Json{{"action", "team.session.create"}, {"title", "Whole"}});
  EXPECT_EQ(whole["title"], "Whole");
  // Under "payload" they come whole: a key beside them would be lost, so it is refused.
  const Json inner =
      world.ok("team-runtime:execute-tool", Json{{"action", "team.session.create"}, {"payload", {{"title", "In"}}}});
  EXPECT_EQ(inner["title"], "In");
  // A null "payload" is accepted and works as no arguments. The two sessions listed are "Whole"
  // and "In", created just above.
  EXPECT_EQ(world.ok("team-runtime:execute-tool", Json{{"action", "team.session.list"}, {"payload", nullptr}}).size(), 2u);
  // The same null with a tool that needs a session is refused for the missing id, not for the null
  // itself.
  EXPECT_EQ(world.error("team-runtime:execute-tool", Json{{"action", "team.members.list"}, {"payload", nullptr}}),
            "缺少 sessionId");

  // The tools announce nothing; a refused or failed run saves nothing.
  EXPECT_TRUE(world.envelopes().empty());
  // The sessions created above have already moved the revision, so it is read afresh for the
  // refused calls and the read that follow.
  const auto revision = world.revision();
  EXPECT_EQ(world.error("team-runtime:execute-tool", Json{{"action", "   "}}), "缺少 action");
  EXPECT_EQ(world.error("team-runtime:execute-tool", Json{{"action", "team.nothing"}}),
            "unsupported team tool action: team.nothing");
  EXPECT_EQ(world.error("team-runtime:execute-mcp-tool", Json{{"toolName", ""}}), "缺少 toolName");
  // The tool name is a known one, so the refusal comes from "arguments" being a number.
  EXPECT_EQ(world.error("team-runtime:execute-mcp-tool", Json{{"toolName", "team_list_members"}, {"arguments", 3}}),
            "MCP tool arguments must be a JSON object");
  EXPECT_EQ(world.revision(), revision);

  const std::string id = inner["id"];
  // No "arguments" object is given here: the session id stands beside toolName, as it did beside
  // "action" for the other tool channel.
  const Json members =
      world.ok("team-runtime:execute-mcp-tool", Json{{"toolName", "team_list_members"}, {"sessionId", id}});
  EXPECT_FALSE(members.is_null());
  // A run that only reads schedules no save; one that changes the store does.
  EXPECT_EQ(world.revision(), revision);
  world.ok("team-runtime:execute-tool", Json{{"action", "team.session.create"}, {"payload", {{"title", "Later"}}}});
  EXPECT_GT(world.revision(), revision);
}

// On a store that cannot be saved (its folder is a file) the tick and the two tool
// channels still answer a call that changes nothing, while one that would change
// something answers the failed save and leaves the store as it was.
TEST(TeamRuntimeTools, OnAStoreThatCannotBeSavedOnlyCallsThatChangeNothingAnswer) {
  testing::TempHome home;
  testing::EventRecorder events;
  // A plain file takes the name of the folder that the state path runs through, so nothing can be
  // written below it and a save has to fail.
  std::ofstream(home.root() / "not-a-folder") << "x";
  // The records are put in directly, since creating them through the channels would need the save
  // that cannot work here.
  store::AppStore seeded;
  for (const char* id : {"team", "other-team"}) {
    runtime_records::CollabSessionRecord session;
    session.id = id;
    session.status = "active";
    seeded.collab_sessions.push_back(session);
  }
  auto member = [&](const char* id, const char* session, const char* status) {
    runtime_records::CollabMemberRecord record;
    record.id = id;
    record.session_id = session;
    record.status = status;
    record.last_report_at = 0;  // long due when working
    seeded.collab_members.push_back(record);
  };
  member("ann", "team", "working");
  member("bob", "team", "idle");
  member("cat", "team", "idle");
  member("dan", "other-team", "working");
  // Gives message_type and kind the same value, so that the record reads the same through either
  // field.
  auto message = [&](const char* id, const char* to, const char* type) {
    runtime_records::CollabMailboxMessageRecord record;
    record.id = id;
    record.session_id = "team";
    record.to_member_id = to;
    record.message_type = record.kind = type;
    seeded.collab_mailbox_messages.push_back(record);
  };
  message("ask-ann", "ann", "report_request");  // ann is asked already
  message("note-bob", "bob", "message");        // unread
  AppState state(home.root() / "not-a-folder" / "vantor-state.json", seeded);
  // Copies the five collaboration tables out as one tuple, so a single comparison covers
  // everything these calls could change.
  const auto collab = [&] {
    return *persistence::with_store(state, [](const store::AppStore& store) {
      return std::tuple(store.collab_sessions, store.collab_members, store.collab_tasks, store.collab_mailbox_messages,
                        store.collab_progress_reports);
    });
  };
  const auto kept = collab();

  // One call and whether it must answer. A false means that the call would change the store and so
  // has to end in the failed save.
  struct Call {
    std::string channel;
    Json payload;
    bool answers;
  };
  // Bob has an unread message, so a plain read would mark it and has to fail. Cat has no message
  // and reads without a change.
  const Json read_bob{{"sessionId", "team"}, {"memberId", "bob"}};
  // The pairs differ in one point each. Ann's report is long due but she has been asked already,
  // so the tick for "team" adds nothing, while Dan has not been asked and the tick for
  // "other-team" would add a request. Reading for Bob fails, but the same read with markRead false
  // answers, and so does the history. Both ways of sending a message fail.
  const std::vector<Call> calls = {
      {"team-runtime:tick-reports", {{"sessionId", "team"}}, true},
      {"team-runtime:tick-reports", {{"sessionId", "other-team"}}, false},  // dan would be asked
      {"team-runtime:execute-tool",
       {{"action", "team.message.read"}, {"payload", {{"sessionId", "team"}, {"memberId", "cat"}}}}, true},
      {"team-runtime:execute-tool", {{"action", "team.message.read"}, {"payload", read_bob}}, false},
      {"team-runtime:execute-tool",
       {{"action", "team.message.read"}, {"payload", {{"sessionId", "team"}, {"memberId", "bob"}, {"markRead", false}}}},
       true},
      {"team-runtime:execute-tool", {{"action", "team.message.history"}, {"payload", {{"sessionId", "team"}}}}, true},
      {"team-runtime:execute-tool",
       {{"action", "team.message.send"}, {"payload", {{"sessionId", "team"}, {"toMemberId", "bob"}}}}, false},
      {"team-runtime:execute-mcp-tool", {{"toolName", "team_list_members"}, {"arguments", {{"sessionId", "team"}}}},
       true},
      {"team-runtime:execute-mcp-tool",
       {{"toolName", "team_send_message"}, {"arguments", {{"sessionId", "team"}, {"toMemberId", "ann"}}}}, false},
  };
  for (const Call& call : calls) {
    auto answer =
        handle_channel(events, ChannelCall(call.channel, call.payload, ChannelCaller::front_end), state);
    const std::string shown = call.channel + " " + call.payload.dump();
    EXPECT_EQ(answer.has_value(), call.answers) << shown << ": " << (answer ? answer->dump() : answer.error());
    // Checked after each call, so the one that left a change behind is named and the next row
    // starts from the seeded records again.
    EXPECT_TRUE(collab() == kept) << shown << " left a change that was never saved";
  }
  // What the calls that answered read.
  auto ticked = handle_channel(
      events, ChannelCall("team-runtime:tick-reports", Json{{"sessionId", "team"}}, ChannelCaller::front_end), state);
  ASSERT_TRUE(ticked) << ticked.error();
  // Ann is working and makes the one active member, Bob and Cat are idle and make the two settled
  // ones. No new request is counted, because hers was there before the tick.
  EXPECT_EQ(*ticked, (Json{{"activeMemberCount", 1}, {"coordinatorShouldWake", false}, {"requestedReportCount", 0},
                           {"settledMemberCount", 2}, {"staleReportCount", 0}}));
  auto unread = handle_channel(
      events,
      ChannelCall("team-runtime:execute-tool",
                  Json{{"action", "team.message.read"},
                       {"payload", {{"sessionId", "team"}, {"memberId", "bob"}, {"markRead", false}}}},
                  ChannelCaller::front_end),
      state);
  ASSERT_TRUE(unread) << unread.error();
  ASSERT_EQ(unread->size(), 1u);
  // The message is still unread although a marking read was tried in the table: its failed save
  // took the mark back.
  EXPECT_EQ((*unread)[0]["id"], "note-bob");
}

// Once a store step has ended abnormally the store lock stays damaged, and every channel
// of the family that touches the store answers so.
TEST(TeamRuntimeStoreLock, EveryChannelAnswersTheDamagedLock) {
  // The session is created first, because no channel can create one once the lock is damaged.
  TeamWorld world;
  const std::string id = world.new_session();
  // The exception passes through with_store_mut to the caller, and the lock counts as damaged from
  // then on.
  EXPECT_THROW(persistence::with_store_mut(world.state, [](store::AppStore&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // A wide payload for channels that no branch below picks out. The ids of the member, task and
  // docket name nothing in the store, which does not matter: the damaged lock has to be answered
  // before any lookup.
  const Json payload = {{"sessionId", id},         {"memberId", "m"},
                        {"taskId", "t"},           {"docketId", "d"},
                        {"decision", "approved"},  {"action", "team.session.list"},
                        {"toolName", "team_list_members"}, {"userConfirmedTeamPlan", true}};
  // The channels that refuse a key they do not take get only their own keys.
  const auto payload_of = [&](std::string_view channel) -> Json {
    // True when the channel name contains one of the words. One word can so match several
    // channels, and the first branch that matches wins, which makes the order of the branches part
    // of the result.
    const auto named = [&](std::initializer_list<std::string_view> words) {
      return std::any_of(words.begin(), words.end(),
                         [&](std::string_view word) { return channel.find(word) != std::string_view::npos; });
    };
    if (named({"decide"})) return {{"docketId", "d"}, {"decision", "approved"}};
    if (named({"get-review-docket", "skip-review-docket", "archive-review-docket", "review:dockets:get",
               "review:dockets:skip", "review:dockets:archive"})) {
      return {{"docketId", "d"}};
    }
    if (named({"list-review-dockets", "review:dockets:list", "create-review-docket", "review:dockets:create"})) {
      return {{"sessionId", id}};
    }
    if (named({"read-mailbox", "set-session-coordinator", "rename-member", "shutdown-member"})) {
      return {{"sessionId", id}, {"memberId", "m"}};
    }
    if (named({"create-session", "collab:sessions:create"})) return {{"userConfirmedTeamPlan", true}};
    if (named({"get-session", "collab:sessions:get", "pause-session", "resume-session", "archive-session",
               "list-members", "list-tasks", "list-messages", "list-reports", "tick-reports", "add-member",
               "collab:members:add", "send-message", "collab:mailbox:post", "request-report"})) {
      return {{"sessionId", id}};
    }
    if (named({"submit-report", "collab:reports:submit"})) return {{"sessionId", id}, {"memberId", "m"}, {"taskId", "t"}};
    if (named({"task-panel:list"})) return Json::object();
    if (named({"guide-create"})) return {{"userConfirmedTeamPlan", true}};
    if (named({"execute-tool"})) return {{"action", "team.session.list"}};
    if (named({"execute-mcp-tool"})) return {{"toolName", "team_list_members"}, {"sessionId", id}};
    if (named({"create-task", "collab:tasks:create"})) return {{"sessionId", id}};
    if (named({"update-task", "collab:tasks:update", "claim-task", "start-task", "complete-task", "fail-task",
               "cancel-task", "wait-review-task", "retry-task", "pin-task-session"})) {
      return {{"taskId", "t"}};
    }
    return payload;
  };
  std::size_t checked = 0;
  // The names come from the dispatcher's own list, so a channel added to the family is tested
  // without a change here, unless it needs a payload of its own.
  for (std::string_view channel : runtime_channel::runtime_session::runtime_session_channel_names()) {
    const bool family = channel.starts_with("team-runtime:") || channel.starts_with("collab:") ||
                        channel.starts_with("review:dockets:") || channel == "task-panel:list";
    // The descriptor list and the MCP contract take no lock.
    if (!family || channel == "team-runtime:list-tools" || channel == "team-runtime:mcp-contract") continue;
    auto answer = world.call(std::string(channel), payload_of(channel));
    ASSERT_FALSE(answer) << channel;
    if (answer.error().message().ends_with("is not available")) continue;  // not served by this build
    EXPECT_EQ(answer.error().message(), "状态锁已损坏") << channel;
    ++checked;
  }
  // Guards against a loop that checks nothing: if the filter or the skip for channels that are not
  // available took out nearly all names, the test would otherwise still pass.
  EXPECT_GE(checked, 30u);
}

}  // namespace runtime_collab_test
}  // namespace vantor::commands::runtime_collab
