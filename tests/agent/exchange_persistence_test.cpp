/*
 * Checks how one finished chat exchange, a question and its answer, is stored. Some tests call
 * persist_chat_exchange on a managed app's state and follow the result through the store, a saved
 * state file and the session's runtime bundle. Others call persist_chat_exchange_store_update on a
 * bare store and look at the messages, transcript records and checkpoints it appends and at the
 * outputs it fills. The last test feeds session metadata straight to the readers that turn it into
 * asset references and a reply actor.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/persistence.h"
#include "agent_test_support.h"
#include "persistence/store_load.h"
#include "persistence/session_files.h"
#include "persistence/store_save.h"
#include "session_runtime/bundles.h"
#include "session_runtime/session_files.h"

namespace vantor::agent::persistence {
namespace {

using agent_testing::ManagedApp;
using agent_testing::session_record;

// Leaves the title unset, so a test that depends on one sets it on the returned input.
ChatExchangeInput exchange_input(std::string session_id, bool persist_user,
                                 ChatExchangeKind kind = ChatExchangeKind::ChatSend) {
  ChatExchangeInput input;
  input.session_id = std::move(session_id);
  input.summary = "done";
  input.persist_user_message = persist_user;
  input.user_message = "question";
  // Blank rather than empty: the metadata test relies on these three spaces to tell a dropped
  // display text from one kept verbatim.
  input.display_text = "   ";
  input.attachment = Json{{"name", "a.png"}};
  input.response = "answer";
  input.turn_kind = kind;
  return input;
}

TEST(ExchangePersistence, UserAndAnswerOfOneCallKeepDistinctIdsThroughSaveAndReload) {
  // The store starts without sessions, so the exchange has to create "s1" itself.
  ManagedApp m(store::AppStore{});
  auto persisted = persist_chat_exchange(*m.state, ChatExchangeContext{Json::object(), "s1", "chat"}, "question", "shown", std::nullopt, "answer", true,
                                         ChatExchangeKind::RuntimeQuery, "done", std::nullopt);
  ASSERT_TRUE(persisted) << persisted.error();
  auto messages = m.read([](const store::AppStore& s) { return s.chat_messages; });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].id.starts_with("message-"));
  EXPECT_TRUE(messages[1].id.starts_with("message-"));
  // With a shared id the reload below would give back the question alone, and the history size
  // would be 1.
  EXPECT_NE(messages[0].id, messages[1].id);

  const auto path = m.home.root() / "saved" / "vantor-state.json";
  // The lambda returns a store by value, so the save works on a copy after the read has ended.
  ASSERT_TRUE(vantor::persistence::persist_store(path, m.read([](const store::AppStore& s) { return store::AppStore(s); })));
  store::AppStore reloaded = vantor::persistence::load_store(path);
  ASSERT_EQ(reloaded.chat_sessions.size(), 1u);
  // Reading a session's history keeps the first message of each id.
  auto history = vantor::persistence::load_session_messages_from_file(path, "s1");
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].content, "question");
  EXPECT_EQ((*history)[1].content, "answer");

  // The runtime bundle was rewritten from the store's list.
  auto bundle = session_runtime::load_session_bundle_messages(*m.state, "s1");
  ASSERT_TRUE(bundle);
  ASSERT_EQ(bundle->size(), 2u);
  // The comparison is exact: a message in this bundle holds content and role only, with no id or
  // metadata key.
  EXPECT_EQ(bundle->back(), (Json{{"content", "answer"}, {"role", "assistant"}}));
  // A runtime query without a title names a new session after the display text.
  EXPECT_EQ(m.read([](const store::AppStore& s) { return s.chat_sessions[0].title; }), "shown");
}

// A bundle the turn's runtime already ended with this answer is left as it wrote it (it
// may hold tool rounds the store's list lacks); one that ends otherwise is written again
// from the store's messages of the session.
TEST(ExchangePersistence, TheBundleIsWrittenFromTheStoreOnlyWhenItLacksTheAnswer) {
  // Only the runtime's own list has this round, so its presence afterwards shows which list the
  // bundle holds.
  const Json tool_round{{"content", "looked it up"}, {"role", "tool"}};
  struct Case {
    const char* what;
    std::string bundle_answer;
    bool rewritten;
  };
  for (const Case& c : std::vector<Case>{{"ends with this answer", "answer", false},
                                         {"ends with an earlier answer", "an earlier answer", true}}) {
    // A new app for each case keeps the bundle of the first from deciding the second.
    ManagedApp m(store::AppStore{});
    const std::vector<Json> runtime_messages = {Json{{"content", "question"}, {"role", "user"}}, tool_round,
                                                Json{{"content", c.bundle_answer}, {"role", "assistant"}}};
    ASSERT_TRUE(session_runtime::save_session_bundle_messages(*m.state, "s1", "openai", "chat", std::nullopt,
                                                                      runtime_messages));
    // In the second case the bundle ends with "an earlier answer", which differs from "answer", so
    // its three messages give way to the store's two and the tool round goes.
    auto persisted = persist_chat_exchange(*m.state, ChatExchangeContext{Json::object(), "s1", "chat"}, "question",
                                           "question", std::nullopt, "answer", true, ChatExchangeKind::ChatSend,
                                           "done", std::nullopt);
    ASSERT_TRUE(persisted) << persisted.error();
    auto bundle = session_runtime::load_session_runtime_bundle(*m.state, "s1");
    // Two checks in one: the load succeeded, and it found a bundle for the session.
    ASSERT_TRUE(bundle && bundle->has_value()) << c.what;
    const std::vector<Json> store_messages = {Json{{"content", "question"}, {"role", "user"}},
                                              Json{{"content", "answer"}, {"role", "assistant"}}};
    EXPECT_EQ((*bundle)->messages, c.rewritten ? store_messages : runtime_messages) << c.what;
    // The protocol marks the writer: the setup saved "openai", and a rewrite from the store puts
    // "chat" in its place.
    EXPECT_EQ((*bundle)->protocol, c.rewritten ? "chat" : "openai") << c.what;
  }
}

// A title gives way only if it is blank or exactly "New Chat", compared with case. A blank title
// without an input becomes "New Chat", which counts as a change and is reported; "New Chat"
// without an input stays and is not.
TEST(ExchangePersistence, TitleFollowsOnlyPlaceholderTitles) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;  // none: the session is created
    std::optional<std::string> title_input;
    std::string title_after;
    // Whether title_update is set. Creating the session with a title does not count as an update.
    bool reported;
  };
  for (const auto& c : std::vector<Case>{
           {"kept", "Mine", "Other", "Mine", false},
           {"placeholder replaced", "New Chat", "Spring", "Spring", true},
           {"other case kept", "new chat", "Spring", "new chat", false},
           {"blank replaced", "  ", "Spring", "Spring", true},
           {"placeholder without input", "New Chat", std::nullopt, "New Chat", false},
           {"blank without input", " ", std::nullopt, "New Chat", true},
           {"created with the input", std::nullopt, "Spring", "Spring", false},
       }) {
    store::AppStore store;
    if (c.existing) store.chat_sessions.push_back(session_record("s1", *c.existing));
    ChatExchangeInput input = exchange_input("s1", false);
    input.title = c.title_input;
    ChatExchangeOutputs outputs;
    persist_chat_exchange_store_update(store, input, outputs);
    // An existing session is found by its id and updated in place; a second record would mean it
    // was missed.
    ASSERT_EQ(store.chat_sessions.size(), 1u) << c.name;
    EXPECT_EQ(store.chat_sessions[0].title, c.title_after) << c.name;
    EXPECT_EQ(outputs.title_update.has_value(), c.reported) << c.name;
    // The time moves on even in the rows where the title is kept.
    EXPECT_NE(store.chat_sessions[0].updated_at, "100") << c.name;
  }
}

// Ids are trimmed, so " m1 " becomes "m1". Of the three knowledge entries the one with a blank id
// is dropped, and k1 loses its blank title but keeps its fileCount.
TEST(ExchangePersistence, ReplyMetadataCarriesTheMemberAndReferences) {
  store::AppStore store;
  store.chat_sessions.push_back(session_record(
      "s1", "t",
      Json{{"activeSpeaker", {{"type", "member"}, {"memberId", " m1 "}, {"avatar", " "}}},
           {"explicitKnowledgeRefs",
            Json::array({Json{{"knowledgeId", "k1"}, {"title", "  "}, {"fileCount", 3}},
                         Json{{"knowledgeId", " "}}, Json{{"knowledgeId", "k2"}}})}}));
  ChatExchangeOutputs outputs;
  persist_chat_exchange_store_update(store, exchange_input("s1", true), outputs);
  ASSERT_EQ(store.chat_messages.size(), 2u);
  // In a reference, a blank avatar and an absent skill ref are written as null, and a member
  // without a name gets the default one.
  const Json member{{"type", "member"},      {"memberId", "m1"},     {"displayName", "成员"},
                    {"avatar", nullptr},     {"memberSkillRef", nullptr}, {"routeMode", "respond"}};
  const Json k1{{"type", "knowledge"}, {"knowledgeId", "k1"}, {"fileCount", 3}};
  const Json k2{{"type", "knowledge"}, {"knowledgeId", "k2"}};
  const Json& user = *store.chat_messages[0].metadata;
  // The member comes first, then the knowledge entries in the session's order.
  EXPECT_EQ(user["references"], Json::array({member, k1, k2}));
  // Unlike the reference, the reply actor leaves out fields without a value instead of writing
  // null.
  EXPECT_EQ(user["replyActor"], (Json{{"type", "member"}, {"memberId", "m1"}, {"displayName", "成员"}}));
  // The session names no assets, yet the key is present with an empty array.
  EXPECT_EQ(user["explicitAssetRefs"], Json::array());
  EXPECT_EQ(user["explicitKnowledgeRefs"], Json::array({k1, k2}));
  const Json& assistant = *store.chat_messages[1].metadata;
  // References go with the question only. Absence is tested with contains because operator[] on a
  // const Json needs the key to exist.
  EXPECT_FALSE(assistant.contains("references"));
  EXPECT_EQ(assistant["activeSpeaker"], user["activeSpeaker"]);
  EXPECT_EQ(outputs.bundle_messages.back()["metadata"], assistant);
  // A blank display text is left off the record but kept in the transcript payload.
  EXPECT_FALSE(store.chat_messages[0].display_content);
  EXPECT_EQ((*store.session_transcript_records[0].payload)["displayContent"], "   ");
}

TEST(ExchangePersistence, AnswerOnlyAppendsOneMessageTranscriptAndCheckpoint) {
  store::AppStore store;
  // The speaker here is a plain string, not an object of type "member".
  store.chat_sessions.push_back(session_record("s1", "t", Json{{"activeSpeaker", "x"}}));
  ChatExchangeOutputs outputs;
  persist_chat_exchange_store_update(store, exchange_input("s1", false, ChatExchangeKind::KestrixRun), outputs);
  ASSERT_EQ(store.chat_messages.size(), 1u);
  EXPECT_EQ(store.chat_messages[0].role, "assistant");
  EXPECT_FALSE(store.chat_messages[0].metadata);  // an active speaker alone adds no metadata
  ASSERT_EQ(store.session_transcript_records.size(), 1u);
  // Missing metadata is written as an explicit null, and an answer's payload has no
  // displayContent.
  EXPECT_EQ(store.session_transcript_records[0].payload,
            (Json{{"metadata", nullptr}, {"runtimeMode", "chat"}}));
  ASSERT_EQ(store.session_checkpoints.size(), 1u);
  // The exchange kind decides the checkpoint type, while the runtime mode stays "chat".
  EXPECT_EQ(store.session_checkpoints[0].checkpoint_type, "kestrix-run");
  EXPECT_EQ(store.session_checkpoints[0].summary, "done");
  EXPECT_EQ(store.session_checkpoints[0].payload,
            (Json{{"responsePreview", "answer"}, {"runtimeMode", "chat"}}));
  EXPECT_EQ(outputs.runtime_mode, "chat");
}

TEST(ExchangePersistence, PoisonedStoreWritesNothing) {
  ManagedApp m;
  // Poisoning comes before the call, so the failure must come back as an error value, not as an
  // exception.
  m.poison_store();
  auto persisted = persist_chat_exchange(*m.state, ChatExchangeContext{Json::object(), "s1", "chat"}, "q", "q", std::nullopt, "a", true,
                                         ChatExchangeKind::ChatSend, "done", std::nullopt);
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().message(), "状态锁已损坏");
}

TEST(ExchangeReferences, ReadersNormaliseTheMetadata) {
  // Entries that are not objects yield no list at all, rather than an empty one.
  EXPECT_EQ(asset_references_from_session_metadata(Json{{"explicitAssetRefs", Json::array({"a", "b"})}}),
            std::nullopt);
  // A key that is present wins even when its value is unusable. The numeric assetId drops the
  // first entry although its id is "x", and the blank name of a1 keeps its title "T" from being
  // used. Only where name is absent does the title serve, trimmed from " T2 " to "T2".
  auto assets = asset_references_from_session_metadata(Json{
      {"explicitAssetRefs", Json::array({Json{{"assetId", 5}, {"id", "x"}},
                                         Json{{"id", " a1 "}, {"name", " "}, {"title", "T"}},
                                         Json{{"assetId", "a2"}, {"title", " T2 "}}})}});
  ASSERT_TRUE(assets);
  EXPECT_EQ(*assets, (std::vector<Json>{Json{{"type", "asset"}, {"assetId", "a1"}},
                                        Json{{"type", "asset"}, {"assetId", "a2"}, {"name", "T2"}}}));

  // speakerId stands in for an absent memberId and is trimmed too.
  EXPECT_EQ(member_reply_actor_from_session_metadata(
                Json{{"activeSpeaker", {{"type", "member"}, {"speakerId", " sp "}}}}),
            (Json{{"type", "member"}, {"memberId", "sp"}, {"displayName", "成员"}}));
  // A member speaker without an id ends the search: the advisor fields are not tried, though they
  // would give an actor on their own.
  EXPECT_EQ(member_reply_actor_from_session_metadata(
                Json{{"activeSpeaker", {{"type", "member"}}}, {"memberMentionMode", "single-turn"}, {"advisorId", "a"}}),
            std::nullopt);
  // Without an active speaker, a single-turn mention supplies the actor: advisorId becomes
  // memberId and the advisor's name the displayName.
  EXPECT_EQ(member_reply_actor_from_session_metadata(
                Json{{"memberMentionMode", "single-turn"}, {"advisorId", "a"}, {"memberMentionAdvisorName", "Ann"},
                     {"memberSkillRef", "ref"}}),
            (Json{{"type", "member"}, {"memberId", "a"}, {"displayName", "Ann"}, {"memberSkillRef", "ref"}}));
  // The mention mode is compared with case, so "Single-turn" gives no actor.
  EXPECT_EQ(member_reply_actor_from_session_metadata(
                Json{{"memberMentionMode", "Single-turn"}, {"advisorId", "a"}}),
            std::nullopt);
}

}  // namespace
}  // namespace vantor::agent::persistence
