#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "persistence/full_disk_rows.h"
#include "persistence/full_disk_support.h"
#include "support/cloud_service_stub.h"

// The official account's channels on a full disk: each sign-in, sign-out, order, key and
// cached answer is refused with the system's words and leaves the account as it was, or
// goes through and is there after a restart. The official service is played on 127.0.0.1.
namespace vantor::persistence::durable_saves {
namespace {

using testing::CloudReply;
using testing::CloudRequest;

// The official service: every answer carries the round it is given in, so what a row's
// call fetched differs from what was there before it. A token with "stale" in it is
// refused as expired, which makes the program renew the session before it goes on.
// Every token and key it hands out holds kSecretMark.
constexpr const char* kSecretMark = "tok3n";
class OfficialServiceStandIn {
 public:
  OfficialServiceStandIn() {
    auto session = [this](std::string kind) {
      return [this, kind](const CloudRequest&) {
        const int at = round_;
        return ok({{"access_token", fmt::format("at-{}-{}-tok3n", kind, at)},
                   {"refresh_token", fmt::format("rt-{}-{}-tok3n", kind, at)},
                   {"expires_in", 31'536'000},
                   {"user", {{"id", "creator"}, {"nickname", fmt::format("{} creator {}", kind, at)}}}});
      };
    };
    on_public("/auth/login/sms", session("sms"));
    on_public("/auth/register/sms", session("register"));
    on_public("/auth/login/wechat", session("wechat-code"));
    on_public("/auth/refresh", session("renewed"));
    on_public("/auth/login/wechat/url", [this](const CloudRequest&) {
      const int at = round_;
      return ok({{"session_id", fmt::format("wx-session-{}", at)},
                 {"url", fmt::format("https://open.weixin.qq.com/connect/qrconnect?round={}", at)},
                 {"expires_in", 120}});
    });
    on_public("/auth/login/wechat/status", [this](const CloudRequest&) {
      const int at = round_;
      return ok({{"status", "CONFIRMED"},
                 {"auth_payload",
                  {{"access_token", fmt::format("at-wechat-{}-tok3n", at)},
                   {"refresh_token", fmt::format("rt-wechat-{}-tok3n", at)},
                   {"expires_in", 31'536'000},
                   {"user", {{"id", "creator"}}}}}});
    });
    on_public("/models/pricing", [this](const CloudRequest&) {
      return ok({{"groups", Json::array({Json{{"name", fmt::format("pricing group {}", int(round_))}}})}});
    });
    on_signed_in("/users/me/api-keys/ensure-default", [this](const CloudRequest&) {
      return ok({{"api_key", key_record("default", "sk-default-tok3n")}});
    });
    on_signed_in("/users/me/api-keys", [this](const CloudRequest& request) {
      const int at = round_;
      if (request.method == "POST") {
        return ok({{"api_key", key_record(fmt::format("made-{}", at), fmt::format("sk-made-{}-tok3n", at))}});
      }
      return ok({{"items", Json::array({key_record(fmt::format("listed-{}", at), "")})}});
    });
    on_signed_in("/users/me", [this](const CloudRequest&) {
      return ok({{"id", "creator"}, {"nickname", fmt::format("fetched creator {}", int(round_))}});
    });
    // The points say when they were taken: far ahead, so the program never finds them
    // old enough to fetch again in the background while a row runs.
    on_signed_in("/users/me/points", [this](const CloudRequest&) {
      return ok({{"points", 1000 + round_}, {"refreshedAt", fmt::format("round {}", int(round_))},
                 {"refreshedAtMs", 4'102'444'800'000}});
    });
    on_signed_in("/models", [this](const CloudRequest&) {
      return ok(Json::array({Json{{"id", fmt::format("vantor-model-{}", int(round_))}, {"name", "official model"}}}));
    });
    on_signed_in("/users/me/ai-usage-logs", [this](const CloudRequest&) {
      return ok({{"items", Json::array({Json{{"id", fmt::format("call-{}", int(round_))},
                                             {"model", "official model"},
                                             {"points", 3},
                                             {"created_at", "2026-01-02T03:04:05Z"}}})}});
    });
    on_signed_in("/account", [this](const CloudRequest&) { return ok({{"plan", fmt::format("plan {}", int(round_))}}); });
    for (const char* path : {"/billing/products", "/payments/products"}) {
      on_signed_in(path, [this](const CloudRequest&) {
        return ok({{"items", Json::array({Json{{"id", fmt::format("product-{}", int(round_))}, {"price", 9.9}}})}});
      });
    }
    on_signed_in("/billing/orders", [this](const CloudRequest& request) {
      const std::string number = fmt::format("billing-order-{}", int(round_));
      if (request.method == "POST") return CloudReply{200, Json{{"id", number}, {"status", "PENDING"}}.dump()};
      return ok({{"items", Json::array({Json{{"id", number}}})}});
    });
    on_signed_in("/payments/orders/page-pay", [this](const CloudRequest&) {
      return ok({{"out_trade_no", fmt::format("page-pay-{}", int(round_))}, {"status", "PENDING"},
                 {"payment_form", "<form action=\"https://pay.example.invalid\"></form>"}});
    });
    on_signed_in("/payments/orders/wechat-native", [this](const CloudRequest&) {
      return ok({{"out_trade_no", fmt::format("wechat-pay-{}", int(round_))}, {"status", "PENDING"},
                 {"code_url", "weixin://wxpay/bizpayurl?pr=stand-in"}});
    });
    on_signed_in("/payments/orders/status", [this](const CloudRequest& request) {
      const std::string query = request.query;
      const std::string number = query.substr(query.find('=') + 1);
      return ok({{"out_trade_no", number}, {"status", fmt::format("PAID in round {}", int(round_))}});
    });
  }

  std::string base_url() const { return cloud_.base_url(); }
  void next_round() { ++round_; }
  // While closed every call is answered "unavailable": a start's own refresh then keeps
  // what the disk holds, which the restart's read-back compares.
  void set_open(bool open) { open_ = open; }
  std::size_t requests_seen() const { return cloud_.requests().size(); }

 private:
  static CloudReply ok(const Json& data) { return CloudReply{200, Json{{"success", true}, {"data", data}}.dump()}; }

  Json key_record(const std::string& id, const std::string& key) const {
    Json record{{"id", "key-" + id}, {"name", "key " + id}, {"key_prefix", "sk-" + id.substr(0, 2)},
                {"key_last4", id.size() >= 4 ? id.substr(id.size() - 4) : id}, {"is_active", true},
                {"created_at", "2026-01-02T03:04:05Z"}};
    if (!key.empty()) record["key"] = key;
    return record;
  }

  void on_public(const std::string& path, testing::CloudServiceStub::Handler handler) {
    cloud_.on("/vantor/v1" + path, [this, handler = std::move(handler)](const CloudRequest& request) {
      if (!open_) return CloudReply{503, Json{{"success", false}, {"message", "service unavailable"}}.dump()};
      return handler(request);
    });
  }
  void on_signed_in(const std::string& path, testing::CloudServiceStub::Handler handler) {
    on_public(path, [handler = std::move(handler)](const CloudRequest& request) {
      if (request.authorization.find("stale") != std::string::npos) {
        return CloudReply{401, Json{{"success", false}, {"message", "token expired"}}.dump()};
      }
      return handler(request);
    });
  }

  testing::CloudServiceStub cloud_;
  std::atomic<int> round_ = 0;
  std::atomic<bool> open_ = true;
};

// The account as the program shows it: the sign-in state and the account's keys of the
// settings (lists parsed), without the times a renewal stamps.
Json official_account_shown(testing::HeadlessChild& child, int& id) {
  std::function<Json(Json)> timeless = [&](Json value) {
    if (value.is_object()) {
      for (const char* key : {"createdAt", "updatedAt"}) value.erase(key);
      for (auto& [key, inner] : value.items()) inner = timeless(inner);
    } else if (value.is_array()) {
      for (Json& inner : value) inner = timeless(inner);
    }
    return value;
  };
  Json shown = Json::object();
  const Json state = invoke(child, id, "auth:get-state", nullptr).value("ok", Json::object());
  for (const char* key : {"loggedIn", "session", "points", "models", "callRecords"}) {
    shown[std::string("auth:get-state ") + key] = timeless(state.value(key, Json()));
  }
  const Json settings = invoke(child, id, "db:get-settings", nullptr).value("ok", Json::object());
  for (const char* key :
       {"vantor_official_realm", "vantor_official_base_url", "vantor_auth_session_json", "vantor_auth_sessions_json",
        "vantor_auth_api_keys_json", "vantor_auth_orders_json", "vantor_auth_points_json",
        "vantor_official_models_json", "vantor_auth_call_records_json", "vantor_official_pricing_json",
        "vantor_auth_wechat_login_json"}) {
    Json value = settings.value(key, Json());
    if (value.is_string() && !value.get<std::string>().empty()) {
      Json parsed = Json::parse(value.get<std::string>(), nullptr, false);
      if (!parsed.is_discarded()) value = std::move(parsed);
    }
    // The sessions of the realms keep who signed in where; their tokens live only in
    // the sign-in cache, so a save leaves them out.
    if (std::string_view(key) == "vantor_auth_sessions_json" && value.is_object()) {
      for (auto& [realm, session] : value.items()) {
        for (const char* secret : {"accessToken", "refreshToken", "apiKey"}) {
          if (session.is_object()) session.erase(secret);
        }
      }
    }
    shown[std::string("db:get-settings ") + key] = timeless(value);
  }
  return shown;
}

bool official_signed_in(testing::HeadlessChild& child, int& id) {
  return invoke(child, id, "auth:get-state", nullptr).value("ok", Json::object()).value("loggedIn", false);
}

// What an official answer says of a change: the refusal's text, also the one the
// session restore reports inside its data, or empty when it went through.
std::string official_refusal_of(const Json& answer) {
  if (std::string refused = refusal_of(answer); !refused.empty()) return refused;
  const Json data = answer.value("ok", Json::object()).value("data", Json::object());
  const Json error = data.is_object() ? data.value("error", Json()) : Json();
  return error.is_string() ? error.get<std::string>() : "";
}

// The files under the home that hold a token or key of the account, other than the
// sign-in cache and the credential file, which are there to keep them.
std::vector<std::string> files_holding_account_secrets(const testing::TempHome& home) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(home.home(), fs::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "filler" || name == "auth-state.json" || name == "credentials.json") continue;
    if (read_all(entry.path()).find(kSecretMark) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

struct OfficialRow {
  std::string channel;
  enum class Account { signed_out, signed_in, either } account;
  // Makes what the row changes, with room; answers the payload of the row's call.
  std::function<Json(testing::HeadlessChild&, int&)> prepare;
  // The call starts work that ends later (a background refresh): the answer says only
  // that it was started, and the row waits for that work.
  bool finishes_later = false;
  // Checked to reach the disk: refused with its error or written.
  bool must_reach = false;
};

TEST(DurableSavesHeadless, OnAFullDiskEveryOfficialAccountChangeIsRefusedOrKept) {
  OfficialServiceStandIn service;
  testing::TempHome home;
  SmallDisk disk(home);
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(home.home() / "ws" / "manuscripts");
  // Signed out, the default models counted as set up so a sign-in asks for nothing more.
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
                                     {{"workspace_dir", (home.home() / "ws").string()},
                                      {"vantor_official_base_url", service.base_url()},
                                      {"ai_model_defaults_initialized_at", "1"}}}}
                                   .dump();
  int id = 0;
  // Waits until the service has heard nothing for a while: the refresh a sign-in or a
  // start sets off in the background has stored what it fetched.
  auto settle = [&] {
    std::size_t seen = service.requests_seen();
    auto quiet_since = std::chrono::steady_clock::now();
    for (auto deadline = quiet_since + 60s; std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(250ms);
      if (const std::size_t now = service.requests_seen(); now != seen) {
        seen = now;
        quiet_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quiet_since > 2s) {
        return;
      }
    }
  };
  // A start restores the sign-in before it answers and then refreshes the account's data
  // in the background: once it answered and the service is quiet, that is done.
  auto start_child = [&] {
    auto started = std::make_unique<testing::HeadlessChild>(home);
    (void)invoke(*started, id, "auth:get-state", nullptr);
    settle();
    return started;
  };
  auto sign_in = [&](testing::HeadlessChild& child, int& at) {
    const Json answer = invoke(child, at, "vantor-auth:login-sms", {{"phone", "13800000000"}, {"code", "1234"}});
    ASSERT_TRUE(official_refusal_of(answer).empty()) << answer;
    settle();
  };
  auto sign_out = [&](testing::HeadlessChild& child, int& at) {
    const Json answer = invoke(child, at, "vantor-auth:logout", nullptr);
    ASSERT_TRUE(official_refusal_of(answer).empty()) << answer;
  };
  // A session whose access token the service refuses as expired: the call renews it first.
  auto stale_session = [&](testing::HeadlessChild& child, int& at) {
    const Json answer =
        invoke(child, at, "official:auth:set-session",
               {{"session",
                 {{"accessToken", "at-stale-tok3n"}, {"refreshToken", "rt-stale-tok3n"}, {"tokenType", "Bearer"},
                  {"expiresAt", 4'102'444'800'000}, {"apiKey", "sk-kept-tok3n"}, {"user", {{"id", "creator"}}}}}});
    EXPECT_TRUE(official_refusal_of(answer).empty()) << answer;
  };
  auto renewing = [&](const char* channel, Json payload = nullptr) {
    return OfficialRow{channel, OfficialRow::Account::signed_in, [&, payload](testing::HeadlessChild& child, int& at) {
                         stale_session(child, at);
                         return payload;
                       }};
  };
  auto plain = [](const char* channel, OfficialRow::Account account, Json payload = nullptr) {
    return OfficialRow{channel, account, [payload](testing::HeadlessChild&, int&) { return payload; }};
  };
  using Account = OfficialRow::Account;
  const Json sms{{"phone", "13800000000"}, {"code", "1234"}};
  const std::vector<OfficialRow> rows = {
      plain("vantor-auth:login-sms", Account::signed_out, sms),
      plain("vantor-auth:register-sms", Account::signed_out, sms),
      plain("vantor-auth:login-wechat-code", Account::signed_out, {{"code", "wechat-code"}}),
      OfficialRow{"vantor-auth:wechat-url", Account::signed_out,
                  [](testing::HeadlessChild&, int&) { return Json{{"state", "full-disk"}}; }, false, true},
      OfficialRow{"vantor-auth:wechat-status", Account::signed_out,
                  [&](testing::HeadlessChild& child, int& at) {
                    const Json started = invoke(child, at, "vantor-auth:wechat-url", {{"state", "full-disk"}});
                    return Json{{"sessionId", started["ok"]["data"].value("sessionId", "")}};
                  }},
      plain("official:auth:set-session", Account::signed_out,
            {{"session",
              {{"accessToken", "at-given-tok3n"}, {"refreshToken", "rt-given-tok3n"}, {"tokenType", "Bearer"},
               {"expiresAt", 4'102'444'800'000}, {"apiKey", "sk-given-tok3n"}, {"user", {{"id", "given"}}}}}}),
      plain("vantor-auth:logout", Account::signed_in),
      plain("official:auth:clear-session", Account::signed_in),
      plain("vantor-auth:bootstrap", Account::signed_in, {{"reason", "full-disk"}}),
      OfficialRow{"vantor-auth:refresh", Account::signed_in, [](testing::HeadlessChild&, int&) { return Json(nullptr); },
                  true, true},
      plain("vantor-auth:points", Account::signed_in),
      plain("vantor-auth:pricing-refresh", Account::either),
      plain("vantor-auth:call-records", Account::signed_in),
      plain("vantor-auth:create-page-pay-order", Account::signed_in, {{"amount", 19.9}, {"subject", "full disk"}}),
      plain("vantor-auth:create-wechat-native-order", Account::signed_in, {{"amount", 9.9}}),
      OfficialRow{"vantor-auth:order-status", Account::signed_in,
                  [&](testing::HeadlessChild& child, int& at) {
                    const Json order = invoke(child, at, "vantor-auth:create-page-pay-order", {{"amount", 9.9}});
                    return Json{{"outTradeNo", order["ok"]["order"].value("out_trade_no", "")}};
                  }},
      plain("vantor-auth:api-keys:create", Account::signed_in, {{"name", "full disk key"}}),
      plain("vantor-auth:api-keys:list", Account::signed_in),
      OfficialRow{"vantor-auth:api-keys:set-current", Account::signed_in,
                  [&](testing::HeadlessChild& child, int& at) {
                    const Json first = invoke(child, at, "vantor-auth:api-keys:create", {{"name", "first"}});
                    service.next_round();
                    (void)invoke(child, at, "vantor-auth:api-keys:create", {{"name", "second"}});
                    return Json{{"apiKey", first["ok"]["data"].value("apiKey", "")}};
                  }},
      renewing("official:billing:products"),
      renewing("vantor-auth:products"),
      renewing("official:billing:create-order", {{"productId", "product-1"}, {"amount", 9.9}}),
      renewing("official:billing:list-calls"),
      renewing("official:billing:list-orders"),
      renewing("official:account:summary"),
      // A session set by hand keeps the models the sign-out emptied: the list fetches them.
      OfficialRow{"official:models:list", Account::signed_in,
                  [&](testing::HeadlessChild& child, int& at) {
                    const Json cleared = invoke(child, at, "official:auth:clear-session", nullptr);
                    EXPECT_TRUE(official_refusal_of(cleared).empty()) << cleared;
                    (void)invoke(child, at, "official:auth:set-session",
                                 {{"session",
                                   {{"accessToken", "at-listing-tok3n"}, {"refreshToken", "rt-listing-tok3n"},
                                    {"expiresAt", 4'102'444'800'000}, {"apiKey", "sk-listing-tok3n"}}}});
                    return Json(nullptr);
                  }},
      // Last: the realm's own service address replaces the stand-in's.
      plain("vantor-auth:set-realm", Account::signed_out, {{"realm", "global"}}),
  };

  std::set<std::string> ran;
  auto child = start_child();
  for (const OfficialRow& row : rows) {
    SCOPED_TRACE(row.channel);
    ran.insert(row.channel);
    // The start before settled; a sign-in settles its own refresh, and nothing else made
    // here starts work in the background.
    const bool signed_in = official_signed_in(*child, id);
    if (row.account == Account::signed_in && !signed_in) sign_in(*child, id);
    if (row.account == Account::signed_out && signed_in) sign_out(*child, id);
    const Json payload = row.prepare(*child, id);
    const Json before = official_account_shown(*child, id);
    service.next_round();
    disk.fill();
    const Json answer = invoke(*child, id, row.channel, payload);
    if (row.finishes_later) {
      settle();
      disk.row_job_ended(row.channel, "");
    }
    if (row.must_reach) EXPECT_TRUE(disk.row_reached(row.channel)) << "reached no write: " << answer;
    disk.free_space();
    settle();
    const Json after = official_account_shown(*child, id);
    const std::string refused = official_refusal_of(answer);
    Json kept = after;
    if (!refused.empty()) {
      EXPECT_TRUE(refused.find("No space left on device") != std::string::npos ||
                  refused.find("database or disk is full") != std::string::npos)
          << "did not answer the full disk: " << answer;
      EXPECT_EQ(changed_lists(after, before), "") << "refused, yet changed: " << answer;
      kept = before;
    } else if (!row.finishes_later) {
      EXPECT_NE(after, before) << "answered as done, yet nothing changed: " << answer;
    }
    EXPECT_EQ(child->finish(60s), 0);
    service.set_open(false);
    child = start_child();
    Json restarted = official_account_shown(*child, id);
    // A start without a signed-in user drops a QR sign-in still under way.
    if (!restarted.value("auth:get-state loggedIn", false)) {
      kept.erase("db:get-settings vantor_auth_wechat_login_json");
      restarted.erase("db:get-settings vantor_auth_wechat_login_json");
    }
    EXPECT_EQ(changed_lists(restarted, kept), "") << "after the restart; the answer was " << answer;
    // Tokens stay in the sign-in cache and keys in the credential file: never in the store,
    // a log or the diagnostics.
    EXPECT_EQ(files_holding_account_secrets(home), std::vector<std::string>{});
    EXPECT_EQ(child->stderr_tail().find(kSecretMark), std::string::npos) << child->stderr_tail();
    service.set_open(true);
  }
  EXPECT_EQ(ran, official_account_rows());
  EXPECT_EQ(child->finish(60s), 0);
}

}  // namespace
}  // namespace vantor::persistence::durable_saves
