/*
 * Drives the wander channels through `handle_channel` in a temporary home, with a canned generate
 * hook or a fake chat provider answering in place of a real model. A global environment installs
 * the accesses once, then each test builds its own `WanderFixture` holding the app state, the
 * event recorder and the prompts seen. A call goes in as a channel name with JSON and is judged by
 * its answer, by the recorded progress events and by what the store holds afterwards. The generate
 * hook is shared by the whole process, so the fixture clears it at both ends of its life.
 */
#include "commands/wander/wander.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/chat_run_state.h"
#include "commands/dispatcher.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/fake_chat_provider.h"
#include "support/temp_home.h"
#include "wander/brainstorm.h"
#include "library/media_catalog.h"
#include "accounts/knowledge_access.h"
#include "agent/subagent_child_turn.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "runtime/warm_cache.h"

namespace fs = std::filesystem;

namespace vantor::commands::wander {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class WanderChannelAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
    ::vantor::accounts::install_knowledge_account_access();
    ::vantor::agent::install_subagent_child_turn_runner();
    ::vantor::runtime::install_warm_context_builder([](::vantor::AppState& state, const std::string& mode) {
      auto [prompt, summary] =
          ::vantor::interactive_runtime_shared::build_interactive_runtime_context_bundle(state, mode, std::nullopt);
      // The bindings name parts of a local pair, so both can be moved into the context without a
      // copy.
      return ::vantor::runtime::WarmContext{std::move(prompt), std::move(summary)};
    });
  }
};
// Registration happens while statics are initialised, ahead of `RUN_ALL_TESTS`. GoogleTest owns
// the environment and deletes it, so nothing here may. The pointer exists only to give the call an
// initialiser to run in.
[[maybe_unused]] ::testing::Environment* const kWanderChannelAccesses =
    ::testing::AddGlobalTestEnvironment(new WanderChannelAccesses);
namespace {

// The JSON sits inside a Markdown `json` fence on purpose: the stored result must parse as bare
// JSON, while the chat message keeps the fenced text as it came.
constexpr std::string_view kValidAnswer =
    R"(```json
{"content_direction":"给通勤新手的十分钟早餐方案","thinking_process":["母版选择：1","细节灵感：2"],
 "topic":{"title":"通勤十分钟早餐","connections":[1,3]},
 "direction_frame":{"target_reader":"通勤新手","core_tension":"时间少","angle":"亲历","material_entry":"早餐细节"}}
```)";

// Member order matters: `workspace` and `state` are built from `home`, so `home` comes first, and
// reverse destruction drops the state before the folder it lives in.
struct WanderFixture {
  testing::TempHome home;
  testing::EventRecorder events;
  fs::path workspace = home.root() / "ws";
  // The lambda is called on the spot to give the initial store. It reads `workspace` through
  // `this`, which works only because that member is declared earlier.
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", workspace.string()}, {"model_name", "m1"}};
                   store.active_space_id = "default";
                   return store;
                 }()};
  // Filled by the hook from `answer_with`, one entry per generation; empty means generation was
  // never reached.
  std::vector<std::string> prompts;

  // Starting with no hook lets a test that installs none reach the session's provider instead.
  WanderFixture() { vantor::wander::set_wander_hooks({}); }
  // The installed hook captures `this`, so it must be gone before the fixture is.
  ~WanderFixture() { vantor::wander::set_wander_hooks({}); }

  // Must run before the call it should serve. The lambda holds its own copy of `answer`, because
  // it outlives this function, and gives the same text every time.
  void answer_with(std::string answer) {
    vantor::wander::set_wander_hooks(vantor::wander::WanderHooks{
        .generate_response = [this, answer](const state::AppHandle&, AppState&, const std::string&, const Json& config,
                                            const std::string& prompt) -> Result<std::string> {
          EXPECT_EQ(config, (Json{{"runtimeMode", "wander"}}));
          prompts.push_back(prompt);
          return answer;
        }});
  }

  // Two kinds of refusal come back: a failed `Result`, as for an unknown channel, and a successful
  // one whose JSON carries an `error` key. Tests have to check the right one.
  Result<Json> call(std::string channel, Json payload) {
    return handle_channel(events, ChannelCall(std::move(channel), std::move(payload), ChannelCaller::front_end), state);
  }

  // `folderPath` decides what can be pre-read: tests point it inside the workspace, outside it or
  // at a folder that does not exist. `content` is only a summary, distinct from any file body.
  Json item(std::string id, const fs::path& root) {
    return Json{{"id", id}, {"title", "Title " + id}, {"type", "note"}, {"content", "summary " + id},
                {"meta", {{"folderPath", root.string()}}}};
  }

  void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next channel call reads it.
    std::ofstream(path) << text;
  }

  std::vector<std::string> progress_steps() {
    std::vector<std::string> steps;
    for (const Json& p : events.payloads_of("wander:progress")) {
      // Joins phase and status into one comparable word: phase `collect` with status `completed`
      // gives `collect/completed`.
      steps.push_back(p["phase"].get<std::string>() + "/" + p["status"].get<std::string>());
    }
    return steps;
  }

  // Returns a copy taken at this moment; later channel calls do not show in it, so take a new one
  // after each change.
  store::AppStore store() {
    return *persistence::with_store(state, [](const store::AppStore& s) { return s; });
  }
};

TEST(WanderBrainstorm, TwoItemsAnswerTooFewWithoutEventOrSession) {
  WanderFixture f;
  // A valid answer is ready, so the empty prompt list at the end shows that the item count was
  // checked before generation.
  f.answer_with(std::string(kValidAnswer));
  auto answer = f.call("wander:brainstorm", Json{{"items", {f.item("a", f.workspace), f.item("b", f.workspace)}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"error", "可用于漫步的素材不足 3 条，请先采集更多内容。"},
                           {"historyId", nullptr},
                           {"items", Json::array()},
                           {"result", nullptr}}));
  EXPECT_TRUE(f.events.events().empty());
  EXPECT_TRUE(f.store().chat_sessions.empty());
  EXPECT_TRUE(f.prompts.empty());
}

TEST(WanderBrainstorm, ValidAnswerIsStoredInHistoryWithProgressInOrder) {
  WanderFixture f;
  f.answer_with(std::string(kValidAnswer));
  fs::path inside = f.workspace / "knowledge" / "redbook" / "a";
  f.write_file(inside / "content.md", "inside body");
  fs::path outside = f.home.root() / "elsewhere";
  f.write_file(outside / "content.md", "SECRET BODY");

  // One item of each kind: a readable folder in the workspace, an existing folder outside it, and
  // a missing one. The slash in the request id tests how the session id is formed.
  Json payload{{"items", {f.item("a", inside), f.item("b", outside), f.item("c", f.workspace / "missing")}},
               {"options", {{"requestId", "req/1"}}}};
  auto answer = f.call("wander:brainstorm", payload);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE((*answer)["historyId"].is_string());
  EXPECT_TRUE((*answer)["historyId"].get<std::string>().starts_with("wander-"));
  ASSERT_TRUE((*answer)["result"].is_string());
  Json result = Json::parse((*answer)["result"].get<std::string>());
  EXPECT_EQ(result["topic"]["title"], "通勤十分钟早餐");
  ASSERT_EQ((*answer)["items"].size(), 3u);
  EXPECT_EQ((*answer)["items"][0]["wanderIndexStatus"], "not_indexed");
  EXPECT_FALSE(answer->contains("validationIssues"));

  // Five events cover three steps: generation reports only its start, and the closing `complete`
  // event follows it directly.
  EXPECT_EQ(f.progress_steps(), (std::vector<std::string>{"collect/completed", "context/running", "context/completed",
                                                          "generate/running", "complete/completed"}));
  Json last = f.events.payloads_of("wander:progress").back();
  EXPECT_EQ(last["requestId"], "req/1");
  // The slash becomes a dash in the session id, so `req/1` gives `session_wander_req-1`, while
  // `contextId` in the metadata below keeps `req/1` unchanged.
  EXPECT_EQ(last["sessionId"], "session_wander_req-1");
  EXPECT_EQ(last["stepIndex"], 3);
  EXPECT_EQ(last["totalSteps"], 3);

  ASSERT_EQ(f.prompts.size(), 1u);
  EXPECT_NE(f.prompts[0].find("- 预读正文(content.md):\ninside body"), std::string::npos);
  // The outside folder does exist, yet the prompt reports its path as not existing and carries
  // none of its text.
  EXPECT_NE(f.prompts[0].find("- 宿主预读: 素材路径不存在 (" + outside.string() + ")"), std::string::npos);
  EXPECT_EQ(f.prompts[0].find("SECRET"), std::string::npos);

  store::AppStore store = f.store();
  ASSERT_EQ(store.wander_history.size(), 1u);
  EXPECT_EQ(store.wander_history[0].id, (*answer)["historyId"]);
  EXPECT_EQ(store.wander_history[0].result, (*answer)["result"]);
  ASSERT_EQ(store.chat_messages.size(), 2u);
  EXPECT_EQ(store.chat_messages[0].role, "user");
  EXPECT_EQ(store.chat_messages[0].content, f.prompts[0]);
  // The raw answer is kept here, fence included, unlike the history result parsed above.
  EXPECT_EQ(store.chat_messages[1].content, kValidAnswer);
  ASSERT_EQ(store.chat_sessions.size(), 1u);
  EXPECT_EQ(store.chat_sessions[0].title, "Wander Deep Think");
  EXPECT_EQ((*store.chat_sessions[0].metadata)["contextId"], "wander:req/1");
  EXPECT_EQ((*store.chat_sessions[0].metadata)["requiredSkill"], Json::array({"wander-synthesis", "xhs-title"}));
  // The wander skills are requested in the session by the skill area itself.
  EXPECT_EQ((*store.chat_sessions[0].metadata)["activeSkills"], Json::array({"wander-synthesis", "xhs-title"}));

  // A second run in the same millisecond still gets a history id of its own.
  payload["options"]["requestId"] = "req/2";
  auto second = f.call("wander:brainstorm", payload);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)["historyId"], (*answer)["historyId"]);

  auto history = f.call("wander:list-history", nullptr);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 2u);
  // Deleting an id that matches nothing also answers success, so only the count checked below
  // shows what was really removed.
  EXPECT_EQ(*f.call("wander:delete-history", "unknown"), (Json{{"success", true}}));
  EXPECT_EQ(*f.call("wander:delete-history", Json((*answer)["historyId"])), (Json{{"success", true}}));
  ASSERT_EQ(f.store().wander_history.size(), 1u);
  EXPECT_EQ(f.store().wander_history[0].id, (*second)["historyId"]);
}

TEST(WanderBrainstorm, ProseAnswerReportsIssuesAndKeepsNoHistory) {
  WanderFixture f;
  f.answer_with("这组素材很有意思，可以写一篇。");
  Json items = Json::array({f.item("a", f.workspace), f.item("b", f.workspace), f.item("c", f.workspace)});
  // The payload is positional here, items first and options second; the other tests send an object
  // with named keys. Both shapes must keep working.
  auto answer = f.call("wander:brainstorm", Json::array({items, Json{{"multiChoice", true}}}));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE((*answer)["error"].is_string());
  // The text is a fixed opening followed by the messages of three issues joined with `；`. Each
  // message already ends in `。`, hence the doubled punctuation.
  EXPECT_EQ((*answer)["error"], "漫步结果需要继续收紧：多选模式必须返回 3 条真正不同的候选，不要复制弱结果凑数。；"
                                "标题缺失，或仍是模板化占位表达。；内容方向缺少目标读者。");
  EXPECT_TRUE((*answer)["historyId"].is_null());
  EXPECT_EQ((*answer)["validationIssues"][0]["code"], "invalid_option_count");
  Json result = Json::parse((*answer)["result"].get<std::string>());
  // An answer that is not JSON is not lost: its whole text becomes the `content_direction` of the
  // result.
  EXPECT_EQ(result["content_direction"], "这组素材很有意思，可以写一篇。");

  EXPECT_EQ(f.progress_steps().back(), "complete/error");
  EXPECT_EQ(f.events.payloads_of("wander:progress").back()["detail"], (*answer)["error"]);
  // No request id was given, so one is generated with this prefix. The session id is built on it,
  // which is why `wander` appears twice in the id checked below.
  EXPECT_TRUE(f.events.payloads_of("wander:progress").back()["requestId"].get<std::string>().starts_with(
      "wander-request-"));
  store::AppStore store = f.store();
  EXPECT_TRUE(store.wander_history.empty());
  ASSERT_EQ(store.chat_sessions.size(), 1u);
  EXPECT_TRUE(store.chat_sessions[0].id.starts_with("session_wander_wander-request-"));
  EXPECT_EQ((*store.chat_sessions[0].metadata)["wanderLastValidationFailure"]["error"], (*answer)["error"]);
}

// A wander fixture whose settings name a chat model route.
void give_wander_fixture_a_model(WanderFixture& f) {
  // The fixture's settings already name a model; this adds the key beside it. A failed assertion
  // leaves only this helper, not the test that called it.
  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& store) { store.settings["api_key"] = "sk-test"; }));
}

TEST(WanderBrainstorm, WithoutAnInstalledTurnTheSessionProviderStageAnswers) {
  WanderFixture f;
  give_wander_fixture_a_model(f);
  Json items = Json::array({f.item("a", f.workspace), f.item("b", f.workspace), f.item("c", f.workspace)});
  // Declared outside the block because the provider, which records the calls, ends with it. The
  // block also makes sure the first provider is gone before the second is set up.
  std::vector<testing::ProviderCall> calls;
  {
    testing::FakeChatProvider provider(f.state, testing::answering(std::string(kValidAnswer)));
    auto answer = f.call("wander:brainstorm", Json{{"items", items}, {"options", {{"requestId", "r1"}}}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE((*answer)["historyId"].is_string());
    calls = provider.calls();
  }
  ASSERT_FALSE(calls.empty());  // the wander runtime may remind the model to read the materials
  EXPECT_FALSE(calls[0].streamed);  // a wander turn asks for its answer whole
  EXPECT_NE(calls[0].message.find("宿主预读素材包："), std::string::npos);
  ASSERT_EQ(f.store().chat_sessions.size(), 1u);
  EXPECT_EQ(f.store().chat_sessions[0].id, "session_wander_r1");
  // The turn itself stores nothing: the brainstorm keeps one user and one assistant message.
  EXPECT_EQ(f.store().chat_messages.size(), 2u);
  // A finished turn must leave no cancel request behind on its session.
  EXPECT_FALSE(interactive_runtime_shared::is_chat_runtime_cancel_requested(f.state, "session_wander_r1"));

  {
    // Here the model itself fails, so the call returns a failed `Result`, not an answer with an
    // `error` key. The last progress event stays at `generate/running`, and the single history
    // entry is the one from `r1`.
    testing::FakeChatProvider provider(
        f.state, [](const testing::ProviderCall&) -> Result<std::string> { return fail("model exploded"); });
    auto failed = f.call("wander:brainstorm", Json{{"items", items}, {"options", {{"requestId", "r2"}}}});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("AI request failed: HTTP 400 model exploded")) << failed.error();
    EXPECT_EQ(f.progress_steps().back(), "generate/running");
    EXPECT_EQ(f.store().wander_history.size(), 1u);
  }
}

TEST(WanderBrainstorm, AStopDuringTheModelTurnDiscardsTheAnswer) {
  WanderFixture f;
  give_wander_fixture_a_model(f);
  testing::FakeChatProvider provider(f.state, [&](const testing::ProviderCall&) -> Result<std::string> {
    // The cancel is requested from inside the provider, so it lands while the turn is waiting for
    // the model. The text returned afterwards must be dropped.
    EXPECT_TRUE(interactive_runtime_shared::request_chat_runtime_cancel(f.state, "session_wander_x"));
    return std::string("late answer");
  });
  // Called directly, not through the channel, so that the provider above can name the session to
  // cancel.
  auto answer = generate_wander_response(f.events, f.state, "session_wander_x", Json::object(), "prompt");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "chat generation cancelled");
  EXPECT_TRUE(f.store().chat_messages.empty());
}

TEST(WanderChannels, RandomPickNeedsThreeCandidates) {
  WanderFixture f;
  // A note is kept in the workspace's knowledge folder and in the store, as the program
  // saves one: the pickers fill the knowledge lists from the workspace first.
  auto add_note = [&](std::string id) {
    const fs::path folder = f.workspace / "knowledge" / "redbook" / id;
    fs::create_directories(folder);
    std::ofstream(folder / "meta.json") << Json{{"id", id}, {"title", id}}.dump();
    ASSERT_TRUE(persistence::with_store_mut(f.state, [&](store::AppStore& s) {
      store::KnowledgeNoteRecord note;
      note.id = id;
      note.title = id;
      s.knowledge_notes.push_back(note);
    }));
  };
  add_note("n1");
  add_note("n2");
  // Too few candidates give an empty list, not an error; the same call succeeds once the third
  // note is added.
  EXPECT_EQ(*f.call("wander:get-random", nullptr), Json::array());
  add_note("n3");
  auto picked = f.call("wander:get-random", nullptr);
  ASSERT_TRUE(picked) << picked.error();
  ASSERT_EQ(picked->size(), 3u);
  EXPECT_EQ((*picked)[0]["readyForWander"], true);

  auto guided = f.call("wander:get-guided-items", Json{{"topic", "n1"}});
  ASSERT_TRUE(guided) << guided.error();
  // The topic equals the title of one note only, yet all three notes count as candidates.
  EXPECT_EQ((*guided)["candidateCount"], 3);
  EXPECT_FALSE(f.call("wander:unknown", nullptr));
}

TEST(WanderChannels, HistoryListRebuildsFromWanderSessionsAndKeepsIt) {
  WanderFixture f;
  EXPECT_EQ(*f.call("wander:list-history", nullptr), Json::array());
  EXPECT_TRUE(f.store().wander_history.empty());
  // Plants a session with the wander id prefix and one assistant message but no history record, so
  // the list can come only from the chat.
  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& s) {
    store::ChatSessionRecord session;
    session.id = "session_wander_old";
    session.updated_at = "5";
    s.chat_sessions.push_back(session);
    store::ChatMessageRecord message;
    message.session_id = session.id;
    message.role = "assistant";
    message.content = R"({"topic":{"title":"old"}})";
    // Differs from the session's `updated_at` of `5`, so the `createdAt` of 9 below shows that the
    // message's time is used and turned from text into a number.
    message.created_at = "9";
    s.chat_messages.push_back(message);
  }));
  auto history = f.call("wander:list-history", nullptr);
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 1u);
  // `result` is compared with itself, so this fixes the other three values and the set of keys.
  // `items` is JSON text, not an array.
  EXPECT_EQ((*history)[0], (Json{{"createdAt", 9},
                                 {"id", "session_wander_old"},
                                 {"items", "[]"},
                                 {"result", (*history)[0]["result"]}}));
  EXPECT_EQ(f.store().wander_history.size(), 1u) << "the rebuilt list is stored";
}

}  // namespace
}  // namespace vantor::commands::wander
