/*
 * Checks how stored assistant settings become the paths and web addresses that are shown. One
 * table covers the clean-up of a single path; the other tests turn whole records into JSON and
 * look at the addresses made from host, port and path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assistant_core/state_value.h"

namespace vantor::assistant_core {
namespace {

TEST(AssistantEndpointPath, NormalisesStoredPaths) {
  struct Case {
    std::optional<std::string> stored;
    const char* fallback;
    const char* expected;
  };
  // Outer blanks go, one leading slash is ensured and trailing slashes are dropped: "  /trimmed//
  // " becomes "/trimmed" and "custom/path/" becomes "/custom/path". A missing or blank path takes
  // the fallback, and a lone "/" stays.
  const Case cases[] = {
      {std::nullopt, "/hooks/feishu/events", "/hooks/feishu/events"},
      {"   ", "/api/knowledge", "/api/knowledge"},
      {"custom/path/", "/x", "/custom/path"},
      {"  /trimmed//  ", "/x", "/trimmed"},
      {"/", "/x", "/"},
      {std::nullopt, "/", "/"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(normalize_endpoint_path(row.stored, row.fallback), row.expected) << row.stored.value_or("<none>");
  }
}

TEST(AssistantStateValue, TheDefaultRecordShowsItsHookAddresses) {
  auto value = assistant_state_value(store::AssistantStateRecord{});
  const std::string base = "http://127.0.0.1:31937";
  EXPECT_EQ(value["feishu"]["endpointPath"], "/hooks/feishu/events");
  EXPECT_EQ(value["feishu"]["webhookUrl"], base + "/hooks/feishu/events");
  EXPECT_EQ(value["relay"]["enabled"], true);
  EXPECT_EQ(value["knowledgeApi"],
            (Json{{"endpointPath", "/api/knowledge"}, {"webhookUrl", base + "/api/knowledge"}}));
  EXPECT_EQ(value["lastError"], "Assistant daemon is idle.");
  EXPECT_EQ(value["blockedBy"], nullptr);
  // The count makes a key that is added or lost fail the test, even one not named above.
  EXPECT_EQ(value.size(), 16u);
}

TEST(AssistantStateValue, ChannelValuesKeepTheirOwnKeysAndBlankAddressesWithoutAHost) {
  store::AssistantStateRecord record;
  // The blanks stay in the "host" value but are trimmed for the addresses.
  record.host = "  127.0.0.1 ";
  record.feishu = Json{{"enabled", true}};
  // The two null records differ in the result: "weixin" stays null, while "knowledgeApi" becomes
  // an object with its default path.
  record.weixin = nullptr;
  record.knowledge_api = nullptr;
  auto value = assistant_state_value(record);
  EXPECT_EQ(value["host"], "  127.0.0.1 ");
  EXPECT_EQ(value["feishu"], (Json{{"enabled", true},
                                  {"endpointPath", "/hooks/feishu/events"},
                                  {"webhookUrl", "http://127.0.0.1:31937/hooks/feishu/events"}}));
  EXPECT_EQ(value["weixin"], nullptr);
  EXPECT_EQ(value["knowledgeApi"]["endpointPath"], "/api/knowledge");

  // Port 0 gives no usable address, so the web addresses turn blank while the paths remain.
  record.port = 0;
  value = assistant_state_value(record);
  EXPECT_EQ(value["feishu"]["webhookUrl"], "");
  EXPECT_EQ(value["knowledgeApi"]["webhookUrl"], "");
  EXPECT_EQ(value["feishu"]["endpointPath"], "/hooks/feishu/events");
}

}  // namespace
}  // namespace vantor::assistant_core
