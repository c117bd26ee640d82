#include "commands/notifications/notifications.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/cloud_service_stub.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "support/transport_raw_server.h"

namespace vantor::commands::notifications {
namespace {

using testing::CloudReply;
using testing::CloudServiceStub;

constexpr const char* kInbox = "/vantor/v1/users/me/notifications";

struct Inbox {
  testing::TempHome home;
  CloudServiceStub cloud;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  explicit Inbox(auth::AuthStatus status = auth::AuthStatus::Authenticated, bool logged_in = true) {
    Json session{{"accessToken", "at-1"}, {"user", {{"name", "n"}}}, {"user_id", "u-9"}};
    (void)state.store->with([&](store::AppStore& store) {
      store.settings = Json{{"vantor_official_base_url", cloud.base_url()},
                            {"vantor_auth_session_json", dump_compact(session)}};
    }, "poisoned");
    (void)auth::runtime_slot(state).with(
        [&](auth::AuthRuntimeState& runtime) {
          runtime.status = status;
          if (logged_in) runtime.session = Json{{"user_id", "u-9"}};
        },
        "poisoned");
  }
  std::string last_query() const { return cloud.requests().back().query; }
};

TEST(NotificationInbox, BuildsPathsAndQueriesFromTheArguments) {
  Inbox inbox;
  ASSERT_TRUE(notifications_list_remote(inbox.state, std::nullopt, std::nullopt));
  EXPECT_EQ(inbox.cloud.requests().back().path, kInbox);
  EXPECT_EQ(inbox.last_query(), "limit=50");
  ASSERT_TRUE(notifications_list_remote(inbox.state, 500, true));
  EXPECT_EQ(inbox.last_query(), "limit=100&unread_only=1");

  ASSERT_TRUE(notifications_sync_remote(inbox.state, " a b ", 0, false));
  EXPECT_EQ(inbox.cloud.requests().back().path, std::string(kInbox) + "/sync");
  EXPECT_EQ(inbox.last_query(), "limit=1&cursor=a%20b");
  ASSERT_TRUE(notifications_sync_remote(inbox.state, " \t ", std::nullopt, std::nullopt));
  EXPECT_EQ(inbox.last_query(), "limit=20");

  auto blank = notifications_mark_remote_read(inbox.state, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "notification_id is required");
}

// The marking requests are POSTs without a body; a raw server records them as sent.
TEST(NotificationInbox, MarksReadWithBodilessPosts) {
  testing::TransportRawServer raw({[](int socket, const testing::RawRequest&) {
    testing::TransportRawServer::respond(socket, 200, R"({"success":true,"data":{"read":1}})");
  }});
  Inbox inbox;
  (void)inbox.state.store->with(
      [&](store::AppStore& store) { store.settings["vantor_official_base_url"] = raw.base_url(); }, "");
  auto one = notifications_mark_remote_read(inbox.state, " n/1 ");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["data"], (Json{{"read", 1}}));
  ASSERT_TRUE(notifications_mark_all_remote_read(inbox.state));
  auto sent = raw.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, std::string(kInbox) + "/n%2F1/read");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].path, std::string(kInbox) + "/read-all");
}

TEST(NotificationInbox, ShapesEveryAnswerWhateverItsStatus) {
  Inbox inbox;
  inbox.cloud.on(kInbox, CloudReply{200, R"({"success":true,"data":{"items":[1]}})"});
  auto ok = notifications_list_remote(inbox.state, std::nullopt, std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["success"], true);
  EXPECT_EQ((*ok)["status"], 200);
  EXPECT_EQ((*ok)["data"], (Json{{"items", {1}}}));
  EXPECT_EQ((*ok)["raw"]["success"], true);
  EXPECT_EQ((*ok)["context"]["appSlug"], "vantor");
  EXPECT_EQ((*ok)["context"]["userId"], "u-9");  // the session's own id, the user has none
  EXPECT_EQ((*ok)["context"]["baseUrl"], inbox.cloud.base_url() + "/vantor/v1");

  inbox.cloud.on(kInbox, CloudReply{404, R"({"message":"gone"})"});
  auto missing = notifications_list_remote(inbox.state, std::nullopt, std::nullopt);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ((*missing)["success"], false);
  EXPECT_EQ((*missing)["status"], 404);
  EXPECT_EQ((*missing)["raw"], (Json{{"message", "gone"}}));
}

TEST(NotificationInbox, TheSignInGateComesFirst) {
  struct Case {
    auth::AuthStatus status;
    bool logged_in;
    bool passes;
  };
  for (auto [status, logged_in, passes] :
       {Case{auth::AuthStatus::Anonymous, false, false},
        Case{auth::AuthStatus::ReauthRequired, true, false},
        Case{auth::AuthStatus::Authenticated, false, false},
        Case{auth::AuthStatus::Degraded, true, true},
        Case{auth::AuthStatus::Restoring, true, true}}) {
    Inbox inbox(status, logged_in);
    auto answer = notifications_mark_remote_read(inbox.state, "");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), passes ? "notification_id is required" : "官方账号未登录")
        << static_cast<int>(status) << logged_in;
    EXPECT_EQ(ensure_notification_auth(inbox.state).has_value(), passes);
  }
  Inbox signed_out(auth::AuthStatus::Anonymous, false);
  EXPECT_FALSE(notifications_list_remote(signed_out.state, std::nullopt, std::nullopt));
  EXPECT_TRUE(signed_out.cloud.requests().empty());
}

TEST(NotificationQuery, EncodesAllButTheUnreservedBytes) {
  EXPECT_EQ(encode_query_value(""), "");
  EXPECT_EQ(encode_query_value("Az09-._~"), "Az09-._~");
  EXPECT_EQ(encode_query_value("a b+/é"), "a%20b%2B%2F%C3%A9");
}

TEST(SystemNotification, PermissionIsGrantedAndShowingNeedsATitle) {
  testing::EventRecorder app;
  EXPECT_EQ(*notifications_permission_state(app), (Json{{"state", "granted"}}));
  EXPECT_EQ(*notifications_request_permission(app), *notifications_permission_state(app));
  auto blank = notifications_show_system(app, " \n ", "body", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "title is required");
}

// A stand-in notify-send on PATH that records its arguments, one per line.
TEST(SystemNotification, HandsTrimmedFieldsToTheDesktop) {
  testing::TempHome home;
  auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  auto log = home.root() / "args.txt";
  {
    std::ofstream script(bin / "notify-send");
    script << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << log.string() << "'; done\n";
  }
  std::filesystem::permissions(bin / "notify-send", std::filesystem::perms::owner_all);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  testing::EventRecorder app;
  auto shown = notifications_show_system(app, " -Hi ", "  ", " bell ");
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, (Json{{"success", true}}));
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "--app-name=Vantor\n--hint=string:sound-name:bell\n--\n-Hi\n");
}

}  // namespace
}  // namespace vantor::commands::notifications
