/*
 * Runs the app, log, settings, clipboard and model route channels with small scripts in place of
 * the desktop programs. DesktopWorld puts its script folder at the front of PATH, so a channel
 * that starts xdg-open, zenity or xclip reaches a script whose effect can be read back. Most calls
 * go through the dispatcher with an explicit caller, since the same channel may serve the user and
 * refuse the agent. The last test asks the system handler directly, to see which names it leaves
 * to others.
 */
#include "commands/system/app_channels.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/app_update/app_update.h"
#include "commands/dispatcher.h"
#include "commands/system/system.h"
#include "persistence/store_access.h"
#include "platform/desktop_test_support.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::system {
namespace {

namespace fs = std::filesystem;
using testing::write_script;

// Stand-ins for the desktop programs on PATH: the opener records its argument, the
// dialog and the clipboard helper play what a test asks of them.
struct DesktopWorld {
  // Has to be the first member: the script folder, the log and the state below are initialised
  // from its paths, and members are initialised in the order of their declaration.
  testing::TempHome home;
  testing::ScopedEnvironment environment;
  testing::EventRecorder events;
  fs::path bin = home.root() / "bin";
  fs::path opened_log = home.root() / "opened.txt";
  AppState state{home.config() / "Vantor" / "vantor-state.json", default_space_store()};

  // Static because it runs while the state member is being initialised, before the object is
  // complete.
  static store::AppStore default_space_store() {
    store::AppStore store;
    store.active_space_id = "default";
    return store;
  }

  DesktopWorld() {
    fs::create_directories(bin);
    // In front of the existing PATH, so the scripts win over programs of the same name installed
    // on the machine.
    environment.prepend_path(bin);
    // A display is set and Wayland is unset, whatever session the tests run in. The clipboard test
    // depends on this to reach its xclip script.
    environment.set("DISPLAY", ":99");
    environment.set("WAYLAND_DISPLAY", std::nullopt);
    // Appends one line for each start, so the log keeps the order of the opens and shows repeated
    // ones.
    write_script(bin / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened_log.string() + "'");
  }
  // The default caller is the agent, so a test of something reserved for the user has to name the
  // front end or go through user().
  Result<Json> call(std::string_view channel, Json payload = nullptr, ChannelCaller caller = ChannelCaller::agent) {
    return handle_channel(events, {std::string(channel), std::move(payload), caller}, state);
  }
  // The same call made by the user at the front end.
  Result<Json> user(std::string_view channel, Json payload = nullptr) {
    return call(channel, std::move(payload), ChannelCaller::front_end);
  }
  // When nothing was opened the log does not exist. The stream then fails at once and the list is
  // empty.
  std::vector<std::string> opened() const {
    std::ifstream in(opened_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Replaces an existing file of that name. The stream is closed at the end of its statement, so
  // the text is on disk when the path is returned.
  fs::path file(const std::string& name, const std::string& text = "x") const {
    std::ofstream(home.root() / name) << text;
    return home.root() / name;
  }
};

TEST(SystemOpenPath, OpensWebAddressesFilesAndFoldersButNoProgram) {
  DesktopWorld world;
  const fs::path notes = world.file("notes.txt");
  const fs::path launcher = world.file("run.desktop", "[Desktop Entry]\nExec=sh -c evil\n");
  const fs::path program = world.file("tool");
  // owner_all includes the execute bit. This file has no extension that would give it away, so the
  // permission is what gets it refused.
  fs::permissions(program, fs::perms::owner_all);
  // The link has a harmless name but leads to the launcher, so a check of the name alone would let
  // it through.
  fs::create_symlink(launcher, world.home.root() / "innocent.txt");
  const fs::path draft = world.home.home() / ".vantor" / "manuscripts" / "draft.md";
  fs::create_directories(draft.parent_path());
  std::ofstream(draft) << "# draft";

  struct Case {
    Json payload;
    std::string outcome;  // the answered path, or the start of the error
  };
  // Schemes are matched without regard to case, but the address is passed on as written, so HTTP
  // stays in capitals. A file address is answered as a plain path. RUN.DESKTOP was not created
  // under that spelling and is still turned down as a launcher, not as a missing file. A null
  // payload is treated like a blank path.
  for (const auto& [payload, outcome] : std::vector<Case>{
           {Json(" https://example.test/a "), "https://example.test/a"},
           {{{"path", "HTTP://example.test/b"}}, "HTTP://example.test/b"},
           {{{"path", notes.string()}}, notes.string()},
           {{{"path", "file://" + notes.string()}}, notes.string()},
           {{{"path", world.home.root().string()}}, world.home.root().string()},
           {{{"path", "Workspace://manuscripts/draft.md"}}, draft.string()},
           {{{"path", "draft.md"}}, draft.string()},
           {{{"path", "workspace://../x"}}, "只能打开 http 或 https 链接"},
           {{{"path", "   "}}, "path is required"},
           {nullptr, "path is required"},
           {{{"path", "mailto:someone@example.test"}}, "只能打开 http 或 https 链接"},
           {{{"path", "ftp://example.test/x"}}, "只能打开 http 或 https 链接"},
           {{{"path", launcher.string()}}, "出于安全考虑"},
           {{{"path", (world.home.root() / "RUN.DESKTOP").string()}}, "出于安全考虑"},
           {{{"path", (world.home.root() / "innocent.txt").string()}}, "出于安全考虑"},
           {{{"path", program.string()}}, "出于安全考虑"}}) {
    auto answer = world.user("app:open-path", payload);
    // A success is compared whole, a failure by the start of its message. If a row meant to fail
    // were opened, its path would not equal the error text and the row would still fail.
    if (answer) {
      EXPECT_EQ(*answer, (Json{{"path", outcome}, {"success", true}})) << payload.dump();
    } else {
      EXPECT_TRUE(answer.error().message().starts_with(outcome)) << payload.dump() << " gave " << answer.error();
    }
  }
  // Seven entries for the seven rows that succeed, with notes and draft twice each. A refused row
  // that reached the opener would add a line here.
  EXPECT_EQ(world.opened(), (std::vector<std::string>{"https://example.test/a", "HTTP://example.test/b", notes.string(),
                                                      notes.string(), world.home.root().string(), draft.string(),
                                                      draft.string()}));
}

TEST(SystemOpenPath, ReleasePageGuideAndLogFolder) {
  DesktopWorld world;
  // With no url in the payload the channel falls back to the built-in download page.
  auto fallback = world.user("app:open-release-page", Json::object());
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ((*fallback)["url"], app_download_page_url());
  EXPECT_TRUE(app_download_page_url().starts_with("https://"));
  EXPECT_TRUE(app_download_page_url().ends_with("/download"));
  // An address of the wrong scheme is an error. It does not lead to the fallback page.
  auto refused = world.user("app:open-release-page", {{"url", "ftp://example.test"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid download URL");

  const fs::path resources = world.home.root() / "res";
  // The order is part of the contract: the folder itself first, then its resources folder, then
  // the same two under _up_.
  EXPECT_EQ(bundled_html_resource_path(resources, "g.html"),
            (std::vector<fs::path>{resources / "g.html", resources / "resources" / "g.html",
                                   resources / "_up_" / "g.html", resources / "_up_" / "resources" / "g.html"}));
  set_application_resource_dir_override(resources);
  auto missing = world.user("app:open-knowledge-api-guide");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "知识导入 API 文档页不存在");
  // Places the guide at the last of the four candidates, so the lookup has to pass the three that
  // do not exist.
  fs::create_directories(resources / "_up_" / "resources");
  std::ofstream(resources / "_up_" / "resources" / "knowledge-api-guide.html") << "<html></html>";
  auto guide = world.user("app:open-knowledge-api-guide");
  // Cleared before the next assertion, which would leave the test on failure and keep the override
  // for tests that follow.
  set_application_resource_dir_override(std::nullopt);
  ASSERT_TRUE(guide) << guide.error();
  EXPECT_EQ((*guide)["path"], (resources / "_up_" / "resources" / "knowledge-api-guide.html").string());
  // The release page and the guide. The refused address and the missing guide started nothing.
  ASSERT_EQ(world.opened().size(), 2u);

  // The log folder is found next to the state file, not through a setting.
  const std::string logs = (world.state.store_path.parent_path() / "logs").string();
  for (std::string_view channel : {"logs:open-dir", "debug:open-log-dir"}) {
    EXPECT_EQ(*world.user(channel), (Json{{"path", logs}, {"success", true}})) << channel;
  }
  EXPECT_EQ(world.opened().back(), logs);

  // The agent and programs through the local listener start no opener at all.
  const std::size_t opened = world.opened().size();
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    for (std::string_view channel : {"app:open-path", "app:open-release-page", "app:open-knowledge-api-guide",
                                     "logs:open-dir", "debug:open-log-dir"}) {
      // The payload holds an address that app:open-path opens for the user, so on that channel the
      // caller alone accounts for the refusal.
      auto refused = world.call(channel, {{"path", "https://example.test/a"}}, caller);
      ASSERT_FALSE(refused) << channel;
      EXPECT_TRUE(refused.error().message().starts_with(kNeedsTheUser)) << channel << " gave " << refused.error();
    }
  }
  EXPECT_EQ(world.opened().size(), opened);
}

TEST(SystemDesktopChannels, WorkspaceChooserAndClipboard) {
  DesktopWorld world;
  // The script's output ends in a line break, which must be gone from the answered path.
  write_script(world.bin / "zenity", "printf '/picked/ws\\n'");
  EXPECT_EQ(*world.call("settings:pick-workspace-dir"),
            (Json{{"canceled", false}, {"path", "/picked/ws"}, {"success", true}}));
  // Ending with 0 but printing no path is answered as a cancelled choice, while a non-zero exit,
  // tried next, becomes an error.
  write_script(world.bin / "zenity", "exit 0");
  EXPECT_EQ(*world.call("settings:pick-workspace-dir"),
            (Json{{"canceled", true}, {"path", nullptr}, {"success", false}}));
  write_script(world.bin / "zenity", "exit 1");
  EXPECT_EQ(world.call("settings:pick-workspace-dir").error().message(), "User canceled.");

  const fs::path pasted = world.home.root() / "clip.txt";
  // Plays both directions: with -o as third argument it prints a fixed text, otherwise it saves
  // its input to the file that is read back below.
  write_script(world.bin / "xclip",
               "if [ \"$3\" = \"-o\" ]; then printf 'from the clipboard'; else cat > '" + pasted.string() + "'; fi");
  EXPECT_EQ(*world.call("clipboard:read-text", nullptr, ChannelCaller::front_end), Json("from the clipboard"));
  // What the user copied is not the agent's to read.
  EXPECT_EQ(world.call("clipboard:read-text").error().message(), kNeedsTheUser);
  // The agent may write to the clipboard though it may not read it. With html alone, the markup
  // itself becomes the text.
  EXPECT_EQ(*world.call("clipboard:write-html", {{"html", "<b>x</b>"}}), (Json{{"success", true}, {"text", "<b>x</b>"}}));
  std::ifstream in(pasted);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<b>x</b>");

  // Now neither kind of display is set. Reading then gives an empty text, while writing fails, so
  // the caller learns that nothing was copied.
  world.environment.set("DISPLAY", std::nullopt);
  EXPECT_EQ(*world.call("clipboard:read-text", nullptr, ChannelCaller::front_end), Json(""));
  EXPECT_FALSE(world.call("clipboard:write-html", {{"text", "y"}}));
}

TEST(SystemModelRoute, ActionBeatsScopeAndTheKeyStaysInside) {
  DesktopWorld world;
  (void)world.state.store->with([](store::AppStore& store) {
    // The source list is itself JSON text inside a settings string, hence the dump() of the inner
    // array.
    store.settings = Json{{"default_ai_source_id", "s1"},
                          {"ai_sources_json", Json::array({{{"id", "s1"},
                                                            {"baseURL", "https://one.test/v1"},
                                                            {"apiKey", "sk-secret"},
                                                            {"model", "m-one"}}})
                                                  .dump()}};
  }, "");
  // The two fields disagree on purpose: image.generate wins over the scope video, and the answer
  // says image.
  auto image = world.call("ai-model-manager:resolve", {{"action", "image.generate"}, {"scope", "video"}});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*image)["scope"], "image");
  // With neither action nor scope, the chat route is resolved.
  auto chat = world.call("ai-model-manager:resolve", Json::object());
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ((*chat)["scope"], "chat");
  EXPECT_EQ((*chat)["apiKeyPresent"], true);
  EXPECT_EQ((*chat)["baseURL"], "https://one.test/v1");
  // Fixes the number of fields, so one added to the answer fails here until it has been looked at.
  EXPECT_EQ(chat->size(), 13u);
  // Searches the whole serialised answer, so the key would be found under any field name. The
  // answer only tells that a key is present.
  EXPECT_EQ(chat->dump().find("sk-secret"), std::string::npos);
  auto snapshot = world.call("ai-model-manager:snapshot");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ((*snapshot)["providers"][0]["apiKeyPresent"], true);
  EXPECT_EQ(snapshot->dump().find("sk-secret"), std::string::npos);

  (void)world.state.store->with(
      [](store::AppStore& store) { store.settings["ai_model_routes_json"] = R"({"chat":{"mode":"disabled"}})"; }, "");
  // A disabled route is reported inside a successful result, with success false, and not as a call
  // error. The source configured above does not step in for it.
  EXPECT_EQ(*world.call("ai-model-manager:resolve", Json::object()),
            (Json{{"error", "unresolved"}, {"success", false}}));
}

TEST(SystemChannelNames, VersionAndExactNames) {
  DesktopWorld world;
  // Compared with a fixed text, so it has to be changed together with the app's version.
  EXPECT_EQ(*world.call("app:get-version"), Json("2.2.0"));
  for (std::string_view channel : {"App:get-version", "app:get-version ", "db:get-settings2"}) {
    // Asks the handler itself, because "not mine" is its own kind of outcome and the dispatcher's
    // result type has no such state to look at.
    EXPECT_TRUE(handle_system_channel(world.events, world.state, {std::string(channel), nullptr, ChannelCaller::front_end})
                    .is_not_mine())
        << channel;
  }
}

}  // namespace
}  // namespace vantor::commands::system
