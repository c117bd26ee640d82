#include <gtest/gtest.h>

#include "commands/official/official_channel_fixture.h"

namespace vantor::commands::official {
namespace {

using channel_fixture::cloud_path;
using channel_fixture::OfficialChannelTest;
using testing::CloudReply;

class OfficialKeyChannels : public OfficialChannelTest {
 protected:
  OfficialKeyChannels() {
    sign_in(Json{{"accessToken", "at-1"}, {"refreshToken", "rt-1"}, {"apiKey", "sk-old"}});
    cloud.on(cloud_path("/models"), CloudReply{200, R"({"data":[{"id":"m-1"}]})"});
  }
  Json stored_keys() { return stored_json("vantor_auth_api_keys_json"); }
};

TEST_F(OfficialKeyChannels, ACreatedKeyKeepsItsTextThroughLaterLists) {
  cloud.on(cloud_path("/users/me/api-keys"), [](const testing::CloudRequest& request) {
    if (request.method == "POST") {
      return CloudReply{200, R"({"success":true,"data":{"api_key":{"id":"k2","key":"sk-new-1","key_prefix":"sk-n","key_last4":"ew-1"}}})"};
    }
    return CloudReply{200, R"({"data":{"items":[{"id":"k2","name":"x"},{"key_prefix":"sk-o","key_last4":"zzzz"}]}})"};
  });
  Json created = answer("vantor-auth:api-keys:create", {{"name", "  "}});
  EXPECT_EQ(Json::parse(cloud.requests_to(cloud_path("/users/me/api-keys")).at(0).body),
            (Json{{"name", "Default API Key"}}));
  EXPECT_EQ(created["data"]["apiKey"], "sk-new-1");
  EXPECT_EQ(created["data"]["isCurrent"], true);
  EXPECT_EQ(stored_json("vantor_auth_session_json")["apiKey"], "sk-new-1");
  EXPECT_EQ(stored_keys().at(0)["apiKey"], "sk-new-1");
  EXPECT_EQ(app->payloads_of("settings:updated").back()["source"], "official-api-key-create");

  Json listed = answer("vantor-auth:api-keys:list");
  ASSERT_EQ(listed["keys"].size(), 2u);
  EXPECT_EQ(listed["keys"][0]["apiKey"], "sk-new-1");
  EXPECT_FALSE(listed["keys"][0].contains("isCurrent"));
  EXPECT_FALSE(listed["keys"][1].contains("apiKey"));
  EXPECT_EQ(stored_keys(), listed["keys"]);
}

TEST_F(OfficialKeyChannels, ListWithoutAListKeepsTheStoredRecordsAndAnEmptyListEmptiesThem) {
  cloud.on(cloud_path("/users/me/api-keys"), CloudReply{200, R"({"success":true,"data":{"id":"k9","key":"sk-9"}})"});
  Json created = answer("vantor-auth:api-keys:create", {{"name", "mine"}});
  // No record in the reply: the default record is stored, with the text that came.
  EXPECT_EQ(created["data"]["name"], "Default API Key");
  EXPECT_EQ(created["data"]["id"], "");
  EXPECT_EQ(created["data"]["apiKey"], "sk-9");

  cloud.on(cloud_path("/users/me/api-keys"), CloudReply{500, R"({"message":"down"})"});
  EXPECT_EQ(answer("vantor-auth:api-keys:list"), (Json{{"keys", Json::array()}, {"success", true}}));
  EXPECT_EQ(stored_keys().size(), 1u);
  cloud.on(cloud_path("/users/me/api-keys"), CloudReply{200, R"({"items":[]})"});
  answer("vantor-auth:api-keys:list");
  EXPECT_EQ(stored_keys(), Json::array());
  cloud.on(cloud_path("/users/me/api-keys"), CloudReply{200, "<html>"});
  EXPECT_FALSE(error_of("vantor-auth:api-keys:list").empty());
}

TEST_F(OfficialKeyChannels, SetCurrentNeedsAKeyWhoseTextIsKeptHere) {
  Json settings = stored_settings();
  settings["vantor_auth_api_keys_json"] =
      R"([{"id":"a","apiKey":"sk-a","isCurrent":true},{"id":"b","apiKey":"sk-b"},{"id":"c"},{"id":"d","apiKey":"sk-b"}])";
  ASSERT_TRUE(persistence::with_store_mut(*state, [&](store::AppStore& store) { store.settings = settings; }));

  EXPECT_EQ(answer("vantor-auth:api-keys:set-current"), (Json{{"error", "缺少 API Key"}, {"success", false}}));
  EXPECT_EQ(answer("vantor-auth:api-keys:set-current", {{"apiKey", "sk-c"}})["success"], false);
  EXPECT_TRUE(app->events().empty());

  Json switched = answer("vantor-auth:api-keys:set-current", {{"apiKey", " sk-b "}});
  EXPECT_EQ(switched["success"], true);
  EXPECT_EQ(switched["routeSynced"], true);
  EXPECT_EQ(switched["session"]["apiKey"], "sk-b");
  Json keys = stored_keys();
  EXPECT_EQ(keys[0]["isCurrent"], false);
  EXPECT_EQ(keys[1]["isCurrent"], true);
  EXPECT_EQ(keys[2]["isCurrent"], false);
  EXPECT_EQ(keys[3]["isCurrent"], true);
  EXPECT_EQ(stored_json("vantor_auth_session_json")["apiKey"], "sk-b");
  // The model list was asked for with the key in use until now.
  EXPECT_EQ(cloud.requests_to(cloud_path("/models")).at(0).authorization, "Bearer sk-old");
  auto updates = app->payloads_of("vantor-auth:session-updated");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1]["session"]["apiKey"], "sk-b");
}

TEST_F(OfficialKeyChannels, SetCurrentWithoutASessionStillMarksTheKey) {
  make_state(Json{{"vantor_auth_api_keys_json", R"([{"id":"a","apiKey":"sk-a"}])"}});
  Json switched = answer("vantor-auth:api-keys:set-current", {{"apiKey", "sk-a"}});
  EXPECT_EQ(switched, (Json{{"routeSynced", false}, {"session", nullptr}, {"success", true}}));
  EXPECT_EQ(stored_keys().at(0)["isCurrent"], true);
  EXPECT_EQ(app->payloads_of("vantor-auth:session-updated").back(), (Json{{"session", nullptr}}));
}

}  // namespace
}  // namespace vantor::commands::official
