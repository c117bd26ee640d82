/*
 * Checks how a chat session gets its title, first through the two text helpers and then through
 * the whole automatic titling run. The run tests share a fixture that puts a placeholder session
 * in the app's store and points the chat model at a local stub. A test scripts the stub's answer,
 * starts the run, then reads back the stored title, the announced events and the requests the stub
 * received. The answer has to be scripted before the run, since the model is asked during it.
 */
#include "agent/chat_title.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_test_support.h"
#include "support/cloud_service_stub.h"

namespace vantor::agent {
namespace {

using agent_testing::ManagedApp;

TEST(SessionTitleSanitizing, KeepsTheFirstLineWithoutMarksQuotesOrPlaceholders) {
  struct Case {
    std::string_view input;
    std::optional<std::string> title;
  };
  // The long numeral case has 30 characters and keeps 24 (ten, ten and four). Each takes three
  // bytes in UTF-8, so the limit counts characters, not bytes. Placeholder names match in any
  // letter case and give no title, as does input that is empty once cleaned.
  const Case cases[] = {
      {"\n  \n## 周末   露营装备清单\n第二行", "周末 露营装备清单"},
      {"\u201C秋季护肤指南\u3002\u201D", "秋季护肤指南"},
      // Quotes come off the ends before the markers come off the start.
      {"> - * \u2022 \"引用标题\"", "\"引用标题"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十一二三四"},
      {"new chat", std::nullopt},
      {"\"NEW CHAT\"", std::nullopt},
      {"---", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"\u201A低引号\u201B", "\u201A低引号\u201B"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_generated_session_title(c.input), c.title) << c.input;
}

TEST(SessionTitleAttachment, NamesASingleAttachmentWithoutFoldersOrExtension) {
  struct Case {
    std::optional<Json> attachment;
    std::optional<std::string> title;
  };
  // Just the last extension goes, so "report.v2.final.pdf" keeps its inner dots. A blank title is
  // passed over for the file name, and a name that is all extension leaves nothing. A list is
  // refused even when it holds one attachment.
  const Case cases[] = {
      {Json{{"name", "report.v2.final.pdf"}}, "report.v2.final"},
      {Json{{"title", "  "}, {"fileName", "C:\\docs\\plan.md"}}, "plan"},
      {Json{{"path", "/tmp/shots/cover.png"}}, "cover"},
      {Json{{"name", ".png"}}, std::nullopt},
      {Json::array({Json{{"name", "a.png"}}}), std::nullopt},
      {Json("a.png"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attachment_title(c.attachment), c.title) << (c.attachment ? c.attachment->dump() : "none");
  }
}

// A managed app with one placeholder session holding `user_messages` user messages,
// whose chat model is the stub.
struct TitledSession {
  // Declared before the app because the constructor needs its address for the settings, and
  // because members are destroyed in reverse order: the app is gone before the server it may call.
  testing::CloudServiceStub model;
  std::unique_ptr<ManagedApp> app;

  explicit TitledSession(int user_messages = 1, bool with_model = true) {
    store::AppStore store;
    if (with_model) store.settings = Json{{"api_endpoint", model.base_url() + "/v1"}, {"model_name", "m1"}};
    store.chat_sessions.push_back(agent_testing::session_record("s1", "New Chat"));
    // The stored text differs from what the tests hand to run(), so a title built from the message
    // shows that the argument was used, not the store.
    for (int i = 0; i < user_messages; ++i) {
      store::ChatMessageRecord message;
      message.id = "m" + std::to_string(i);
      message.session_id = "s1";
      message.role = "user";
      message.content = "hello";
      store.chat_messages.push_back(message);
    }
    app = std::make_unique<ManagedApp>(std::move(store));
  }
  // The title write schedules a store save; it must end before the home goes away.
  ~TitledSession() {
    ManagedApp::eventually([&] { return !app->state->store_save_pending->load(); });
  }

  void answer(std::string content) {
    // The content is a string inside the reply's JSON, so a title object in it arrives as text
    // that has to be parsed a second time.
    model.on("/v1/chat/completions",
             testing::CloudReply{200, Json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()});
  }

  Result<void> run(std::string_view message, std::optional<Json> attachment = std::nullopt) {
    return run_chat_session_auto_title(app->app, "s1", message, attachment, {});
  }

  std::string title() {
    return app->read([](const store::AppStore& s) { return s.chat_sessions.at(0).title; });
  }
  std::vector<Json> title_events() {
    std::vector<Json> found;
    for (const Json& event : app->events->payloads_of("runtime:event")) {
      // Searches the whole serialized event, so the match does not depend on where the envelope
      // keeps the type.
      if (event.dump().find("chat.session_title_updated") != std::string::npos) found.push_back(event);
    }
    return found;
  }
};

TEST(SessionAutoTitle, StoresTheModelTitleCutTo24CharactersAndAnnouncesIt) {
  TitledSession session;
  // 26 letters and 4 digits inside quotes and a full stop. With those stripped, the 24th character
  // is "x", which ends the expected title.
  const std::string thirty = "\u201C" + std::string("abcdefghijklmnopqrstuvwxyz0123") + "\u3002\u201D";
  // Prose and a code fence surround the object, so the title must be dug out of the answer.
  session.answer("好的：\n```json\n{\"title\": \"" + thirty + "\"}\n```");
  ASSERT_TRUE(session.run("帮我写一篇露营文案"));
  EXPECT_EQ(session.title(), "abcdefghijklmnopqrstuvwx");
  ASSERT_EQ(session.title_events().size(), 1u);
  EXPECT_NE(session.title_events()[0].dump().find(R"("title":"abcdefghijklmnopqrstuvwx")"), std::string::npos);

  ASSERT_EQ(session.model.requests().size(), 1u);
  const Json body = Json::parse(session.model.requests()[0].body);
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  // The attachment heading stays in the prompt with an empty line under it when there is no
  // attachment.
  EXPECT_EQ(body["messages"][1]["content"], "用户首条消息：\n帮我写一篇露营文案\n\n附件标题：\n\n\n输出格式：{\"title\":\"...\"}");
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("你是 Vantor 的会话命名器。"));
}

TEST(SessionAutoTitle, KeepsATitleTheUserGaveDuringTheModelCall) {
  TitledSession session;
  // The rename happens inside the stub's handler, after the run has found the placeholder and
  // before it has an answer. The run must therefore look at the title again before writing, and
  // must not hold the store while it waits.
  session.model.on("/v1/chat/completions", [&](const testing::CloudRequest&) {
    EXPECT_TRUE(persistence::with_store_mut(*session.app->state,
                                            [](store::AppStore& s) { s.chat_sessions.at(0).title = "我的名字"; }));
    return testing::CloudReply{200, R"({"choices":[{"message":{"content":"{\"title\":\"模型标题\"}"}}]})"};
  });
  ASSERT_TRUE(session.run("随便聊聊"));
  EXPECT_EQ(session.title(), "我的名字");
  EXPECT_TRUE(session.title_events().empty());
}

TEST(SessionAutoTitle, FallsBackToTheMessageOrAttachmentWhenTheModelGivesNothing) {
  struct Case {
    std::string_view label;
    bool with_model;
    std::string answer;
    std::string message;
    std::optional<Json> attachment;
    std::string title;
  };
  // Each row reaches a different fallback. An answer that is a placeholder or holds no JSON object
  // gives way to the cleaned message. "---" cleans to nothing, so the message is used as it
  // stands. An empty message leaves the attachment's name.
  const Case cases[] = {
      {"no model", false, "", "\n  \n## 这是一个非常非常长的标题用来测试截断到二十四个字符的效果\n正文", std::nullopt,
       "这是一个非常非常长的标题用来测试截断到二十四个字"},
      {"placeholder answer", true, R"({"title":"new chat"})", "周末去哪里玩", std::nullopt, "周末去哪里玩"},
      {"prose answer", true, "我觉得叫露营就好", "露营攻略", std::nullopt, "露营攻略"},
      {"only markers", true, "{}", "---", std::nullopt, "---"},
      {"attachment", false, "", "", Json{{"name", "trip.plan.v2.pdf"}}, "trip.plan.v2"},
  };
  for (const Case& c : cases) {
    // A fresh session per row, because a title set by one row would no longer be a placeholder for
    // the next.
    TitledSession session(1, c.with_model);
    session.answer(c.answer);
    ASSERT_TRUE(session.run(c.message, c.attachment)) << c.label;
    EXPECT_EQ(session.title(), c.title) << c.label;
    EXPECT_EQ(session.title_events().size(), 1u) << c.label;
  }
}

TEST(SessionAutoTitle, LeavesTheSessionAloneWhenThereIsNothingToName) {
  {
    // Unlike "---" above, a message that is itself a placeholder name is not used as a title, and
    // the model is not asked.
    TitledSession session;
    session.answer(R"({"title":"不该出现"})");
    ASSERT_TRUE(session.run("NEW chat"));
    EXPECT_EQ(session.title(), "New Chat");
    EXPECT_TRUE(session.model.requests().empty());
    EXPECT_TRUE(session.title_events().empty());
  }
  {
    // With two user messages stored the session is past its first exchange, so no title is made.
    TitledSession session(2);
    session.answer(R"({"title":"不该出现"})");
    ASSERT_TRUE(session.run("第二条消息"));
    EXPECT_EQ(session.title(), "New Chat");
    EXPECT_TRUE(session.model.requests().empty());
  }
  {
    TitledSession session;
    // An unreadable store must come back as an error, not as a run that found nothing to do.
    session.app->poison_store();
    auto run = session.run("hello");
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "状态锁已损坏");
  }
}

}  // namespace
}  // namespace vantor::agent
