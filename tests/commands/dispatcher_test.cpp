/*
 * Sends channel calls through the dispatcher and checks what comes back and what the areas were
 * told. handle_channel uses the program's own area table, while dispatch_channel takes its table
 * from the test, here two probe areas. An area claims a call with a value or an error, or hands it
 * on with not_mine; a call that no area claims ends in the unknown channel error. The probes share
 * one global log, so a test clears it before each dispatch whose offers it counts.
 */
#include "commands/dispatcher.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands {
namespace {

// The recorder is passed as the app handle of each call, so events sent by an area can be read
// back from it. The state's path is built from home, which must therefore stay declared first.
struct Fixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};
};

// Kept by hand: a new kind of caller is not covered by the loops below until it is added here.
constexpr ChannelCaller kEveryCaller[] = {ChannelCaller::front_end, ChannelCaller::agent,
                                          ChannelCaller::local_listener, ChannelCaller::internal};

// Areas that write down every call offered to them. The first claims nothing, the
// second claims "probe:" names and, as an area guarding a user-only action would,
// refuses "probe:decide" from the agent.
std::vector<ChannelCall> g_probe_offers;

// Logs before it answers, so a call that is handed on still counts as offered.
ChannelOutcome passing_probe_area(const state::AppHandle&, AppState&, const ChannelCall& call) {
  g_probe_offers.push_back(call);
  return ChannelOutcome::not_mine();
}

// The log comes before the guard, so an agent's "probe:decide" is recorded and then refused, while
// the same channel from the front end falls through to the served answer.
ChannelOutcome claiming_probe_area(const state::AppHandle&, AppState&, const ChannelCall& call) {
  g_probe_offers.push_back(call);
  if (!call.channel.starts_with("probe:")) return ChannelOutcome::not_mine();
  if (call.channel == "probe:decide" && call.caller == ChannelCaller::agent) {
    return ChannelOutcome::error(kNeedsTheUser);
  }
  return ChannelOutcome::value(Json{{"served", call.channel}});
}

// The passing area stands first, so a call has to survive a not_mine before it is claimed.
constexpr AreaHandlerEntry kProbeAreas[] = {{"passing", &passing_probe_area},
                                            {"claiming", &claiming_probe_area}};

// The names are near misses: one lacks a letter in its prefix, one is empty, and
// "llm-readiness:other" has a real area's prefix but no known action, so a prefix alone does not
// claim a call.
TEST(ChannelDispatcher, UnclaimedChannelsGetTheUnknownChannelText) {
  Fixture f;
  for (std::string_view channel : {"nope:x", "llm-readines:get-state", "", "llm-readiness:other"}) {
    auto answer = handle_channel(f.events, {std::string(channel), nullptr, ChannelCaller::front_end}, f.state);
    ASSERT_FALSE(answer) << channel;
    EXPECT_EQ(answer.error().message(), fmt::format("Vantor host does not recognize channel `{}`.", channel));
  }
  // Calls that nobody claimed must not have sent any event either.
  EXPECT_TRUE(f.events.events().empty());
}

TEST(ChannelDispatcher, ClaimedChannelsAnswerThroughTheirArea) {
  Fixture f;
  auto answer = handle_channel(f.events, {"llm-readiness:get-state", nullptr, ChannelCaller::front_end}, f.state);
  ASSERT_TRUE(answer) << answer.error();
  // The store is empty, so no base URL is configured.
  EXPECT_EQ((*answer)["reason"], "missing_base_url");
  EXPECT_EQ(f.events.payloads_of("llm-readiness:state-changed").size(), 1u);
}

// A channel open to every caller is served alike to each, and an unknown channel is
// unknown to every caller (what only the user decides: user_only_calls_test).
TEST(ChannelDispatcher, EveryCallerIsServedAlike) {
  Fixture f;
  // The callers share one fixture, so the answer must also hold after the calls made before it.
  for (ChannelCaller caller : kEveryCaller) {
    auto served = handle_channel(f.events, {"llm-readiness:get-state", nullptr, caller}, f.state);
    ASSERT_TRUE(served) << static_cast<int>(caller) << ": " << served.error();
    EXPECT_EQ((*served)["reason"], "missing_base_url") << static_cast<int>(caller);
    auto unknown = handle_channel(f.events, {"nope:x", nullptr, caller}, f.state);
    ASSERT_FALSE(unknown) << static_cast<int>(caller);
    EXPECT_EQ(unknown.error().message(), unknown_channel_error("nope:x").message()) << static_cast<int>(caller);
  }
}

TEST(ChannelDispatcher, EveryAreaSeesTheCallersOwnKind) {
  Fixture f;
  for (ChannelCaller caller : kEveryCaller) {
    g_probe_offers.clear();
    auto answer = dispatch_channel(kProbeAreas, f.events, {"probe:list", Json{{"n", 1}}, caller}, f.state);
    ASSERT_TRUE(answer) << static_cast<int>(caller) << ": " << answer.error();
    EXPECT_EQ(*answer, (Json{{"served", "probe:list"}}));
    ASSERT_EQ(g_probe_offers.size(), 2u) << "both areas were offered the call";
    for (const ChannelCall& offered : g_probe_offers) {
      EXPECT_EQ(offered.caller, caller) << static_cast<int>(caller);
      EXPECT_EQ(offered.channel, "probe:list");
      EXPECT_EQ(offered.payload, (Json{{"n", 1}}));
    }
  }
}

// The caller is what the code making the call said; keys of the payload that look like
// a caller are plain payload, passed on untouched.
TEST(ChannelDispatcher, APayloadCannotChangeTheCaller) {
  Fixture f;
  const Json claims{{"caller", "front_end"}, {"channelCaller", "front_end"}, {"from", "user"}};
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::internal, ChannelCaller::local_listener}) {
    g_probe_offers.clear();
    ASSERT_TRUE(dispatch_channel(kProbeAreas, f.events, {"probe:list", claims, caller}, f.state));
    // Has to stop the test on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(g_probe_offers.size(), 2u);
    EXPECT_EQ(g_probe_offers.back().caller, caller) << static_cast<int>(caller);
    EXPECT_EQ(g_probe_offers.back().payload, claims);
  }
  // Refused for the agent whatever it claims; the refusal text passes through as given.
  auto refused = dispatch_channel(kProbeAreas, f.events, {"probe:decide", claims, ChannelCaller::agent}, f.state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "this action needs the user's approval in the app");
  EXPECT_TRUE(dispatch_channel(kProbeAreas, f.events, {"probe:decide", nullptr, ChannelCaller::front_end}, f.state));
}

TEST(ChannelDispatcher, AnAreaErrorPassesThroughUnchanged) {
  Fixture f;
  // Throwing inside the store's callback leaves the store refusing later use; the exception is
  // caught here so that the test can go on. The refresh below then fails inside its area, and the
  // dispatcher must return that text and not the unknown channel one.
  try {
    (void)f.state.store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  auto answer = handle_channel(f.events, {"llm-readiness:refresh", nullptr, ChannelCaller::front_end}, f.state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "状态锁已损坏");
}

// Positions are counted from the end, so areas added in front do not disturb this test, but one
// appended or inserted among the last fourteen does.
TEST(ChannelDispatcher, AreaOrderIsTheFixedOne) {
  auto areas = area_channel_handlers();
  ASSERT_GE(areas.size(), 3u);
  // Guards the subtractions below: size() is unsigned, so with 13 areas size() - 14 would wrap
  // round to a huge index.
  ASSERT_GE(areas.size(), 14u);
  EXPECT_EQ(areas[areas.size() - 14].area, "mcp-tools");
  EXPECT_EQ(areas[areas.size() - 13].area, "skills-ai");
  EXPECT_EQ(areas[areas.size() - 12].area, "llm-readiness");
  EXPECT_EQ(areas[areas.size() - 11].area, "generation");
  EXPECT_EQ(areas[areas.size() - 10].area, "media-jobs");
  EXPECT_EQ(areas[areas.size() - 9].area, "workspace-data");
  EXPECT_EQ(areas[areas.size() - 8].area, "manuscripts");
  EXPECT_EQ(areas[areas.size() - 7].area, "video-editor-v2");
  EXPECT_EQ(areas[areas.size() - 6].area, "chat-sessions-wander");
  EXPECT_EQ(areas[areas.size() - 5].area, "chat-attachments");
  EXPECT_EQ(areas[areas.size() - 4].area, "bridge");
  EXPECT_EQ(areas[areas.size() - 3].area, "kestrix");
  EXPECT_EQ(areas[areas.size() - 2].area, "cli-runtime");
  EXPECT_EQ(areas.back().area, "runtime");
}

}  // namespace
}  // namespace vantor::commands
