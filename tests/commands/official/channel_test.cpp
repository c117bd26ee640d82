/*
 * Checks which channel names the cloud account answers to and what happens to the rest. The name
 * functions are tested on their own first; the later tests go through the fixture, whose state
 * talks to a loopback stub, so a declined name can be shown to cause neither a request nor an
 * event. The last test enters through the general dispatcher instead, which covers the path from
 * an older name to the cloud account's handler.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "commands/dispatcher.h"
#include "commands/official/channel.h"
#include "commands/official/official_channel_fixture.h"

namespace vantor::commands::official {
namespace {

using channel_fixture::OfficialChannelTest;

TEST(OfficialChannelNames, OlderNamesAreRenamedAndOnlyExactNamesAreTaken) {
  struct Rename {
    std::string_view incoming, current;
  };
  // Names that are already current, and auth:get-state, must come back unchanged, so renaming a
  // name twice gives the same result as renaming it once.
  for (auto [incoming, current] : {Rename{"auth:logout", "vantor-auth:logout"},
                                   Rename{"auth:login-sms", "vantor-auth:login-sms"},
                                   Rename{"auth:refresh-now", "vantor-auth:refresh"},
                                   Rename{"auth:login-wechat-poll", "vantor-auth:wechat-status"},
                                   Rename{"auth:login-wechat-start", "vantor-auth:wechat-url"},
                                   Rename{"auth:get-state", "auth:get-state"},
                                   Rename{"vantor-auth:me", "vantor-auth:me"}}) {
    EXPECT_EQ(current_official_channel_name(incoming), current) << incoming;
  }
  for (std::string_view taken : {"vantor-auth:me", "official:auth:get-session", "vantor-auth:get-session",
                                 "official:billing:list-orders", "vantor-auth:api-keys:set-current",
                                 "vantor-auth:login-wechat-code", "vantor-auth:open-payment-form"}) {
    EXPECT_TRUE(is_official_channel(taken)) << taken;
  }
  // The check is exact: no trimming, no case folding and no renaming. That is why auth:login-sms
  // is declined here although it has a current name; a caller has to rename before asking.
  for (std::string_view declined : {"vantor-auth:get-state", "auth:login-wechat-code", "VANTOR-AUTH:me",
                                    "vantor-auth:me ", "official:auth", "auth:login-sms", ""}) {
    EXPECT_FALSE(is_official_channel(declined)) << declined;
  }
}

TEST_F(OfficialChannelTest, OtherNamesAreDeclinedWithoutARequest) {
  // auth:login-wechat-code has no rename, so it is declined even though
  // vantor-auth:login-wechat-code is taken.
  for (std::string name : {"vantor-auth:get-state", "auth:login-wechat-code", "Vantor-auth:logout",
                           "vantor-auth:logout ", "spaces:list"}) {
    EXPECT_TRUE(call(name).is_not_mine()) << name;
  }
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(app->events().empty());
}

TEST_F(OfficialChannelTest, GetStateAnswersTheEmptySnapshotWhenTheRuntimeIsBroken) {
  // The healthy answer has to be read first, because the lock stays poisoned for the rest of the
  // test.
  Json healthy = answer("auth:get-state");
  EXPECT_EQ(healthy["status"], "anonymous");
  EXPECT_TRUE(healthy.contains("nextRefreshAtMs"));

  // A change that throws half-way leaves the runtime's lock poisoned.
  EXPECT_THROW((void)auth::runtime_slot(*state).with(
                   [](auth::AuthRuntimeState&) -> int { throw std::runtime_error("x"); }, "poisoned"),
               std::runtime_error);
  // Proves that the throw really broke the runtime; without this the comparison below could pass
  // on a healthy signed-out state.
  ASSERT_FALSE(auth::auth_generation(*state));
  Json broken = answer("auth:get-state");
  EXPECT_EQ(broken, auth::AuthStateSnapshot{}.to_json());
  EXPECT_EQ(broken["loggedIn"], false);
  EXPECT_EQ(broken["session"], nullptr);
}

TEST_F(OfficialChannelTest, TheDispatcherHandsTheOlderSignOutNameToTheCloudAccount) {
  // Offered fourth, after the system, audio and voice areas.
  ASSERT_GE(area_channel_handlers().size(), 4u);
  // The index relies on the size assertion above, which ends the test before an out-of-range read.
  EXPECT_EQ(area_channel_handlers()[3].area, "official");
  // sign_in replaces the state object, so it has to run before *state is handed to the dispatcher.
  sign_in();
  auto answered = handle_channel(*app, ChannelCall("auth:logout", Json::object(), ChannelCaller::front_end), *state);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, (Json{{"routing", {{"cleared", true}}}, {"success", true}}));
  EXPECT_EQ(stored_settings()["vantor_auth_session_json"], "");
  EXPECT_NE(debug_trace().find("[official-auth] logout-request manual logout"), std::string::npos);
}

}  // namespace
}  // namespace vantor::commands::official
