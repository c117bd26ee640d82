/*
 * Checks the sign-in state kept in memory: its snapshots, its status changes, its generation
 * counter and the sorting of errors into kinds. The fixture changes the runtime slot under its
 * lock, then calls the functions under test and reads what they returned, which events they sent
 * and which trace lines they wrote. Tokens must stay out of all three. The last two tests need no
 * shared state and work on plain values.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/transport_trace_capture.h"

namespace vantor::auth {
namespace {

class AuthRuntime : public ::testing::Test {
 protected:
  AuthRuntime() : state("/nonexistent/Vantor/vantor-state.json", store::AppStore{}) {}

  // Changes the slot under its lock, as the code under test does. It expects a lock that is not
  // poisoned.
  void set(const std::function<void(AuthRuntimeState&)>& change) {
    ASSERT_TRUE(auth::runtime_slot(state).with(change, kAuthRuntimePoisoned));
  }
  // Throws while the lock is held, which poisons it. The exception still comes out of `with`,
  // hence the expected throw.
  void poison() {
    EXPECT_THROW(
        (void)auth::runtime_slot(state).with([](AuthRuntimeState&) -> int { throw std::runtime_error("x"); }, "p"),
        std::runtime_error);
  }

  AppState state;
  testing::EventRecorder events;
  testing::TransportTraceCapture trace;
};

TEST_F(AuthRuntime, InitialSnapshotInItsFixedOrder) {
  auto snapshot = auth_state_snapshot(state);
  ASSERT_TRUE(snapshot);
  // Compared as text, because the order of the keys is part of what is checked and comparing plain
  // JSON objects would ignore it.
  EXPECT_EQ(dump_compact(snapshot->to_ordered_json()),
            R"({"status":"anonymous","loggedIn":false,"session":null,"points":null,"models":[],"callRecords":[],)"
            R"("degradedReason":null,"lastError":null,"lastErrorKind":null,"lastRefreshAt":null,"nextRefreshAtMs":null})");
  EXPECT_EQ(snapshot->to_json(), Json::parse(dump_compact(snapshot->to_ordered_json())));
}

TEST_F(AuthRuntime, SnapshotDropsTokensAtTheTopLevelOnly) {
  AuthRuntimeState runtime;
  // Both spellings are covered, "accessToken" and "refresh_token", along with "apiKey". The nested
  // token shows that only the outer level is filtered.
  runtime.session = Json{{"accessToken", "at"}, {"refresh_token", "rt"}, {"apiKey", "k"}, {"user", {{"accessToken", "nested"}}}};
  auto snapshot = auth_state_snapshot_from_runtime(runtime);
  EXPECT_EQ(*snapshot.session, (Json{{"user", {{"accessToken", "nested"}}}}));
  EXPECT_TRUE(snapshot.logged_in);

  // A session that is no object still counts as logged in, but it is left out of the snapshot.
  runtime.session = Json("a string session");
  snapshot = auth_state_snapshot_from_runtime(runtime);
  EXPECT_TRUE(snapshot.logged_in);
  EXPECT_FALSE(snapshot.session);

  // A refresh token without any session is enough to count as logged in.
  runtime.session.reset();
  runtime.secrets.refresh_token = "rt";
  EXPECT_TRUE(auth_state_snapshot_from_runtime(runtime).logged_in);
}

TEST_F(AuthRuntime, StatusTransitionsTraceAndEmitBothEvents) {
  set([](AuthRuntimeState& r) {
    // The word SECRET marks both tokens, so one search at the end can prove that neither reached
    // an event or the trace.
    r.session = Json{{"accessToken", "at-SECRET"}};
    r.secrets.refresh_token = "rt-SECRET";
    r.points = Json{{"points", 5}};
    r.models = {Json{{"id", "m"}}};
    r.call_records = {Json{{"id", 1}}};
    r.status = AuthStatus::Authenticated;
  });

  auto refreshing = mark_auth_refreshing(events, state);
  ASSERT_TRUE(refreshing);
  EXPECT_EQ(refreshing->status, AuthStatus::Refreshing);

  auto degraded = mark_auth_degraded(events, state, "connection reset", AuthErrorKind::NetworkTransient);
  ASSERT_TRUE(degraded);
  EXPECT_EQ(degraded->status, AuthStatus::Degraded);
  EXPECT_EQ(degraded->last_error, "connection reset");
  EXPECT_EQ(degraded->degraded_reason, "connection reset");

  std::uint64_t before = *auth_generation(state);
  auto reauth = mark_auth_reauth_required(events, state, "invalid_grant");
  ASSERT_TRUE(reauth);
  // Needing a new sign-in moves the generation on by one, so work begun under the old number no
  // longer matches. The logout below leaves the number as it is.
  EXPECT_EQ(*auth_generation(state), before + 1);
  EXPECT_EQ(reauth->status, AuthStatus::ReauthRequired);
  EXPECT_FALSE(reauth->logged_in);
  // Models and points survive although the user is no longer logged in; only the logout clears
  // them.
  EXPECT_EQ(reauth->models.size(), 1u);
  EXPECT_EQ(reauth->points, (Json{{"points", 5}}));
  EXPECT_EQ(reauth->last_error_kind, AuthErrorKind::ReauthRequired);

  auto generation = *auth_generation(state);
  auto out = mark_auth_logged_out(events, state);
  ASSERT_TRUE(out);
  EXPECT_EQ(*auth_generation(state), generation);
  // After a logout nothing may be left over, so the result must equal a snapshot that was never
  // filled.
  EXPECT_EQ(out->to_json(), AuthStateSnapshot{}.to_json());

  auto names = events.events();
  // Four transitions with two events each make eight. Even positions hold the state event and the
  // odd ones after them the data event, so positions 0 and 1 belong to the refresh and 3 to the
  // degraded step.
  ASSERT_EQ(names.size(), 8u);
  for (std::size_t i = 0; i < names.size(); i += 2) {
    EXPECT_EQ(names[i].name, "auth:state-changed");
    EXPECT_EQ(names[i + 1].name, "auth:data-changed");
  }
  EXPECT_EQ(names[0].payload["status"], "refreshing");
  EXPECT_EQ(names[1].payload["models"], Json::parse(R"([{"id":"m"}])"));
  EXPECT_TRUE(names[1].payload["updatedAt"].is_string());
  EXPECT_EQ(names[3].payload.size(), 4u);
  EXPECT_EQ(trace.matching("[auth] refreshing entered refreshing state").size(), 1u);
  EXPECT_EQ(trace.matching("[auth] degraded kind=NetworkTransient message=connection reset").size(), 1u);
  EXPECT_EQ(trace.matching("[auth] reauth-required invalid_grant").size(), 1u);
  EXPECT_EQ(trace.matching("[auth] logout cleared runtime and file-backed auth state").size(), 1u);
  EXPECT_EQ(trace.all().find("SECRET"), std::string::npos);
  for (const auto& event : names) EXPECT_EQ(event.payload.dump().find("SECRET"), std::string::npos);
}

TEST_F(AuthRuntime, DegradedWithoutSessionIsAnonymous) {
  auto snapshot = mark_auth_degraded(events, state, "boom", AuthErrorKind::MalformedResponse);
  ASSERT_TRUE(snapshot);
  // The error kind is kept, but with no session there is nothing to degrade, so the status stays
  // anonymous.
  EXPECT_EQ(snapshot->status, AuthStatus::Anonymous);
  EXPECT_EQ(snapshot->last_error_kind, AuthErrorKind::MalformedResponse);
}

TEST_F(AuthRuntime, GenerationSaturatesAndMatches) {
  auto bumped = bump_auth_generation(state, "login-sms");
  ASSERT_TRUE(bumped);
  // The counter starts at 0, so the first bump gives 1 and the number 0 no longer matches.
  EXPECT_EQ(*bumped, 1u);
  EXPECT_TRUE(*auth_generation_matches(state, 1));
  EXPECT_FALSE(*auth_generation_matches(state, 0));
  EXPECT_EQ(trace.matching("[auth] generation reason=login-sms generation=1").size(), 1u);
  // A bump alone writes a trace line but sends no event.
  EXPECT_TRUE(events.events().empty());

  set([](AuthRuntimeState& r) { r.generation = std::numeric_limits<std::uint64_t>::max(); });
  // At the highest value the counter stays put. Wrapping round to 0 would make numbers handed out
  // long ago match again.
  EXPECT_EQ(*bump_auth_generation(state, "x"), std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(mark_auth_reauth_required(events, state, "again"));
  EXPECT_EQ(*auth_generation(state), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(AuthRuntime, PoisonedLockRefusesEverythingQuietly) {
  poison();
  events.clear();
  // Taken after the poisoning, so the last check counts only lines written by the refused calls.
  std::size_t lines = trace.lines().size();
  EXPECT_EQ(auth_generation(state).error().message(), "Auth runtime lock is poisoned");
  EXPECT_EQ(mark_auth_refreshing(events, state).error().message(), "Auth runtime lock is poisoned");
  EXPECT_EQ(mark_auth_logged_out(events, state).error().message(), "Auth runtime lock is poisoned");
  EXPECT_FALSE(bump_auth_generation(state, "x"));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(trace.lines().size(), lines);
}

TEST(AuthErrorClassification, TheKindAndTheAnswersFactsDecideNeverTheWords) {
  // A failed answer of `status` whose body gave `code` and `said`.
  auto answer = [](std::optional<std::uint16_t> status, std::optional<std::string> code,
                   std::optional<std::string> said) {
    ErrorFacts facts;
    facts.http_status = status;
    facts.provider_code = std::move(code);
    // Copied and not moved, because `said` is read again for the error's own text in the next
    // line.
    facts.provider_message = said;
    return Error(said.value_or("x"), ErrorKind::outside_failure, std::move(facts));
  };
  ErrorFacts unreached;
  // Only the transport code is set: no HTTP answer came, so there is no status to judge by.
  unreached.transport_code = 28;
  struct Case {
    std::string_view name;
    Error error;
    AuthErrorKind kind;
  };
  // A specific cause goes before the status: 401 alone is recoverable, but 401 with the code
  // "INVALID_GRANT" needs a new sign-in. The code "40101" counts even on a 200. The same words in
  // an error without facts decide nothing, so "HTTP 401 INVALID_GRANT" as bare text ends as a
  // malformed response.
  const std::vector<Case> cases = {
      {"nothing known", Error(""), AuthErrorKind::MalformedResponse},
      {"a revoked grant, also 401", answer(401, "INVALID_GRANT", std::nullopt), AuthErrorKind::ReauthRequired},
      {"a disabled account in the service's words", answer(403, std::nullopt, "Account Disabled"),
       AuthErrorKind::ReauthRequired},
      {"a session that needs a new sign-in", Error("旧账号体系登录态不可用于 Vantor", ErrorKind::signed_out),
       AuthErrorKind::ReauthRequired},
      {"a 401", answer(401, std::nullopt, "Unauthorized"), AuthErrorKind::UnauthorizedRecoverable},
      {"a 401 whose words blame the server", answer(401, std::nullopt, "token rejected by the auth server"),
       AuthErrorKind::UnauthorizedRecoverable},
      {"the service's unauthorized code on a 200", answer(200, "40101", "登录态已失效"),
       AuthErrorKind::UnauthorizedRecoverable},
      {"the client's time-out", Error("curl: (28) Operation timed out", ErrorKind::outside_failure, unreached),
       AuthErrorKind::NetworkTransient},
      {"a 408", answer(408, std::nullopt, "server timeout"), AuthErrorKind::NetworkTransient},
      {"a 502", answer(502, std::nullopt, "bad gateway"), AuthErrorKind::ServerTransient},
      {"a 503", answer(503, std::nullopt, "Service Temporarily Unavailable"), AuthErrorKind::ServerTransient},
      // Texts that only name a status or the server are no server fault.
      {"a 404 whose words hold 500", answer(404, std::nullopt, "order 5001 not found"),
       AuthErrorKind::MalformedResponse},
      {"a text that names the server", Error("server said HTTP 500"), AuthErrorKind::MalformedResponse},
      {"a text that names 401", Error("HTTP 401 INVALID_GRANT"), AuthErrorKind::MalformedResponse},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_auth_error(c.error), c.kind) << c.name;
}

TEST(AuthSessionProjection, FillsTokenTypeExpiryAndRefreshToken) {
  // Without a session object there is nothing to fill in, even when a refresh token is at hand.
  EXPECT_FALSE(projected_session(std::nullopt, std::string("rt")));
  EXPECT_FALSE(projected_session(Json::array(), std::string("rt")));
  EXPECT_EQ(projected_session(Json{{"accessToken", "a"}}, std::string("rt")),
            (Json{{"accessToken", "a"}, {"refreshToken", "rt"}, {"tokenType", "Bearer"}, {"expiresAt", 0}}));
  // The expiry in seconds becomes milliseconds, 5 giving 5000, and the old key stays beside the
  // new one. A blank refresh token does not replace "old", and an empty token type that is present
  // is not overwritten with "Bearer".
  EXPECT_EQ(projected_session(Json{{"tokenType", ""}, {"expires_at", 5}, {"refreshToken", "old"}}, std::string("  ")),
            (Json{{"tokenType", ""}, {"expires_at", 5}, {"refreshToken", "old"}, {"expiresAt", 5000}}));
  // The other spelling of the key is read too, and its value is trimmed from " mac " to "mac".
  EXPECT_EQ((*projected_session(Json{{"token_type", " mac "}}, std::nullopt))["tokenType"], "mac");
}

}  // namespace
}  // namespace vantor::auth
