/*
 * Drives the real program as a child process and checks that chats can be archived, brought back
 * and found again after a restart or a kill. Each test seeds a temporary home with settings,
 * starts a child on it, sends requests over its message channel and compares the session list with
 * the archived list. Then it starts a new child on the same home, so what that one answers must
 * have come from disk. Tests that need an exchange of messages run a stub model as the chat
 * endpoint; the kill tests create empty chats and need none. Requests carry ids chosen by the
 * test, and the numbering may start over with each new child.
 */
#include <signal.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::session_archive_headless {
namespace {

namespace fs = std::filesystem;

fs::path vantor_folder(const testing::TempHome& home) { return home.config() / "Vantor"; }

// A store and model configuration whose chat route is the stub.
void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  fs::create_directories(home.home() / ".vantor");
  // One settings object feeds both files, so the state and the model configuration name the same
  // endpoint and model.
  Json settings{{"api_endpoint", endpoint}, {"model_name", "stub-model"}, {"ai_model_defaults_initialized_at", "1"}};
  fs::create_directories(vantor_folder(home));
  std::ofstream(vantor_folder(home) / "vantor-state.json") << Json{{"settings", settings}}.dump();
  std::ofstream(vantor_folder(home) / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
}

// Plays an OpenAI-compatible model that answers every call with one streamed text.
struct ModelStub {
  testing::StubServer server;
  // The handler copies the answer, because the parameter is gone once the constructor returns
  // while requests come later. The route is registered before the server starts.
  explicit ModelStub(std::string answer) {
    server.server().Post("/v1/chat/completions", [answer](const httplib::Request& request, httplib::Response& response) {
      // A body that does not parse, or has no "stream" field, is answered as a plain call.
      const bool stream = parse_json(request.body).value_or(Json::object()).value("stream", false) == true;
      if (!stream) {
        response.set_content(Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", answer}}},
                                                                {"finish_reason", "stop"}}})}}
                                 .dump(),
                             "application/json");
        return;
      }
      // Builds one server-sent event: a "data: " line with the JSON, ended by a blank line. The
      // finish reason is null until the closing chunk.
      auto chunk = [](Json delta, Json finish) {
        return "data: " +
               Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"model", "stub-model"},
                    {"choices", Json::array({Json{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}}
                   .dump() +
               "\n\n";
      };
      // The full text goes out in a single delta, followed by an empty delta with "stop" and the
      // end marker.
      response.set_content(chunk(Json{{"role", "assistant"}, {"content", answer}}, nullptr) +
                               chunk(Json::object(), "stop") + "data: [DONE]\n\n",
                           "text/event-stream");
    });
    server.start();
  }
};

// Looks through the events the child has already collected before reading new ones, since the
// awaited one may have arrived during an earlier request. The text is searched for in the
// serialized message, so it may match a key or a value at any depth.
bool wait_for_text(testing::HeadlessChild& child, std::string_view text,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  if (Json(child.events()).dump().find(text) != std::string::npos) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reads in short slices so that a silent child still lets the deadline be checked; the wait
    // can overrun the limit by about one slice.
    auto message = child.read_message(std::chrono::milliseconds(500));
    if (message && message->dump().find(text) != std::string::npos) return true;
  }
  return false;
}

// A file that cannot be opened reads as an empty string, so callers see it as missing text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns the whole reply, id included, which is why some checks below compare the id too.
Json invoke(testing::HeadlessChild& child, int id, const std::string& channel, Json payload = Json::object()) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", std::move(payload)}},
                       std::chrono::seconds(30));
}

// The contents of the session's messages, oldest first.
std::vector<std::string> message_texts(testing::HeadlessChild& child, int id, const std::string& session) {
  std::vector<std::string> texts;
  const Json answer = invoke(child, id, "chat:get-messages", session);
  // An error reply has no "ok" and gives an empty list, the same as a session without messages.
  for (const Json& message : answer.value("ok", Json::array())) texts.push_back(message.value("content", ""));
  return texts;
}

// Waits until the session holds `count` messages; the last texts seen.
std::vector<std::string> wait_for_messages(testing::HeadlessChild& child, int& id, const std::string& session,
                                           std::size_t count) {
  // The id is taken by reference because each poll spends a fresh one, and the caller goes on from
  // where the polling stopped. On timeout the last texts are returned, not an error, so callers
  // must check what they got.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> texts;
  while (std::chrono::steady_clock::now() < deadline) {
    texts = message_texts(child, id++, session);
    if (texts.size() >= count) break;
    // Serves as the pause between polls, ending early when a message arrives; the message itself
    // is not needed.
    child.read_message(std::chrono::milliseconds(200));
  }
  return texts;
}

// The quotes around the id keep "session-a" from matching a longer id such as "session-ab". Any
// quoted string equal to the id would match, so titles here must differ from ids. A reply without
// "ok" counts as not listed.
bool lists_session(const Json& answer, std::string_view id) {
  return answer.contains("ok") && answer["ok"].dump().find(std::string("\"") + std::string(id) + "\"") != std::string::npos;
}

// A session archived right after its first exchange leaves the session list, shows in
// the archived list with the index's fields, keeps its whole exchange in the archived
// file, and stays archived after a restart.
TEST(SessionArchiveHeadless, ArchivedSessionLeavesTheListKeepsItsExchangeAndStaysArchived) {
  // Declared ahead of the children, so the server is destroyed last and is there for as long as
  // they may call it.
  ModelStub model("春天的笔记已经整理好了。");
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  {
    testing::HeadlessChild child(home);
    EXPECT_EQ(invoke(child, 1, "chat:list-archived-sessions"), (Json{{"id", 1}, {"ok", Json::array()}}));
    child.request(2, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-a"}, {"message", "整理一下笔记"}}}});
    // The send is answered apart from the model's reply, so the test waits for the end event
    // before it archives; otherwise the exchange might still be incomplete.
    ASSERT_TRUE(wait_for_text(child, "chat.response_end")) << Json(child.events()).dump();
    ASSERT_TRUE(lists_session(invoke(child, 3, "sessions:list"), "session-a"));

    // Renamed and archived at once, before any background save has had its quiet period.
    const Json renamed = invoke(child, 30, "chat:rename-session", {{"sessionId", "session-a"}, {"title", "春天笔记"}});
    ASSERT_FALSE(renamed.contains("error")) << renamed;
    // The spaces around the id are ignored.
    EXPECT_EQ(invoke(child, 4, "chat:archive-session", "  session-a  "), (Json{{"id", 4}, {"ok", {{"success", true}}}}));
    EXPECT_FALSE(lists_session(invoke(child, 5, "sessions:list"), "session-a"));
    const Json archived = invoke(child, 6, "chat:list-archived-sessions");
    ASSERT_TRUE(archived.contains("ok")) << archived;
    ASSERT_EQ(archived["ok"].size(), 1u) << archived;
    const Json& item = archived["ok"][0];
    EXPECT_EQ(item["id"], "session-a");
    EXPECT_EQ(item["title"], "春天笔记");
    EXPECT_TRUE(item["archivedAt"].is_number_integer()) << item;
    EXPECT_TRUE(item["title"].is_string() && item["createdAt"].is_string() && item["updatedAt"].is_string()) << item;
    // One exchange is two messages: the user's text and the model's answer.
    EXPECT_EQ(item["messageCount"], 2) << item;
    // Together with the checks above this fixes the record at id, title, archivedAt, createdAt,
    // updatedAt and messageCount; a field added to it fails here.
    EXPECT_EQ(item.size(), 6u) << item;

    // An id no session has is no error and changes nothing.
    EXPECT_EQ(invoke(child, 7, "chat:archive-session", "ghost"), (Json{{"id", 7}, {"ok", {{"success", true}}}}));
    EXPECT_EQ(invoke(child, 8, "chat:list-archived-sessions")["ok"].size(), 1u);
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }

  // The archive holds the whole exchange; the live folder no longer has the session.
  const fs::path archived_file = vantor_folder(home) / "archived" / "session-a.jsonl";
  // The child has ended by now, so the files are no longer changing under the checks.
  ASSERT_TRUE(fs::exists(archived_file));
  const std::string text = read_all(archived_file);
  EXPECT_NE(text.find("整理一下笔记"), std::string::npos) << text;
  EXPECT_NE(text.find("春天的笔记已经整理好了。"), std::string::npos) << text;
  // Archiving moves the session: a copy left in the live folder would fail here.
  EXPECT_FALSE(fs::exists(vantor_folder(home) / "sessions" / "session-a.jsonl"));

  // A second process on the same home has no memory of the first, so both lists are rebuilt from
  // the files.
  testing::HeadlessChild again(home);
  EXPECT_FALSE(lists_session(invoke(again, 1, "sessions:list"), "session-a"));
  const Json archived = invoke(again, 2, "chat:list-archived-sessions");
  ASSERT_EQ(archived["ok"].size(), 1u) << archived;
  EXPECT_EQ(archived["ok"][0]["id"], "session-a");
  EXPECT_EQ(archived["ok"][0]["title"], "春天笔记");
  EXPECT_EQ(again.finish(std::chrono::seconds(30)), 0);
}

// A message sent to an archived chat continues it: the chat is back in the list with its
// old messages and the new exchange after them, its file is live again, and so it stays
// after a restart. Before, the send started an empty chat under the same id and the old
// messages stayed in the archive where no list showed them.
TEST(SessionArchiveHeadless, AMessageSentToAnArchivedChatBringsItBackWithItsHistory) {
  ModelStub model("已记下。");
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  // The stub gives the same answer each time, so the two rounds differ only in the user's texts,
  // and the order of all four is checked.
  const std::vector<std::string> both_rounds = {"第一条笔记", "已记下。", "第二条笔记", "已记下。"};
  {
    testing::HeadlessChild child(home);
    int id = 1;
    auto send = [&](const char* text) {
      child.request(id++, "ipc_send",
                    Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-a"}, {"message", text}}}});
    };
    send("第一条笔记");
    // Waits for the question and its answer, so that the archive is made from a complete first
    // round.
    ASSERT_EQ(wait_for_messages(child, id, "session-a", 2).size(), 2u);
    ASSERT_FALSE(invoke(child, id++, "chat:rename-session", {{"sessionId", "session-a"}, {"title", "读书笔记"}})
                     .contains("error"));
    ASSERT_EQ(invoke(child, id++, "chat:archive-session", "session-a")["ok"], (Json{{"success", true}}));
    ASSERT_EQ(invoke(child, id++, "chat:list-archived-sessions")["ok"].size(), 1u);

    send("第二条笔记");
    // The old pair must stand before the new one. A chat started afresh under this id would hold
    // two messages, and the wait would run into its deadline.
    EXPECT_EQ(wait_for_messages(child, id, "session-a", 4), both_rounds);
    const Json listed = invoke(child, id++, "sessions:list");
    EXPECT_TRUE(lists_session(listed, "session-a")) << listed;
    // The title given before archiving must return with the chat, not only its messages.
    EXPECT_NE(listed.dump().find("读书笔记"), std::string::npos) << listed;
    // Being live again also takes the chat out of the archive list, so it is not shown in both.
    EXPECT_EQ(invoke(child, id++, "chat:list-archived-sessions")["ok"], Json::array());
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
  EXPECT_FALSE(fs::exists(vantor_folder(home) / "archived" / "session-a.jsonl"));
  // Both rounds must be in the one live file, not split between the two folders.
  const std::string live = read_all(vantor_folder(home) / "sessions" / "session-a.jsonl");
  EXPECT_NE(live.find("第一条笔记"), std::string::npos) << live;
  EXPECT_NE(live.find("第二条笔记"), std::string::npos) << live;

  testing::HeadlessChild again(home);
  EXPECT_TRUE(lists_session(invoke(again, 1, "sessions:list"), "session-a"));
  EXPECT_EQ(message_texts(again, 2, "session-a"), both_rounds);
  EXPECT_EQ(invoke(again, 3, "chat:list-archived-sessions")["ok"], Json::array());
  EXPECT_EQ(again.finish(std::chrono::seconds(30)), 0);
}

// "chat:unarchive-session" brings an archived chat back with its title and messages and
// answers its record; an id that is not archived answers no success and changes nothing.
TEST(SessionArchiveHeadless, UnarchivingBringsTheChatBackWithItsHistory) {
  ModelStub model("好的。");
  testing::TempHome home;
  seed_home(home, model.server.base_url() + "/v1");
  {
    testing::HeadlessChild child(home);
    int id = 1;
    child.request(id++, "ipc_send",
                  Json{{"channel", "chat:send-message"}, {"payload", {{"sessionId", "session-b"}, {"message", "旧问题"}}}});
    // Archiving before the answer is stored would leave one message to bring back, not two.
    ASSERT_EQ(wait_for_messages(child, id, "session-b", 2).size(), 2u);
    ASSERT_EQ(invoke(child, id++, "chat:archive-session", "session-b")["ok"], (Json{{"success", true}}));
    EXPECT_FALSE(lists_session(invoke(child, id++, "sessions:list"), "session-b"));

    const Json back = invoke(child, id++, "chat:unarchive-session", "  session-b ");
    ASSERT_TRUE(back.contains("ok")) << back;
    EXPECT_EQ(back["ok"]["success"], true) << back;
    // The reply carries the restored session's record under the trimmed id, already marked as not
    // archived.
    EXPECT_EQ(back["ok"]["session"]["id"], "session-b") << back;
    EXPECT_EQ(back["ok"]["session"]["archived"], false) << back;
    EXPECT_TRUE(lists_session(invoke(child, id++, "sessions:list"), "session-b"));
    EXPECT_EQ(message_texts(child, id++, "session-b"), (std::vector<std::string>{"旧问题", "好的。"}));
    EXPECT_EQ(invoke(child, id++, "chat:list-archived-sessions")["ok"], Json::array());
    // By now session-b is live, so asking for it a second time is refused just like an id no chat
    // has. The reply is compared whole: it holds no session record.
    for (const char* not_archived : {"session-b", "ghost", ""}) {
      EXPECT_EQ(invoke(child, id++, "chat:unarchive-session", not_archived)["ok"], (Json{{"success", false}}))
          << not_archived;
    }
    EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  }
  testing::HeadlessChild again(home);
  EXPECT_TRUE(lists_session(invoke(again, 1, "sessions:list"), "session-b"));
  EXPECT_EQ(message_texts(again, 2, "session-b"), (std::vector<std::string>{"旧问题", "好的。"}));
  EXPECT_EQ(again.finish(std::chrono::seconds(30)), 0);
}

// The ids of the archived list, in its order.
std::vector<std::string> archived_ids(testing::HeadlessChild& child, int id) {
  // Keeps the order of the reply, because callers compare order as well as content. An entry
  // without an id becomes an empty string and shows up as a mismatch.
  std::vector<std::string> ids;
  const Json answer = invoke(child, id, "chat:list-archived-sessions");
  for (const Json& item : answer.value("ok", Json::array())) ids.push_back(item.value("id", ""));
  return ids;
}

// Takes the new id from either reply shape, an object with "id" or a bare string. Anything else,
// an error included, gives an empty string.
std::string create_session(testing::HeadlessChild& child, int id, const std::string& title) {
  const Json created = invoke(child, id, "chat:create-session", title);
  const Json& session = created.value("ok", Json());
  return session.is_object() ? session.value("id", "") : session.is_string() ? session.get<std::string>() : "";
}

// Many chats archived one after another list newest first; one taken back from the
// middle of the list and archived again stands first; a kill right after the last answer
// loses none of it, and a later start still brings a chat back from the archive.
TEST(SessionArchiveHeadless, ManyArchivedChatsKeepTheirOrderThroughUnarchiveAndAKill) {
  testing::TempHome home;
  // No message is sent in this test, so the endpoint only fills in the configuration and no stub
  // is started.
  seed_home(home, "http://127.0.0.1:9/v1");
  // Mirrors the archived list by hand, step by step. It is declared outside the blocks because the
  // later children are compared with it.
  std::vector<std::string> expected;
  std::string kept, middle, later;
  {
    testing::HeadlessChild child(home);
    int id = 1;
    // Stays out of the archive throughout, to show that moving its neighbours does not take it off
    // the list.
    kept = create_session(child, id++, "留着的");
    std::vector<std::string> sessions;
    for (int n = 0; n < 12; ++n) sessions.push_back(create_session(child, id++, "归档 " + std::to_string(n)));
    for (const std::string& session : sessions) {
      ASSERT_FALSE(session.empty());
      ASSERT_EQ(invoke(child, id++, "chat:archive-session", session)["ok"], (Json{{"success", true}})) << session;
    }
    // Archived in the order 0 to 11, the chats must be listed from 11 down to 0.
    expected.assign(sessions.rbegin(), sessions.rend());
    ASSERT_EQ(archived_ids(child, id++), expected);

    // Number 5 of 12 stands at index 6 of the newest-first list, so it has neighbours on both
    // sides.
    middle = sessions[5];
    EXPECT_EQ(invoke(child, id++, "chat:unarchive-session", middle)["ok"]["success"], true);
    // Taking one out must leave the others in their order.
    std::erase(expected, middle);
    EXPECT_EQ(archived_ids(child, id++), expected);
    EXPECT_TRUE(lists_session(invoke(child, id++, "sessions:list"), middle));
    ASSERT_EQ(invoke(child, id++, "chat:archive-session", middle)["ok"], (Json{{"success", true}}));
    // The place in the list follows the latest archiving, not the creation: the list now begins 5,
    // 11, 10, 9.
    expected.insert(expected.begin(), middle);
    EXPECT_EQ(archived_ids(child, id++), expected);
    // Created last before the kill, so its answer alone must mean that it is stored.
    later = create_session(child, id++, "后来的");
    ::kill(child.pid(), SIGKILL);
  }
  {
    testing::HeadlessChild again(home);
    // SIGKILL gives the child no chance to save on the way out, so this order must have been on
    // disk already.
    EXPECT_EQ(archived_ids(again, 1), expected);
    const Json listed = invoke(again, 2, "sessions:list");
    EXPECT_TRUE(lists_session(listed, kept)) << listed;
    EXPECT_TRUE(lists_session(listed, later)) << listed;
    for (const std::string& archived : expected) EXPECT_FALSE(lists_session(listed, archived)) << archived;
    // Index 3 is now chat 9, one that was archived only once and before the kill.
    EXPECT_EQ(invoke(again, 3, "chat:unarchive-session", expected[3])["ok"]["success"], true);
    EXPECT_TRUE(lists_session(invoke(again, 4, "sessions:list"), expected[3]));
    // Removed only after both calls above have used the entry; erasing first would make index 3
    // name another chat.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(archived_ids(again, 5), expected);
    EXPECT_EQ(again.finish(std::chrono::seconds(30)), 0);
  }
  // A third start shows that the unarchive done after the kill was stored as well.
  testing::HeadlessChild last(home);
  EXPECT_EQ(archived_ids(last, 1), expected);
  EXPECT_EQ(last.finish(std::chrono::seconds(30)), 0);
}

// Archives sent together and a kill after some of them were answered: at the next start
// every chat is either listed or archived, never lost nor both, each one answered
// archived is archived, and each archived one comes back when asked.
TEST(SessionArchiveHeadless, AKillAmongArchivesLeavesEachChatListedOrArchived) {
  testing::TempHome home;
  seed_home(home, "http://127.0.0.1:9/v1");
  std::vector<std::string> sessions;
  // Holds the sessions whose archiving was confirmed before the kill; only these have a fixed
  // outcome.
  std::set<std::string> answered;
  {
    testing::HeadlessChild child(home);
    int id = 1;
    for (int n = 0; n < 16; ++n) sessions.push_back(create_session(child, id++, "会话 " + std::to_string(n)));
    // Maps request ids to sessions, because the replies are read raw below and name only the id.
    std::map<int, std::string> asked;
    for (const std::string& session : sessions) {
      asked[id] = session;
      // Sends without waiting for a reply, so all 16 requests are under way together. The session
      // was noted under this id just before the counter moves on.
      child.send_line(Json{{"id", id++},
                           {"command", "ipc_invoke"},
                           {"args", {{"channel", "chat:archive-session"}, {"payload", session}}}}
                          .dump());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops at 5 of 16 confirmed, which leaves up to 11 archivings in an unknown state when the
    // kill comes.
    while (answered.size() < 5 && std::chrono::steady_clock::now() < deadline) {
      auto message = child.read_message(std::chrono::milliseconds(500));
      // Skips silent slices and events, which have no integer id; replies to other requests are
      // passed over just below.
      if (!message || !message->contains("id") || !(*message)["id"].is_number_integer()) continue;
      auto found = asked.find((*message)["id"].get<int>());
      if (found == asked.end()) continue;
      // A reply to an archive request that is not a success ends the test, since it would spoil
      // the meaning of the answered set.
      ASSERT_EQ(message->value("ok", Json()), (Json{{"success", true}})) << *message;
      answered.insert(found->second);
    }
    // Tells a timeout apart from a real result: with fewer confirmations the kill would prove
    // less.
    ASSERT_EQ(answered.size(), 5u);
    ::kill(child.pid(), SIGKILL);
  }
  testing::HeadlessChild again(home);
  int id = 1;
  const Json listed = invoke(again, id++, "sessions:list");
  const std::vector<std::string> archived = archived_ids(again, id++);
  for (const std::string& session : sessions) {
    const bool is_archived = std::find(archived.begin(), archived.end(), session) != archived.end();
    // Comparing the two flags for inequality is an exclusive or: it fails when a chat is in both
    // lists and when it is in neither.
    EXPECT_NE(lists_session(listed, session), is_archived) << session << " " << listed;
    // An unconfirmed chat may be in either place; a confirmed one must be in the archive.
    if (answered.contains(session)) EXPECT_TRUE(is_archived) << session;
  }
  for (const std::string& session : archived) {
    // Walks the ids copied earlier, so emptying the archive does not disturb the loop.
    EXPECT_EQ(invoke(again, id++, "chat:unarchive-session", session)["ok"]["success"], true) << session;
  }
  // With the archive emptied, all 16 chats must be listed again, whatever state the kill left them
  // in.
  const Json back = invoke(again, id++, "sessions:list");
  for (const std::string& session : sessions) EXPECT_TRUE(lists_session(back, session)) << session;
  EXPECT_EQ(archived_ids(again, id++), std::vector<std::string>{});
  EXPECT_EQ(again.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::commands::session_archive_headless
