/*
 * Covers two jobs around a chat turn: clearing the execution contract from a session's metadata,
 * and recording the tool plan that leads to the model's tool schemas. Each function has a form
 * that works on a bare store and one that works on the application state; the state form takes the
 * store lock and schedules a save by raising store_revision. Planning goes through replaceable
 * services, so fakes can log the call order and force a failure. The plan line goes to standard
 * error, which the tests capture or replace.
 */
#include "chat_turn/chat_turn_metadata.h"

#include <chrono>
#include <future>
#include <iostream>
#include <streambuf>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"

namespace vantor {
namespace {

// A stamp that a real update would not produce, so any difference from it shows that the session
// was touched.
constexpr const char* kOldStamp = "100";

// Builds a store with one session, "s", whose two stamps are equal; a test can then tell an
// update, which moves only updated_at, from a rebuilt session.
store::AppStore store_with_metadata(std::optional<Json> metadata) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s";
  session.title = "t";
  session.created_at = kOldStamp;
  session.updated_at = kOldStamp;
  session.metadata = std::move(metadata);
  store.chat_sessions = {session};
  return store;
}

TEST(ChatTurnMetadata, ClearingRemovesTheContractKeysAndStampsTheSession) {
  struct Case {
    std::string name;
    std::optional<Json> metadata;
    std::optional<Json> after_execution;   // metadata after chat_turn::clear_session_execution_contract
    std::optional<Json> after_task_hints;  // after chat_turn::clear_session_task_hints_contract
  };
  // Every contract key gets the same array value, so removal has to go by key and not by the type
  // of the value. The associatedFilePath key is no part of the contract and must survive.
  const Json every_key = [] {
    Json metadata = Json::object();
    for (const char* key :
         {"taskHints", "intent", "platform", "taskType", "formatTarget", "executionProfile",
          "artifactType", "writeTarget", "requiredSkill", "allowedTools", "allowedAppCliActions",
          "allowedOperateActions", "allowedWriteTargets", "saveSubdir", "deferredDiscovery",
          "teamEscalation", "sourcePlatform", "sourceNoteId", "sourceMode", "sourceTitle",
          "sourceManuscriptPath", "forceMultiAgent", "forceLongRunningTask"}) {
      metadata[key] = Json::array({1});
    }
    metadata["associatedFilePath"] = "/keep";
    return metadata;
  }();
  // The full clear acts when any contract key is present. The hints clear acts only when taskHints
  // is present, even as null, but then removes the other contract keys too: with platform and
  // intent alone it changes nothing. Metadata that is an array or text is left alone, even when it
  // contains the word taskHints.
  for (const auto& [name, metadata, after_execution, after_task_hints] : std::vector<Case>{
           {"contract without hints",
            Json{{"platform", "x"}, {"intent", "y"}, {"contextId", "c"}},
            Json{{"contextId", "c"}},
            std::nullopt},
           {"no contract key", Json{{"contextType", "generation-agent"}}, std::nullopt, std::nullopt},
           {"null hints",
            Json{{"taskHints", nullptr}, {"currentAuthoringProjectPath", "/p"}},
            Json{{"currentAuthoringProjectPath", "/p"}},
            Json{{"currentAuthoringProjectPath", "/p"}}},
           {"all 23 keys", every_key, Json{{"associatedFilePath", "/keep"}},
            Json{{"associatedFilePath", "/keep"}}},
           {"array metadata", Json::array({"taskHints"}), std::nullopt, std::nullopt},
           {"text metadata", Json("taskHints"), std::nullopt, std::nullopt},
           {"no metadata", std::nullopt, std::nullopt, std::nullopt},
       }) {
    // nullopt expected: the session is left exactly as it was.
    for (bool task_hints : {false, true}) {
      store::AppStore store = store_with_metadata(metadata);
      // A copy, not a reference, because the clear changes the session in place and the unchanged
      // case compares the whole record.
      const store::ChatSessionRecord before = store.chat_sessions[0];
      if (task_hints) {
        chat_turn::clear_session_task_hints_contract(store, "s");
      } else {
        chat_turn::clear_session_execution_contract(store, "s");
      }
      const auto& expected = task_hints ? after_task_hints : after_execution;
      const store::ChatSessionRecord& after = store.chat_sessions[0];
      if (!expected) {
        EXPECT_EQ(after, before) << name << (task_hints ? " (hints)" : "");
      } else {
        EXPECT_EQ(after.metadata, expected) << name << (task_hints ? " (hints)" : "");
        EXPECT_NE(after.updated_at, kOldStamp) << name;
        EXPECT_EQ(after.created_at, kOldStamp) << name;
      }
    }
  }
  store::AppStore empty;
  chat_turn::clear_session_execution_contract(empty, "s");  // a missing session is no failure
  chat_turn::clear_session_task_hints_contract(empty, "s");
}

TEST(ChatTurnMetadata, ClearingThroughTheStateSchedulesASaveEvenWithoutChange) {
  // The key k belongs to no contract, so neither call below has anything to clear.
  AppState state("/nonexistent/vantor-state.json", store_with_metadata(Json{{"k", 1}}));
  ASSERT_TRUE(chat_turn::clear_session_execution_contract(state, "s"));
  ASSERT_TRUE(chat_turn::clear_session_task_hints_contract(state, "missing"));
  // One step for each call, including the one for a session that does not exist: the revision
  // rises whether or not the store changed, while the session's stamp stays as it was.
  EXPECT_EQ(state.store_revision->load(), 2u);
  auto stamp = persistence::with_store(state, [](const store::AppStore& store) {
    return store.chat_sessions[0].updated_at;
  });
  EXPECT_EQ(stamp, kOldStamp);
}

chat_turn::ToolPlanServices fake_services(std::vector<std::string>* calls, bool schemas_fail = false) {
  chat_turn::ToolPlanServices services;
  services.tool_plan_snapshot_for_session = [calls](const store::AppStore&, std::string_view mode,
                                                    const std::optional<std::string>& session) {
    calls->push_back("plan");
    // A missing session is given as JSON null, which makes it visible in the printed plan line.
    return Json{{"runtimeMode", std::string(mode)}, {"sessionId", session ? Json(*session) : Json()}};
  };
  services.tool_plan_snapshot_for_session_with_mcp =
      [calls](const store::AppStore&, std::string_view mode, const std::optional<std::string>&,
              const Json& inventory) {
        calls->push_back("plan+mcp");
        // Leaves out the session id, so a payload from this service can be told from one made by
        // the plain plan.
        return Json{{"runtimeMode", std::string(mode)}, {"mcp", inventory}};
      };
  services.openai_schemas_for_session_with_mcp =
      [calls, schemas_fail](const store::AppStore&, std::string_view mode,
                            const std::optional<std::string>& session,
                            const std::optional<Json>& inventory) -> Result<Json> {
    calls->push_back("schemas");
    if (schemas_fail) return fail("schema build failed");
    // Reports only whether a session and an inventory were passed, not their content.
    return Json::array({Json{{"mode", std::string(mode)},
                             {"session", session.has_value()},
                             {"mcp", inventory.has_value()}}});
  };
  // Answers only for a session whose metadata names an advisor. It writes nothing to the call log,
  // so the expected call lists show no entry for it.
  services.member_skill_activation_checkpoint_payload =
      [](const store::AppStore& store, std::string_view session_id) -> std::optional<Json> {
    for (const auto& session : store.chat_sessions) {
      if (session.id == session_id && session.metadata && session.metadata->contains("advisorId")) {
        return Json{{"advisorId", (*session.metadata)["advisorId"]}, {"sessionId", session.id}};
      }
    }
    return std::nullopt;
  };
  return services;
}

TEST(ChatTurnMetadata, ToolPlanIsPrintedCheckpointedAndGivesTheSchemas) {
  std::vector<std::string> calls;
  const chat_turn::ToolPlanServices services = fake_services(&calls);

  store::AppStore store = store_with_metadata(Json{{"runtimeId", "rt-1"}});
  testing::internal::CaptureStderr();
  // Without a session the plan is still printed and the schemas are still returned, but there is
  // nothing to attach a checkpoint to.
  auto schemas = chat_turn::record_session_tool_plan(store, services, std::nullopt, "chat", std::nullopt);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(schemas) << schemas.error();
  // The whole plan goes on one line of compact JSON behind a fixed prefix, ended by a single
  // newline.
  EXPECT_EQ(printed, "[tools][plan] {\"runtimeMode\":\"chat\",\"sessionId\":null}\n");
  EXPECT_EQ((*schemas)[0]["session"], false);
  EXPECT_TRUE(store.session_checkpoints.empty());

  // A session that names no advisor gets only the plan; each call adds one more.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(chat_turn::record_session_tool_plan(store, services, std::nullopt, "chat", "s"));
  // Passing an inventory switches to the plan service that takes one; the call before it, without
  // an inventory, uses the plain service.
  ASSERT_TRUE(chat_turn::record_session_tool_plan(store, services, Json{{"tools", 2}}, "chat", "s"));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(store.session_checkpoints.size(), 2u);
  for (const auto& checkpoint : store.session_checkpoints) {
    EXPECT_EQ(checkpoint.checkpoint_type, "tool_plan");
    EXPECT_EQ(checkpoint.summary, "tool plan generated");
    EXPECT_EQ(checkpoint.session_id, "s");
    // The runtime id comes from the runtimeId key in the session's metadata and not from an
    // argument.
    EXPECT_EQ(checkpoint.runtime_id, "rt-1");
    EXPECT_TRUE(checkpoint.id.starts_with("checkpoint-"));
  }
  EXPECT_EQ(store.session_checkpoints[1].payload, Json::parse(R"({"mcp":{"tools":2},"runtimeMode":"chat"})"));
  // Two entries for each of the three calls, with the plan always ahead of the schemas.
  EXPECT_EQ(calls, (std::vector<std::string>{"plan", "schemas", "plan", "schemas", "plan+mcp", "schemas"}));

  // An advisor session adds the member-skill checkpoint after the plan.
  store.chat_sessions[0].metadata = Json{{"advisorId", "adv-1"}};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(chat_turn::record_session_tool_plan(store, services, std::nullopt, "chat", "s"));
  testing::internal::GetCapturedStderr();
  // Two checkpoints from the earlier calls and two from this one; the earlier ones are neither
  // replaced nor merged.
  ASSERT_EQ(store.session_checkpoints.size(), 4u);
  EXPECT_EQ(store.session_checkpoints[2].checkpoint_type, "tool_plan");
  EXPECT_EQ(store.session_checkpoints[3].checkpoint_type, "memberSkillActivation");
  EXPECT_EQ(store.session_checkpoints[3].summary, "member skill activation resolved");
  EXPECT_EQ(store.session_checkpoints[3].payload, Json::parse(R"({"advisorId":"adv-1","sessionId":"s"})"));
}

TEST(ChatTurnMetadata, FailedSchemasKeepTheCheckpointsButScheduleNoSave) {
  std::vector<std::string> calls;
  AppState state("/nonexistent/vantor-state.json", store_with_metadata(std::nullopt));
  testing::internal::CaptureStderr();
  // The checkpoint is stored before the schemas are built, so a failure at that step leaves it in
  // the store. The error skips only the scheduling of a save.
  auto failed = chat_turn::record_session_tool_plan(state, fake_services(&calls, true), std::nullopt, "chat", "s");
  auto done = chat_turn::record_session_tool_plan(state, fake_services(&calls), std::nullopt, "chat", "s");
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "schema build failed");
  ASSERT_TRUE(done);
  EXPECT_EQ(state.store_revision->load(), 1u);  // only the successful call saves
  auto count = persistence::with_store(state, [](const store::AppStore& store) {
    return store.session_checkpoints.size();
  });
  // One checkpoint from the failed call and one from the successful call, although the revision
  // rose just once.
  EXPECT_EQ(count, 2u);
}

// Standard error may be a pipe that nobody reads for a while: the plan line goes out once
// the store lock is free, so other store users never wait on it.
TEST(ChatTurnMetadata, ThePlanLineIsWrittenOutsideTheStoreLock) {
  std::vector<std::string> calls;
  AppState state("/nonexistent/vantor-state.json", store_with_metadata(std::nullopt));
  // Takes the place of the standard error buffer and, at the first write, tests from a second
  // thread whether the store lock can be taken. It has to be another thread, since the question is
  // whether other users of the store are held up by the writer.
  struct LockProbe : std::streambuf {
    AppState* state = nullptr;
    std::string text;
    bool lock_free_while_writing = true;
    std::thread other;
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      // Only the first write runs the probe; later pieces of the line are just appended.
      if (text.empty()) {
        // Joined by the test once the call is back: a reader still waiting for the lock
        // gets it then, so a failing check does not hang.
        std::promise<void> taken;
        std::future<void> got = taken.get_future();
        // The promise moves into the thread, so it stays valid even if the wait below times out
        // and this function returns first. The lambda is mutable because set_value changes the
        // promise.
        other = std::thread([this, taken = std::move(taken)]() mutable {
          persistence::with_store(*state, [](const store::AppStore&) { return true; });
          taken.set_value();
        });
        // If the writer held the lock, the other thread could not finish while this call waits, so
        // the wait would run out after 20 seconds and the flag would turn false. With the lock
        // free, the wait ends as soon as that thread has read the store.
        lock_free_while_writing = got.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      }
      text.append(data, static_cast<std::size_t>(size));
      return size;
    }
    // The buffer has no put area, so single characters arrive here. Passing them to xsputn makes
    // the probe run even if the first output is one character.
    int overflow(int c) override {
      if (c == traits_type::eof()) return c;
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
      return c;
    }
  } probe;
  probe.state = &state;
  // The old buffer is put back before any assertion, because an early return would leave std::cerr
  // pointing at a destroyed local object.
  std::streambuf* previous = std::cerr.rdbuf(&probe);
  auto done = chat_turn::record_session_tool_plan(state, fake_services(&calls), std::nullopt, "chat", "s");
  std::cerr.rdbuf(previous);
  // Joining must come before the assertions too: destroying a thread that is still joinable ends
  // the program. If nothing was written, no thread was started and there is nothing to join.
  if (probe.other.joinable()) probe.other.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(probe.lock_free_while_writing);
  // Also shows that the probe saw the plan line itself, so the lock check above cannot pass merely
  // because nothing was written.
  EXPECT_TRUE(probe.text.starts_with("[tools][plan] ")) << probe.text;
  EXPECT_TRUE(probe.text.ends_with("\n"));
}

}  // namespace
}  // namespace vantor
