#include "store/assistant_state.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor {
namespace {

using record_io::from_text;

TEST(AssistantStateRecord, DefaultRecordIsWrittenWithEveryKeyInOrder) {
  OrderedJson document = OrderedJson::object();
  ASSERT_TRUE(store::write_assistant_state_entry(document, store::AssistantStateRecord{}));
  EXPECT_EQ(
      dump_compact(document),
      R"({"assistantState":{"enabled":true,"autoStart":true,"keepAliveWhenNoWindow":true,)"
      R"("host":"127.0.0.1","port":31937,"listening":false,"lockState":"passive","blockedBy":null,)"
      R"("lastError":"Assistant daemon is idle.","activeTaskCount":0,"queuedPeerCount":0,)"
      R"("inFlightKeys":[],)"
      R"("feishu":{"enabled":false,"endpointPath":"/hooks/feishu/events","receiveMode":"webhook",)"
      R"("replyUsingChatId":true,"webhookUrl":"","websocketRunning":false},)"
      R"("relay":{"authToken":"","enabled":true,"endpointPath":"/hooks/channel/relay","webhookUrl":""},)"
      R"("weixin":{"accountId":"","authToken":"","autoStartSidecar":false,"availableAccountIds":[],)"
      R"("connected":false,"cursorFile":"","enabled":false,"endpointPath":"/hooks/weixin/relay",)"
      R"("sidecarArgs":[],"sidecarCommand":"","sidecarCwd":"","sidecarEnv":{},"sidecarRunning":false,)"
      R"("stateDir":"","webhookUrl":""},)"
      R"("knowledgeApi":{"endpointPath":"/api/knowledge","webhookUrl":""}}})");
}

TEST(AssistantStateRecord, MissingKeysTakeTheDefaultRecord) {
  const store::AssistantStateRecord defaults;
  EXPECT_EQ(*from_text<store::AssistantStateRecord>("{}"), defaults);
  EXPECT_EQ(*from_text<store::AssistantStateRecord>("[]"), defaults);

  auto two = from_text<store::AssistantStateRecord>("[false,false]");
  ASSERT_TRUE(two) << two.error();
  store::AssistantStateRecord expected;
  expected.enabled = false;
  expected.auto_start = false;
  EXPECT_EQ(*two, expected);

  auto port_only = from_text<store::AssistantStateRecord>(R"({"port":8080,"auto_start":false})");
  ASSERT_TRUE(port_only);
  expected = defaults;
  expected.port = 8080;
  EXPECT_EQ(*port_only, expected);
  EXPECT_EQ(from_text<store::AssistantStateRecord>(R"({"port":70000})")->port, 70000);

  auto nulls = from_text<store::AssistantStateRecord>(R"({"lastError":null,"blockedBy":null,"feishu":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->last_error);
  EXPECT_TRUE(nulls->feishu.is_null());
  EXPECT_EQ(nulls->relay, store::default_relay_settings());
  auto partial = from_text<store::AssistantStateRecord>(R"({"feishu":{"enabled":true}})");
  EXPECT_EQ(partial->feishu, (Json{{"enabled", true}}));

  // An absent last error survives a save and a reload as absent.
  auto reread = from_text<store::AssistantStateRecord>(dump_pretty(record_io::to_ordered(*nulls)));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(*reread, *nulls);
}

TEST(AssistantStateRecord, RejectsValuesOfTheWrongKind) {
  struct Case {
    std::string_view text, error;
  };
  for (auto [text, error] : {
           Case{R"({"enabled":null})", "invalid type: null, expected a boolean"},
           Case{R"({"port":"31937"})", "invalid type: string \"31937\", expected i64"},
           Case{R"({"port":1.5})", "invalid type: floating point `1.5`, expected i64"},
           Case{R"({"host":1})", "invalid type: integer `1`, expected a string"},
           Case{R"({"inFlightKeys":null})", "invalid type: null, expected a sequence"},
           Case{R"({"host":"a","host":"a"})", "duplicate field `host`"},
           Case{"null", "invalid type: null, expected struct AssistantStateRecord"},
           Case{"[true,true,true,\"h\",1,false,\"p\",null,null,0,0,[],null,null,null,null,1]",
                "trailing characters"},
       }) {
    auto read = from_text<store::AssistantStateRecord>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().message().starts_with(std::string(error) + " at line 1 column "))
        << text << "\n" << read.error();
  }
}

}  // namespace
}  // namespace vantor
