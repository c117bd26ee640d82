/*
 * Drives the message and tool-list side of an interactive turn against a real AppState in a
 * temporary home. A test seeds session "s1" through the store or a saved bundle, asks for a turn's
 * messages, and compares two lists: the prompt, cut to recent history, and the canonical list,
 * which is saved for the next turn. Whether a usable bundle exists decides if the history comes
 * from it or from the store. The tool-list tests change session metadata or servers in the same
 * store, then compare the schemas, the plan line on stderr and the checkpoints written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "interactive_runtime/messages/message_bundle.h"
#include "interactive_runtime_shared/canonical_messages.h"
#include "persistence/store_access.h"
#include "session_runtime/bundles.h"
#include "session_runtime/session_files.h"
#include "session_runtime/transcripts.h"
#include "runtime_records/interactive_tool_call.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"
#include "tools/registry/function_schemas.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;
using interactive_runtime_shared::canonical_assistant_message;
using interactive_runtime_shared::canonical_text_message;

// Googletest builds a new fixture for each test, so a store change, a saved bundle or a damaged
// lock in one test can't reach the next.
class MessageBundleTest : public ::testing::Test {
 protected:
  // Gives the store one session, "s1", with an id and a title but no messages, so a test that
  // needs history must add it first.
  MessageBundleTest() {
    store::AppStore store;
    store.active_space_id = "default";
    store::ChatSessionRecord session;
    session.id = "s1";
    session.title = "chat";
    store.chat_sessions.push_back(session);
    // The store is moved into the state here, so later changes have to go through change_store.
    state_ = std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  AppState& state() { return *state_; }

  // Runs the change through the store's with(). The assertion inside returns from this helper
  // alone when it fails, so the calling test would still run on.
  void change_store(const std::function<void(store::AppStore&)>& change) {
    ASSERT_TRUE(state_->store->with([&](store::AppStore& store) { change(store); }, "poisoned"));
  }

  // Hands back a snapshot: a copy taken before a change doesn't show it. The result is
  // dereferenced directly, so the store lock must still be intact.
  store::AppStore store_copy() {
    return *state_->store->with([](const store::AppStore& store) { return store; }, "poisoned");
  }

  // The list is stored as given, tool messages and blank turns included. They are filtered out
  // when a later turn reads the bundle back.
  void save_bundle(const std::vector<Json>& messages) {
    ASSERT_TRUE(session_runtime::save_session_bundle_messages(state(), "s1", "openai", "chat", "gpt-4o",
                                                                      messages));
  }

  // "u1", "a1", "u2", ... alternating user and assistant text messages.
  static std::vector<Json> conversation(int count) {
    std::vector<Json> messages;
    for (int i = 1; i <= count; ++i) {
      // The numbers run over the whole list, so a count of 4 gives u1, a2, u3, a4, and an even
      // count ends on an assistant message.
      const bool user = i % 2 == 1;
      messages.push_back(canonical_text_message(user ? "user" : "assistant", (user ? "u" : "a") + std::to_string(i)));
    }
    return messages;
  }

  // Adds a record without replacing an earlier one, so a test that loops has to clear
  // session_context_records first. The count decides whether "earlier talk" may appear: 3 lets it
  // in, 0 keeps it out.
  void add_context_record(std::int64_t compacted) {
    change_store([&](store::AppStore& store) {
      store::ChatSessionContextRecord record;
      record.session_id = "s1";
      record.summary = "earlier talk";
      record.compacted_message_count = compacted;
      store.session_context_records.push_back(record);
    });
  }

  // Declared before state_ because members are destroyed in reverse order: the directory is there
  // when the constructor builds the path, and it outlives the state that uses it.
  vantor::testing::TempHome home_;
  std::unique_ptr<AppState> state_;
};

const Json kHi = Json{{"content", "hi"}, {"role", "user"}};

// A four-message bundle exists for "s1", yet a turn without a session id must not pick it up. No
// attachment and an empty attachment array have to give the same result.
TEST_F(MessageBundleTest, WithoutSessionBothListsHoldOnlyTheTrimmedMessage) {
  save_bundle(conversation(4));
  for (const std::optional<Json>& attachment : {std::optional<Json>(), std::optional<Json>(Json::array())}) {
    auto bundle = interactive_runtime_message_bundle(state(), std::nullopt, "  hi \n", attachment, "openai", "gpt-4o");
    ASSERT_TRUE(bundle.has_value()) << bundle.error();
    EXPECT_EQ(bundle->prompt_messages, std::vector<Json>{kHi});
    EXPECT_EQ(bundle->canonical_messages, std::vector<Json>{kHi});
  }
}

// Both lists come from the same stored messages, but the canonical list keeps the whole usable
// history while the prompt takes the last ten. The summary speaks for what was cut, so it needs
// both more than ten usable messages and a record with a compacted count above zero.
TEST_F(MessageBundleTest, PromptHistoryKeepsTenMessagesAndTheSummaryOnlyWhenCut) {
  struct Case {
    std::string label;
    int stored;
    std::optional<std::int64_t> compacted;
    bool summary;
  };
  // With 12 stored, two messages fall off the front and the record decides about the summary; 11
  // is the smallest number that loses one. At exactly 10 nothing is cut, so the compacted count of
  // 3 has no effect.
  for (const auto& c : {Case{"12 with compacted 3", 12, 3, true}, Case{"12 with compacted 0", 12, 0, false},
                        Case{"12 without record", 12, std::nullopt, false}, Case{"exactly 10", 10, 3, false},
                        Case{"11 with compacted 3", 11, 3, true}}) {
    SCOPED_TRACE(c.label);
    // A record from the previous case would otherwise stay in the shared store, and "12 without
    // record" would find one.
    change_store([](store::AppStore& store) { store.session_context_records.clear(); });
    if (c.compacted) add_context_record(*c.compacted);
    std::vector<Json> stored = conversation(c.stored);
    // Tool messages and blank assistant turns never enter a history.
    stored.insert(stored.begin() + 2, Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "r"}});
    // The two extra messages sit at indexes 2 and 3 and make the "exactly 10" bundle 12 long. That
    // case still gets no summary, so the limit of ten has to be applied after filtering.
    stored.insert(stored.begin() + 3, canonical_assistant_message("  ", {}));
    save_bundle(stored);

    auto bundle = interactive_runtime_message_bundle(state(), "s1", " hi ", std::nullopt, "openai", "gpt-4o");
    ASSERT_TRUE(bundle.has_value()) << bundle.error();

    std::vector<Json> expected_canonical = conversation(c.stored);
    expected_canonical.push_back(kHi);
    EXPECT_EQ(bundle->canonical_messages, expected_canonical);

    std::vector<Json> expected_prompt;
    // The summary goes in as a user message ahead of the recent ones. The canonical list compared
    // above has no such message, so it doesn't become part of the saved conversation.
    if (c.summary) {
      expected_prompt.push_back(canonical_text_message(
          "user",
          "[Session resume summary]\nearlier talk\n\nUse this archived context together with the recent messages below."));
    }
    const std::vector<Json> all = conversation(c.stored);
    // For 12 stored messages the range starts at index 2, so the prompt runs from u3 to a12 and
    // then "hi". The min keeps the start from going before begin() should a case store fewer than
    // ten.
    expected_prompt.insert(expected_prompt.end(), all.end() - std::min<std::ptrdiff_t>(10, c.stored), all.end());
    expected_prompt.push_back(kHi);
    EXPECT_EQ(bundle->prompt_messages, expected_prompt);
  }
}

// A bundle can exist and still hold nothing for a history: its tool message and its empty
// assistant turn are both filtered out, and the history is then taken from the store's records.
TEST_F(MessageBundleTest, BundleWithoutUsableMessagesFallsBackToTheStore) {
  save_bundle({Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "r"}}, canonical_assistant_message("", {})});
  change_store([](store::AppStore& store) {
    auto add = [&](std::string id, std::string role, std::string content, std::string created_at) {
      store::ChatMessageRecord record;
      record.id = std::move(id);
      record.session_id = "s1";
      record.role = std::move(role);
      record.content = std::move(content);
      record.created_at = std::move(created_at);
      store.chat_messages.push_back(record);
    };
    // m2 is added before m1 but has the later created_at, so the expected order shows a sort by
    // time and not by insertion.
    add("m2", "assistant", "  ", "2000");
    add("m1", "user", " first ", "1000");
    add("m3", "user", "other session", "1500");
    // add() files each record under "s1", so this one is moved to "s2" afterwards. Its time, 1500,
    // lies between the other two, where it would turn up if the session weren't checked.
    store.chat_messages.back().session_id = "s2";
    // The initial context goes into the prompt alone, as its first user message. The prompt also
    // trims " first " and drops the blank reply, while the canonical list keeps both as stored.
    store.chat_sessions[0].metadata = Json{{"initialContext", "ctx"}};
  });

  auto bundle = interactive_runtime_message_bundle(state(), "s1", "hi", std::nullopt, "openai", "gpt-4o");
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  // The stored records as they are (blank ones too), in time order.
  EXPECT_EQ(bundle->canonical_messages, (std::vector<Json>{canonical_text_message("user", " first "),
                                                           canonical_text_message("assistant", "  "), kHi}));
  // The prompt history is the session's context built from the store.
  EXPECT_EQ(bundle->prompt_messages, (std::vector<Json>{canonical_text_message("user", "[Session initial context]\nctx"),
                                                        canonical_text_message("user", "first"), kHi}));
}

// A bundle that exists but can't be parsed must give an error, not an empty history: a turn that
// carried on would answer without the earlier conversation.
TEST_F(MessageBundleTest, UnreadableBundleFailsTheTurn) {
  save_bundle(conversation(2));
  // Damage the saved bundle file.
  for (const auto& entry : fs::directory_iterator(home_.data() / "Vantor" / "session-bundles")) {
    // index.json is left readable so that the failure comes from the bundle file itself. The
    // temporary stream closes at the end of the statement, so the damaged text is on disk before
    // the bundle is asked for.
    if (entry.path().filename() != "index.json") std::ofstream(entry.path(), std::ios::trunc) << "{not json";
  }
  auto bundle = interactive_runtime_message_bundle(state(), "s1", "hi", std::nullopt, "openai", "gpt-4o");
  ASSERT_FALSE(bundle.has_value());
  EXPECT_FALSE(bundle.error().message().empty());
}

TEST_F(MessageBundleTest, AttachmentsGiveNotesToBothMessagesAndPayloadsToThePrompt) {
  // No mimeType is given, so the expected "image/png" has to come from the data URL: the part
  // before ";base64," names the type, and the part after it becomes base64Data.
  const Json inline_image{{"name", "dot.png"},
                          {"kind", "image"},
                          {"deliveryMode", "direct-input"},
                          {"inlineDataUrl", "data:image/png;base64,iVBORw0KGgo="}};
  auto bundle = interactive_runtime_message_bundle(state(), std::nullopt, " look ", inline_image, "openai", "gpt-4o");
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  ASSERT_EQ(bundle->prompt_messages.size(), 1u);
  // The note gives the whole data URL as the reference for tools, while the payload carries just
  // its base64 part. The user's text is trimmed and set off from the note by a blank line.
  EXPECT_EQ(bundle->prompt_messages[0],
            (Json{{"role", "user"},
                  {"content",
                   "look\n\n可用附件资源：文件名 `dot.png`，类型 `image`，工具引用 `data:image/png;base64,iVBORw0KGgo=`。"
                   "如果后续调用 image.generate/video.generate/media.edit 且任务需要参考这张图，必须在对应工具 input 里显式传 "
                   "`referenceImages`，例如 `referenceImages:[\"该引用\"]`。如果用户目标不需要该附件，不要传；如果有多个附件，按用户目标选择。"},
                  {"input_attachments", Json::array({Json{{"base64Data", "iVBORw0KGgo="},
                                                          {"kind", "image"},
                                                          {"mimeType", "image/png"},
                                                          {"name", "dot.png"}}})}}));
  ASSERT_EQ(bundle->canonical_messages.size(), 1u);
  // The history also records how the attachment reached the model: "direct-input" gives
  // "已直接输入给模型", while the two text files below, without a delivery mode, get "需通过工具读取".
  EXPECT_TRUE(bundle->canonical_messages[0]["content"].get<std::string>().starts_with(
      "look\n\n附件：`dot.png`（image，已直接输入给模型）。可用附件资源："));
  // The canonical message is the one that gets saved, so the separate payload is left out and the
  // history holds the notes alone.
  EXPECT_FALSE(bundle->canonical_messages[0].contains("input_attachments"));

  // Two attachments, no text, none sent: notes alone, joined by a blank line (prompt)
  // and a line break (history).
  const Json two = Json::array({Json{{"name", "a.txt"}, {"kind", "text"}, {"attachmentId", "att-1"}},
                                Json{{"name", "b.txt"}, {"kind", "text"}}});
  // The text is blank after trimming, so the message starts with the notes and no empty line.
  // b.txt has no attachmentId or data URL to hand to a tool, so the prompt doesn't mention it, but
  // the canonical message still lists both files.
  bundle = interactive_runtime_message_bundle(state(), std::nullopt, "  ", two, "openai", "gpt-4o");
  ASSERT_TRUE(bundle.has_value());
  EXPECT_EQ(bundle->prompt_messages[0],
            canonical_text_message("user",
                                   "可用附件资源：文件名 `a.txt`，类型 `text`，工具引用 `att-1`。如果后续工具调用需要这个附件，"
                                   "必须在对应工具 input 里显式传该引用。不要只在自然语言里提到附件。"));
  EXPECT_EQ(bundle->canonical_messages[0],
            canonical_text_message("user", "附件：`a.txt`（text，需通过工具读取）\n附件：`b.txt`（text，需通过工具读取）"));
}

// Direct input means that the file is read while the bundle is built. The path lies in the
// temporary home and is never created, and the error text is compared whole, including 2, the
// system's code for a missing file.
TEST_F(MessageBundleTest, AttachmentFileErrorFailsTheBundle) {
  const Json missing{{"kind", "image"},
                     {"mimeType", "image/png"},
                     {"deliveryMode", "direct-input"},
                     {"absolutePath", (home_.root() / "gone.png").string()}};
  auto bundle = interactive_runtime_message_bundle(state(), "s1", "hi", missing, "openai", "gpt-4o");
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error().message(), "No such file or directory (os error 2)");
}

// Follows one turn into the next. "s1" has neither a bundle nor stored messages at first, so the
// first lists hold "read it" alone; what that turn saves as canonical is what the second reads as
// history.
TEST_F(MessageBundleTest, SavedCanonicalMessagesSeedTheNextTurn) {
  // One turn: the user asks, the model calls a tool, the result comes back, the answer.
  auto first = interactive_runtime_message_bundle(state(), "s1", "read it", std::nullopt, "openai", "gpt-4o");
  ASSERT_TRUE(first.has_value());
  std::vector<Json> prompt = first->prompt_messages;
  std::vector<Json> canonical = first->canonical_messages;
  append_prompt_and_canonical_message(
      prompt, canonical,
      canonical_assistant_message("", {runtime_records::InteractiveToolCall{"call-1", "Read", Json{{"path", "a.md"}}}}));
  // The append helper puts the same message in both lists, so they stay equal through the tool
  // round. The final answer goes straight into canonical, since that is the list being saved.
  append_prompt_and_canonical_message(prompt, canonical, canonical_tool_result_message("call-1", "Read", "text", true));
  EXPECT_EQ(prompt, canonical);
  canonical.push_back(canonical_text_message("assistant", "done"));
  save_bundle(canonical);

  auto second = interactive_runtime_message_bundle(state(), "s1", "next", std::nullopt, "openai", "gpt-4o");
  ASSERT_TRUE(second.has_value());
  // Four messages were saved, but the empty assistant turn with the call and the tool result are
  // dropped on reading, which leaves the question and the answer. With so few messages the prompt
  // isn't cut, and both lists match.
  const std::vector<Json> expected{canonical_text_message("user", "read it"), canonical_text_message("assistant", "done"),
                                   canonical_text_message("user", "next")};
  EXPECT_EQ(second->canonical_messages, expected);
  EXPECT_EQ(second->prompt_messages, expected);
}

// A turn starts from the list the bundle was last saved from and saves that list with
// what it adds. Its save may skip comparing only the messages in front that came over
// from the bundle unchanged: a history the turn converted (tool rounds left out, an
// asset note added) or a bundle another writer rewrote is written as the turn's list
// stands, in the bundle and the transcript alike.
TEST_F(MessageBundleTest, ATurnSavesItsListAsItStandsWhateverTheBundleHeld) {
  namespace sr = session_runtime;
  // The explicitAssetRefs in the metadata make the reader add a note to the text, so this message
  // comes out of the bundle changed.
  const Json with_assets{{"role", "user"},
                         {"content", "look"},
                         {"metadata", {{"explicitAssetRefs", Json::array({Json{{"assetId", "a-1"}, {"name", "Logo"}}})}}}};
  const Json tool_call =
      canonical_assistant_message("", {runtime_records::InteractiveToolCall{"call-1", "Read", Json{{"path", "a.md"}}}});
  const Json tool_result = canonical_tool_result_message("call-1", "Read", "text", true);
  struct Case {
    std::string id;
    std::vector<Json> stored;
    // True when the bundle file is written directly, past save_session_bundle_messages.
    bool rewritten_elsewhere;
    // How many messages at the front of the turn's history are still those of the last save. For
    // "tool-rounds" it is 1: u1 is unchanged, but the tool call after it is dropped. For
    // "asset-note" it is 0, as the first message is already converted.
    std::size_t vouched;
  };
  const std::vector<Json> plain = conversation(4);
  for (const Case& c : std::vector<Case>{
           {"plain", plain, false, 4},
           {"tool-rounds", {plain[0], tool_call, tool_result, plain[1]}, false, 1},
           {"asset-note", {with_assets, plain[1]}, false, 0},
           {"rewritten", plain, true, 0},
       }) {
    SCOPED_TRACE(c.id);
    sr::SavedMessageList saved;
    // saved receives the revision of this save. The turn must later report the same one, or 0 if
    // the file has been rewritten since.
    ASSERT_TRUE(sr::save_session_bundle_messages(state(), c.id, "openai", "chat", "gpt-4o", c.stored, &saved));
    auto path = sr::session_runtime_bundle_path(state(), c.id);
    ASSERT_TRUE(path);
    if (c.rewritten_elsewhere) {
      // The same messages in other bytes, as another program might write them.
      auto held = sr::read_session_bundle_file(*path);
      // Read before the file is removed, because created_at is carried over to the new one. The
      // two checks cover a failed read and an absent bundle.
      ASSERT_TRUE(held && held->has_value());
      fs::remove(*path);
      // The messages are equal to the saved ones and still count as 0 vouched, so the match rests
      // on the save itself and not on equal content.
      std::ofstream(*path) << Json{{"sessionId", c.id},         {"createdAt", (*held)->created_at},
                                   {"updatedAt", "1"},          {"protocol", "openai"},
                                   {"runtimeMode", "chat"},     {"modelName", "gpt-4o"},
                                   {"messageCount", c.stored.size()}, {"messages", c.stored}}
                                  .dump();
    }

    auto turn = interactive_runtime_message_bundle(state(), c.id, "next", std::nullopt, "openai", "gpt-4o");
    ASSERT_TRUE(turn.has_value()) << turn.error();
    EXPECT_EQ(turn->saved_history.count, c.vouched);
    EXPECT_EQ(turn->saved_history.revision, c.rewritten_elsewhere ? 0 : saved.revision);
    // A history kept as it was stored is shared, not copied; a converted one is the turn's own.
    EXPECT_EQ(turn->canonical_history != nullptr, c.vouched == c.stored.size() && !c.rewritten_elsewhere);
    // With a shared history, canonical_messages holds just the new messages, so the full list is
    // the two joined. When the pointer is null, canonical_messages already contains the history.
    std::vector<Json> canonical = turn->canonical_history ? *turn->canonical_history : std::vector<Json>{};
    canonical.insert(canonical.end(), turn->canonical_messages.begin(), turn->canonical_messages.end());
    canonical.push_back(canonical_text_message("assistant", "answer"));
    // A copy, because the save gets a pointer it can write through. Its count and revision tell
    // the save which front part needs no comparing.
    sr::SavedMessageList known = turn->saved_history;
    ASSERT_TRUE(sr::save_session_bundle_messages(state(), c.id, "openai", "chat", "gpt-4o", canonical, &known));

    auto written = sr::read_session_bundle_file(*path);
    ASSERT_TRUE(written && written->has_value());
    EXPECT_EQ((*written)->messages, canonical);
    // The transcript keeps what it held and takes the turn's list from the first message
    // that differs.
    std::size_t common = 0;
    while (common < c.stored.size() && common < canonical.size() && c.stored[common] == canonical[common]) ++common;
    // The transcript is added to, not rewritten. For "tool-rounds" the lists share just u1, so the
    // 4 stored messages stay and a2, "next" and "answer" follow, 7 in total. For "plain" the 4
    // stored messages match and 2 follow.
    std::vector<Json> expected = c.stored;
    expected.insert(expected.end(), canonical.begin() + static_cast<std::ptrdiff_t>(common), canonical.end());
    auto entries = sr::load_transcript_entries(state(), c.id);
    ASSERT_TRUE(entries);
    std::vector<Json> transcript;
    for (const auto& entry : *entries) {
      // A transcript entry can be of another kind than a message; such entries are passed over
      // here.
      if (const auto* message = std::get_if<sr::TranscriptMessageEntry>(&entry)) transcript.push_back(message->message);
    }
    EXPECT_EQ(transcript, expected);
  }
}

// Comparing the dumped text makes an added member or a changed value fail. The spaces around the
// id and the error text show that nothing is trimmed on the way in, even for a failed result.
TEST(CanonicalToolResultMessage, HasExactlyItsFiveMembersUnchanged) {
  const Json message = canonical_tool_result_message(" call-1 ", "Read", " failed: x ", false);
  EXPECT_EQ(message.dump(),
            R"({"content":" failed: x ","role":"tool","success":false,"tool_call_id":" call-1 ","tool_name":"Read"})");
}

// ---- Tool list -----------------------------------------------------------------------

TEST_F(MessageBundleTest, ToolListRecordsThePlanAndDegradesWithoutMcp) {
  // Shows that chat mode has tools of its own, so a missing server is no reason for an empty list.
  const Json plain = tools::registry::openai_schemas_for_runtime_mode("chat");
  ASSERT_TRUE(plain.is_array());
  ASSERT_FALSE(plain.empty());

  for (bool with_failing_server : {false, true}) {
    SCOPED_TRACE(with_failing_server ? "failing MCP server" : "no MCP server");
    change_store([&](store::AppStore& store) {
      // Without this the second pass would find the first pass's checkpoint as well, and the count
      // of one would fail.
      store.session_checkpoints.clear();
      store.mcp_servers.clear();
      if (with_failing_server) {
        runtime_records::McpServerRecord server;
        server.id = "fs";
        server.name = "files";
        server.enabled = true;
        server.transport = "stdio";
        // This command ends at once with a failure status, so no MCP session can be set up and no
        // "mcp__" tool may appear.
        server.command = "/bin/false";
        store.mcp_servers.push_back(server);
      }
    });
    ::testing::internal::CaptureStderr();
    const Json tools = interactive_runtime_tools_for_mode(state(), "chat", "s1");
    // Googletest allows one stderr capture at a time, so it is closed here, before an assertion
    // can leave the test.
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(tools.is_array());
    EXPECT_FALSE(tools.empty());
    for (const Json& tool : tools) {
      EXPECT_EQ(tool["type"], "function");
      EXPECT_FALSE(tool["function"]["name"].get<std::string>().starts_with("mcp__")) << tool["function"]["name"];
    }
    const std::size_t line = err.find("[tools][plan] {");
    ASSERT_NE(line, std::string::npos) << err;
    const store::AppStore store = store_copy();
    ASSERT_EQ(store.session_checkpoints.size(), 1u);
    const auto& checkpoint = store.session_checkpoints[0];
    EXPECT_EQ(checkpoint.session_id, "s1");
    EXPECT_EQ(checkpoint.checkpoint_type, "tool_plan");
    EXPECT_EQ(checkpoint.summary, "tool plan generated");
    ASSERT_TRUE(checkpoint.payload);
    // "[tools][plan] " is 14 characters long, so line + 14 is the opening brace, and the length
    // runs up to the line break. The logged JSON has to be the same text as the checkpoint's
    // payload.
    EXPECT_EQ(err.substr(line + 14, err.find('\n', line) - line - 14), checkpoint.payload->dump());
    EXPECT_TRUE((*checkpoint.payload).contains("fingerprint"));
  }
}

// A turn that keeps its tool list between rounds gets, every round, the list a fresh
// build gives: the same one while the plan stands, a new one once the plan changed. So
// does a new turn's first round, which may take the list the last turn built.
TEST_F(MessageBundleTest, AKeptToolListIsTheFreshListEveryRoundAndFollowsAChangedPlan) {
  ::testing::internal::CaptureStderr();
  // One list is carried through the five rounds, as within a turn, so a round that missed a new
  // plan would leave the old schemas in it.
  TurnToolList kept;
  std::vector<Json> lists;
  for (const Json& metadata : {Json(nullptr), Json(nullptr), Json{{"allowedTools", {"Read", "List"}}}, Json{{"allowedTools", {"Read", "List"}}},
                               Json(nullptr)}) {
    // Null is stored as no metadata at all, so the last round returns to the state of the first.
    change_store([&](store::AppStore& store) { store.chat_sessions[0].metadata = metadata.is_null() ? std::nullopt : std::optional<Json>(metadata); });
    // The reference list is built from a copy of the store, so it leaves no checkpoint behind in
    // the state.
    const Json fresh = tools::registry::openai_schemas_for_session_with_mcp(store_copy(), "chat", "s1", nullptr);
    EXPECT_EQ(interactive_runtime_tools_for_mode(state(), "chat", "s1"), fresh) << metadata;
    refresh_turn_tool_list(state(), "chat", "s1", kept);
    EXPECT_EQ(kept.schemas, fresh) << metadata;
    // The text is the serialized form of the same schemas and must be renewed along with them.
    EXPECT_EQ(kept.text, dump_compact(kept.schemas));
    lists.push_back(kept.schemas);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lists[0], lists[1]);
  // Proves that allowedTools really changes the list; otherwise the comparisons above would pass
  // even if a changed plan went unnoticed.
  EXPECT_NE(lists[1], lists[2]);
  EXPECT_EQ(lists[2], lists[3]);
  EXPECT_EQ(lists[4], lists[0]);
  // Every round records its plan, kept list or not.
  EXPECT_EQ(store_copy().session_checkpoints.size(), 10u);
}

// Each turn's first round may take over the list the last turn ended with: whatever
// plan that list was for, and whether another turn took it first, every turn's list is
// the one a fresh build gives.
TEST_F(MessageBundleTest, ATurnTakesOverTheListTheLastTurnEndedWithOnlyForTheSamePlan) {
  ::testing::internal::CaptureStderr();
  const Json narrowed{{"allowedTools", {"Read", "List"}}};
  // Reads the store at the moment of the call, so it has to run after set_metadata to serve as the
  // reference for that plan.
  auto fresh = [&] { return tools::registry::openai_schemas_for_session_with_mcp(store_copy(), "chat", "s1", nullptr); };
  auto set_metadata = [&](const Json& metadata) {
    change_store([&](store::AppStore& store) {
      store.chat_sessions[0].metadata = metadata.is_null() ? std::nullopt : std::optional<Json>(metadata);
    });
  };
  // Turns one after another, some with the plan changed since the last one ended.
  for (const Json& metadata : {Json(nullptr), Json(nullptr), narrowed, narrowed, Json(nullptr)}) {
    // The second and fourth turns find a list kept for their own plan; the third and fifth find
    // one kept for another plan and must not use it.
    set_metadata(metadata);
    TurnToolList turn;
    refresh_turn_tool_list(state(), "chat", "s1", turn);
    EXPECT_EQ(turn.schemas, fresh()) << metadata;
    EXPECT_EQ(turn.text, dump_compact(turn.schemas));
    // Ends the turn by giving its list away. The list is moved out, so the checks have to come
    // first.
    keep_turn_tool_list(std::move(turn));
  }
  // Two turns at once: the second finds the kept list taken and builds its own.
  TurnToolList first;
  TurnToolList second;
  // The last turn of the loop also ran without metadata, so the list it left behind fits this
  // plan.
  refresh_turn_tool_list(state(), "chat", "s1", first);
  refresh_turn_tool_list(state(), "chat", "s1", second);
  EXPECT_EQ(first.schemas, fresh());
  EXPECT_EQ(second.schemas, fresh());
  // Two lists for the same plan are handed in one after the other, and the next turn must get a
  // right one whichever of them is held.
  keep_turn_tool_list(std::move(first));
  keep_turn_tool_list(std::move(second));
  TurnToolList next;
  refresh_turn_tool_list(state(), "chat", "s1", next);
  EXPECT_EQ(next.schemas, fresh());
  ::testing::internal::GetCapturedStderr();
}

TEST_F(MessageBundleTest, ToolListWithoutSessionWritesNoCheckpoint) {
  ::testing::internal::CaptureStderr();
  const Json tools = interactive_runtime_tools_for_mode(state(), "chat", std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(tools.empty());
  EXPECT_NE(err.find("[tools][plan] "), std::string::npos);
  // A checkpoint belongs to a session, so without an id the plan is logged but not stored.
  EXPECT_TRUE(store_copy().session_checkpoints.empty());
}

TEST_F(MessageBundleTest, ToolListRecordsMemberSkillActivation) {
  change_store([](store::AppStore& store) {
    store::AdvisorRecord advisor;
    advisor.id = "adv-1";
    advisor.member_skill_ref = "member-ada";
    advisor.member_skill_version = "v3";
    advisor.member_skill_status = "ready";
    store.advisors.push_back(advisor);
    // The spaces in " adv-1 " and the capitals in "Member-Ada" must not break the match with the
    // advisor and its "member-ada". The payload then holds the trimmed id, the skill name as
    // written here, and a null fallbackReason.
    store.chat_sessions[0].metadata = Json{{"advisorId", " adv-1 "}, {"activeSkills", Json::array({"Member-Ada"})}};
  });
  ::testing::internal::CaptureStderr();
  interactive_runtime_tools_for_mode(state(), "chat", "s1");
  ::testing::internal::GetCapturedStderr();

  const store::AppStore store = store_copy();
  // One call leaves two checkpoints: the usual tool plan and, after it, the activation.
  ASSERT_EQ(store.session_checkpoints.size(), 2u);
  EXPECT_EQ(store.session_checkpoints[1].checkpoint_type, "memberSkillActivation");
  EXPECT_EQ(store.session_checkpoints[1].summary, "member skill activation resolved");
  EXPECT_EQ(*store.session_checkpoints[1].payload, (Json{{"sessionId", "s1"},
                                                        {"advisorId", "adv-1"},
                                                        {"memberSkillRef", "member-ada"},
                                                        {"memberSkillVersion", "v3"},
                                                        {"memberSkillStatus", "ready"},
                                                        {"activeSkillNames", Json::array({"Member-Ada"})},
                                                        {"fallbackReason", nullptr}}));
}

// An exception thrown inside with() leaves the store lock damaged for later callers. Whatever has
// another source must go on, with history from the bundle and tools from the mode; a history that
// only the store could give must fail.
TEST_F(MessageBundleTest, DamagedStoreLockFailsOnlyWhatNeedsTheStore) {
  save_bundle(conversation(3));
  try {
    // The exception passes through with() to the caller, so it has to be caught here for the test
    // to continue.
    state_->store->with([](store::AppStore&) -> int { throw std::runtime_error("half-changed"); }, "poisoned");
  } catch (const std::runtime_error&) {
  }

  // The bundle gives the history; the summary read fails quietly.
  auto from_bundle = interactive_runtime_message_bundle(state(), "s1", "hi", std::nullopt, "openai", "gpt-4o");
  ASSERT_TRUE(from_bundle.has_value()) << from_bundle.error();
  // Three messages from the bundle and the new "hi", with no summary among them.
  EXPECT_EQ(from_bundle->prompt_messages.size(), 4u);

  // A session without bundle needs the store.
  auto from_store = interactive_runtime_message_bundle(state(), "s-new", "hi", std::nullopt, "openai", "gpt-4o");
  ASSERT_FALSE(from_store.has_value());
  EXPECT_EQ(from_store.error().message(), "状态锁已损坏");

  ::testing::internal::CaptureStderr();
  const Json tools = interactive_runtime_tools_for_mode(state(), "chat", "s1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Without the store no session plan can be made, so the list is the plain one for the mode and
  // no plan line is logged.
  EXPECT_EQ(tools, tools::registry::openai_schemas_for_runtime_mode("chat"));
  EXPECT_EQ(err.find("[tools][plan]"), std::string::npos);
}

}  // namespace
}  // namespace vantor::interactive_runtime
