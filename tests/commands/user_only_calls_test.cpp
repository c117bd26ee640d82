/*
 * Checks which channel calls the dispatcher refuses depending on who makes them. Each call goes
 * through dispatch_channel with a handler table whose single entry answers whatever reaches it, so
 * a value means the call was let through and an error means it was stopped before the handler. The
 * same rows are sent under several callers, which shows that the caller decides the outcome and
 * not the payload. A real temporary folder tree backs the path rows, since links and parent steps
 * have to be resolved on disk. The last test asks the settings-key predicate directly and needs no
 * dispatcher.
 */
#include "commands/user_only_calls.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::user_only_test {
namespace {

namespace fs = std::filesystem;

// An area that serves every name, so a call that reaches it was let through.
ChannelOutcome serving_area(const state::AppHandle&, AppState&, const ChannelCall& call) {
  // Echoes the channel and has no failure path, so an error seen by a test cannot have come from
  // the handler.
  return ChannelOutcome::value(Json{{"served", call.channel}});
}
constexpr AreaHandlerEntry kServingArea[] = {{"serving", &serving_area}};

// Members are initialised in the order written: workspace and state both take their paths from
// home, so home has to stay first. Destruction runs the other way, so state is gone before home.
struct World {
  testing::TempHome home;
  testing::EventRecorder events;
  fs::path workspace = home.home() / ".vantor";
  AppState state{home.config() / "Vantor" / "vantor-state.json", store()};

  // Static because it runs while the members are still being initialised, and it reads none of
  // them.
  static store::AppStore store() {
    // The member function of the same name does not hide the namespace here: a name before :: is
    // looked up among namespaces and types.
    store::AppStore store;
    store.active_space_id = "default";
    return store;
  }
  // The folders must exist before a test puts a link in them or names them as a working folder.
  World() { fs::create_directories(workspace / "manuscripts"); }
  // Takes the channel and payload by value, so the moves consume copies and a row can be sent
  // again under the next caller.
  Result<Json> call(std::string channel, Json payload, ChannelCaller caller) {
    return dispatch_channel(kServingArea, events, {std::move(channel), std::move(payload), caller}, state);
  }
};

TEST(UserOnlyCalls, TheAgentAndTheListenerAreRefusedWhatOnlyTheUserDecides) {
  World world;
  // The link's own path lies under the workspace but its target is the workspace's parent, so
  // comparing path text alone would accept it.
  fs::create_symlink(world.home.home(), world.workspace / "manuscripts" / "home-link");
  const std::string home = world.home.home().string();
  struct Case {
    std::string channel;
    Json payload;
    std::string named;  // the field the refusal names, or the channel itself
  };
  // Rows naming their channel are refused whatever they carry; rows naming a field are refused for
  // that value. For example, cli-runtime:install with a PATH entry must name env.PATH, not the
  // channel.
  const std::vector<Case> refused = {
      {"skills:disable", Json{{"name", "x"}}, "skills:disable"},
      {"skills:uninstall", Json{{"name", "x"}}, "skills:uninstall"},
      {"plugins:install", Json{{"path", "/tmp/plugin"}}, "plugins:install"},
      {"file:show-in-folder", Json{{"source", "/tmp"}}, "file:show-in-folder"},
      {"logs:set-upload-consent", Json{{"consent", true}}, "logs:set-upload-consent"},
      {"vantor-auth:set-realm", Json{{"realm", "elsewhere"}}, "vantor-auth:set-realm"},
      {"vantor-auth:get-session-cached", nullptr, "vantor-auth:get-session-cached"},
      {"official:auth:get-session", nullptr, "official:auth:get-session"},
      {"vantor-auth:bootstrap", nullptr, "vantor-auth:bootstrap"},
      {"assistant:daemon-ipc-secret", nullptr, "assistant:daemon-ipc-secret"},
      {"assistant:daemon-hook-tokens", nullptr, "assistant:daemon-hook-tokens"},
      {"kestrix:runner-add-scheduled", Json{{"name", "nightly"}, {"prompt", "p"}}, "kestrix:runner-add-scheduled"},
      {"kestrix:runner-set-config", Json{{"intervalMinutes", 1}}, "kestrix:runner-set-config"},
      {"vantor-auth:api-keys:create", Json{{"name", "k"}}, "vantor-auth:api-keys:create"},
      {"cli-runtime:install", Json{{"installMethod", "npm"}, {"executionMode", "managed"}},
       "executionMode"},
      {"cli-runtime:install", Json{{"installMethod", "npm"}, {"env", {{"PATH", "/root/.ssh"}}}},
       "env.PATH"},
      {"cli-runtime:execute", Json{{"argv", {"ls"}}, {"cwd", "relative/folder"}}, "cwd"},
      // A link inside the workspace that leads out of it is followed.
      {"cli-runtime:execute", Json{{"argv", {"ls"}}, {"cwd", (world.workspace / "manuscripts" / "home-link").string()}},
       "cwd"},
      {"cli-runtime:create-environment", Json{{"scope", "workspace-local"}, {"workspaceRoot", home + "/.."}},
       "workspaceRoot"},
      {"knowledge:ingest-document-source", Json{{"kind", "tracked-folder"}, {"rootPath", home}}, "rootPath"},
  };
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    for (const Case& row : refused) {
      SCOPED_TRACE(std::string(caller_label(caller)) + " " + row.channel + " " + row.payload.dump());
      auto answer = world.call(row.channel, row.payload, caller);
      // Fatal, because error() below is meaningful only on a refusal; a row that is let through
      // ends the whole test.
      ASSERT_FALSE(answer);
      EXPECT_TRUE(answer.error().message().starts_with(kNeedsTheUser)) << answer.error();
      EXPECT_NE(answer.error().message().find(row.named), std::string::npos) << answer.error();
      EXPECT_NE(answer.error().message().find(caller_label(caller)), std::string::npos) << answer.error();
      // The user's own side is served.
      EXPECT_TRUE(world.call(row.channel, row.payload, ChannelCaller::front_end));
      EXPECT_TRUE(world.call(row.channel, row.payload, ChannelCaller::internal));
    }
  }
}

TEST(UserOnlyCalls, WhatStaysInsideTheWorkspaceOrChangesNothingIsServed) {
  World world;
  // These rows sit just across the line from the refused ones: a null executionMode or an empty
  // env counts as not set, LANG passes where PATH does not, and diagnose may carry an
  // executionMode that install may not. The file a.md is never created, so the check must not
  // depend on its existence.
  const std::vector<std::pair<std::string, Json>> served = {
      {"skills:list", Json::object()},
      {"skills:invoke", Json{{"name", "x"}}},
      {"plugins:set-enabled", Json{{"pluginId", "p"}, {"enabled", false}}},
      {"cli-runtime:execute", Json{{"argv", {"ls"}}, {"executionMode", nullptr}, {"env", Json::object()}}},
      {"cli-runtime:execute", Json{{"argv", {"ls"}}, {"env", {{"LANG", "C"}}}, {"cwd", world.workspace.string()}}},
      {"cli-runtime:execute", Json{{"argv", {"ls"}}, {"cwd", (world.workspace / "manuscripts").string()}}},
      {"cli-runtime:create-environment", Json{{"scope", "workspace-local"}, {"workspaceRoot", nullptr}}},
      {"cli-runtime:diagnose", Json{{"command", "ls"}, {"executionMode", "unrestricted"}}},
      {"knowledge:ingest-document-source",
       Json{{"kind", "copied-file"}, {"paths", {(world.workspace / "manuscripts" / "a.md").string()}}}},
  };
  for (const auto& [channel, payload] : served) {
    SCOPED_TRACE(channel + " " + payload.dump());
    auto answer = world.call(channel, payload, ChannelCaller::agent);
    EXPECT_TRUE(answer) << answer.error();
  }
  // What spends from a chat the user follows is the agent's to ask, not another
  // program's through the listener.
  for (const std::string channel : {"generation:submit-image", "generation:submit-voice-clone", "kestrix:runner-run-now"}) {
    SCOPED_TRACE(channel);
    EXPECT_TRUE(world.call(channel, Json{{"prompt", "a cat"}}, ChannelCaller::agent));
    // Same channel and payload as the line above, so the caller alone turns the answer into a
    // refusal.
    auto refused = world.call(channel, Json{{"prompt", "a cat"}}, ChannelCaller::local_listener);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("local listener"), std::string::npos) << refused.error();
  }
}

TEST(UserOnlyCalls, ProviderSettingsAreNamedByWhatTheyChoose) {
  for (std::string_view key : {"search_provider", "image_provider", "video_analysis_enabled", "embedding_source_id",
                               "default_ai_source_id", "ai_model_routes_json", "vantor_official_realm"}) {
    EXPECT_TRUE(is_user_only_provider_settings_key(key)) << key;
  }
  // search_provider_note begins with a listed key, so matching by prefix instead of the whole key
  // would fail here.
  for (std::string_view key : {"theme", "search_depth", "image_aspect_ratio", "search_provider_note"}) {
    EXPECT_FALSE(is_user_only_provider_settings_key(key)) << key;
  }
}

}  // namespace
}  // namespace vantor::commands::user_only_test
