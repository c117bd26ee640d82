/*
 * Drives marketplace installs end to end against a loopback HTTPS server, from release lookup
 * through download, unpacking and the plugin index to the skill and MCP server records.
 * KitMarketWorld owns the server, the client that talks to it and a log of request paths; the
 * tests send channel calls through it and then inspect the index, events and folders. The package
 * served is whatever set_package wrote last, so a test swaps it before the call that downloads it.
 * The last test leaves the channel and network out and checks staging folders, including four
 * installs on parallel threads.
 */
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/stub_plugin_client.h"
#include "plugin/marketplace.h"
#include "plugin/plugin_capabilities.h"
#include "commands/plugin/plugin_channel.h"
#include "plugin/plugin_lifecycle.h"
#include "plugin/plugin_store.h"
#include "plugin/plugin_test_support.h"
#include "persistence/store_access.h"
#include "support/stub_server.h"

namespace vantor::commands::plugin_channel {
namespace {

namespace fs = std::filesystem;
using plugin::plugin_testing::ArchiveMember;

// The version goes into the manifest only, so packages built with different versions are otherwise
// the same plugin. The doubled braces are fmt escapes for single ones. The relative "./bin/fs" and
// "./data" matter: enabling the plugin is expected to turn them into absolute paths under the
// installed folder.
std::vector<ArchiveMember> kit_members(std::string_view version = "1.2.0") {
  return {
      {"kit/", "", ArchiveMember::Kind::folder},
      {"kit/.vantor-plugin/plugin.json",
       fmt::format(R"({{"name": "kit", "version": "{}", "permissions": {{"capabilities": ["ai.skill", "mcp.server"]}}}})",
                   version)},
      {"kit/mcp.json", R"({"mcpServers": {"fs": {"command": "./bin/fs", "args": ["--root", "./data"]}}})"},
      {"kit/bin/fs", "#!/bin/sh\n"},
      {"kit/skills/writer/SKILL.md", "---\nname: writer\ndescription: Writes\n---\n# Writer\n"},
  };
}

// The hosting service for the "acme/kit" repository on one loopback HTTPS server;
// "/raw/", "/web/" and "/api/" stand for its three hosts. Every request path is logged.
struct KitMarketWorld : plugin::plugin_testing::PluginWorld {
  testing::HttpsStub stub{home.root() / "tls"};
  plugin::PluginHttpClient client;
  std::mutex log_mutex;
  std::vector<std::string> paths;
  std::string package_bytes;

  // Routes are registered before start(), and the client is made from the started stub. Handlers
  // that need base_url() call it while answering a request, not at registration, so they read it
  // after the server is up.
  KitMarketWorld() {
    set_package(kit_members());
    auto& server = stub.server();
    // Logged as the request arrives: the server's logger runs only after the answer is
    // sent, so the client could read the log before its last request is in it.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      // Handlers run on the server's threads while the test reads from its own, so the log is
      // guarded on both sides.
      std::lock_guard lock(log_mutex);
      paths.push_back(request.path);
      // Unhandled lets the normal route matching go on. Handled would end each request here and no
      // route below would answer.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/raw/acme/kit/main/.vantor-plugin/plugin.json", [](const auto&, httplib::Response& response) {
      response.set_content(R"({"name": "kit", "version": "1.2.0"})", "application/json");
    });
    // The release "1.2.0" is missing; "v1.2.0" lists a ".ZIP" before the preferred package.
    server.Get("/api/repos/acme/kit/releases/tags/v1.2.0", [this](const auto&, httplib::Response& response) {
      const std::string base = stub.base_url();
      response.set_content(Json{{"assets",
                                 {{{"name", "Pack.ZIP"}, {"browser_download_url", base + "/web/wrong.zip"}},
                                  {{"name", "pack.orveltplugin"},
                                   {"browser_download_url", base + "/web/acme/kit/releases/download/v1.2.0/pack"}}}}}
                               .dump(),
                           "application/json");
    });
    // As on the real host, the release download answers with a redirect to storage.
    server.Get("/web/acme/kit/releases/download/v1.2.0/pack", [this](const auto&, httplib::Response& response) {
      response.set_redirect(stub.base_url() + "/storage/pack");
    });
    server.Get("/storage/pack", [this](const auto&, httplib::Response& response) {
      response.set_content(package_bytes, "application/octet-stream");
    });
    stub.start();
    client = plugin::https_testing::stub_plugin_client(stub);
  }

  // Writes a real archive to disk and keeps its bytes in memory. The "/storage/pack" handler reads
  // package_bytes at request time, so a new package takes effect with the next download. The bytes
  // are not covered by log_mutex, so call this only while no request is running.
  void set_package(const std::vector<ArchiveMember>& members) {
    const fs::path archive = work("package.zip");
    fs::create_directories(archive.parent_path());
    plugin::plugin_testing::write_plugin_archive(archive, members);
    package_bytes = plugin::plugin_testing::read_file(archive);
  }

  // Hands out the log and empties it in one step under the lock, so each call returns just the
  // paths requested since the previous one. Tests rely on this to compare exact request lists.
  std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return std::exchange(paths, {});
  }

  // Calls as the front end, since installing is reserved for the user. A channel that the handler
  // does not claim becomes an ordinary failure, so the caller's ASSERT_TRUE reports it.
  Result<Json> call(const std::string& channel, Json payload) {
    ChannelOutcome outcome =
        handle_plugin_channel(events, state, ChannelCall(channel, std::move(payload), ChannelCaller::front_end), client);
    if (outcome.is_not_mine()) return fail("not mine");
    return std::move(outcome).into_result();
  }

  // The lambda returns the vector by value, so the test holds a copy that later store changes do
  // not touch.
  std::vector<runtime_records::McpServerRecord> servers() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  }
  std::vector<runtime_records::SkillRecord> skills() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.skills; });
  }

  std::vector<std::string> tmp_entries() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload a missing ".tmp" folder gives an empty range instead of an
    // exception, so an empty answer means either no folder or nothing in it.
    for (const auto& entry : fs::directory_iterator(plugins_root() / ".tmp", error)) {
      names.push_back(entry.path().filename());
    }
    // Directory iteration has no defined order; sorting makes the result stable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(PluginMarketplaceInstall, ReleaseLookupOrderAndAssetChoice) {
  KitMarketWorld world;
  auto& server = world.stub.server();
  server.Get("/api/repos/o/tarball/releases/latest", [](const auto&, httplib::Response& response) {
    response.set_content(R"({"assets": [{"name": "p.tar.gz", "browser_download_url": "u"}]})", "application/json");
  });

  // The bare tag "1.2.0" has no route and answers 404, then "v1.2.0" answers with assets. The
  // search ends there, which is why the expected log holds two paths and no "latest".
  auto chosen = plugin::find_marketplace_release_asset(world.client, "acme/kit", std::string("1.2.0"));
  ASSERT_TRUE(chosen && *chosen) << (chosen ? "none" : chosen.error());
  EXPECT_EQ((*chosen)->name, "pack.orveltplugin");
  EXPECT_EQ(world.logged(), (std::vector<std::string>{"/api/repos/acme/kit/releases/tags/1.2.0",
                                                      "/api/repos/acme/kit/releases/tags/v1.2.0"}));

  // The tried list is compared whole, so the order of requests and the absence of extra ones are
  // both part of the rule.
  struct Case {
    std::string repo;
    std::optional<std::string> tag;
    std::vector<std::string> tried;
  };
  // A bare tag gives three requests: as written, with "v" in front, then latest. A tag that
  // already starts with "v" gives two, because no second "v" is added. A blank tag counts as no
  // tag and goes straight to latest.
  const std::vector<Case> cases = {
      {"o/none", "1.2.0",
       {"/api/repos/o/none/releases/tags/1.2.0", "/api/repos/o/none/releases/tags/v1.2.0",
        "/api/repos/o/none/releases/latest"}},
      {"o/none", "v1.2.0", {"/api/repos/o/none/releases/tags/v1.2.0", "/api/repos/o/none/releases/latest"}},
      {"o/none", "  ", {"/api/repos/o/none/releases/latest"}},
      // A release whose only asset is no package has no candidate.
      {"o/tarball", std::nullopt, {"/api/repos/o/tarball/releases/latest"}},
  };
  for (const Case& c : cases) {
    auto none = plugin::find_marketplace_release_asset(world.client, c.repo, c.tag);
    ASSERT_TRUE(none) << none.error();
    // Finding nothing is a success holding an empty optional, not an error, so the two levels are
    // checked apart.
    EXPECT_FALSE(*none) << c.repo;
    EXPECT_EQ(world.logged(), c.tried) << c.repo << " " << c.tag.value_or("-");
  }
}

// One world is carried through the whole life of a plugin: install, enable, install again,
// disable, sync. Each step depends on the state the one before it left, so the order cannot be
// changed.
TEST(PluginMarketplaceInstall, InstallEnableReinstallAndDisable) {
  KitMarketWorld world;
  // No packageUrl is sent, so the installer has to read the manifest, look up the release and pick
  // the asset itself.
  auto installed = world.call("plugins:install-marketplace", Json{{"id", "kit"}, {"repo", "acme/kit"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["success"], true);
  EXPECT_EQ((*installed)["plugin"]["id"], "kit@community");
  // The manifest's version was the tag; the preferred asset came through the redirect.
  const std::vector<std::string> tried = world.logged();
  EXPECT_NE(std::find(tried.begin(), tried.end(), "/storage/pack"), tried.end());
  EXPECT_EQ(std::find(tried.begin(), tried.end(), "/web/wrong.zip"), tried.end());
  ASSERT_EQ(world.events.payloads_of("plugins:changed").size(), 1u);
  EXPECT_EQ(world.events.payloads_of("plugins:changed")[0]["pluginId"], "kit@community");
  // A finished install leaves nothing behind in the staging area.
  EXPECT_TRUE(world.tmp_entries().empty());

  const fs::path root = world.plugins_root() / "cache" / "community" / "kit" / "1.2.0";
  // Plain auto copies the record out of the temporary index, so it can still be compared with the
  // record after the second install.
  auto first = plugin::load_orvelt_plugin_index(world.state)->plugins.at("kit@community");
  EXPECT_EQ(first.root, root.string());
  EXPECT_EQ(first.active_version, "1.2.0");

  auto enabled = world.call("plugins:set-enabled", Json{{"pluginId", "kit@community"}, {"enabled", true}});
  ASSERT_TRUE(enabled) << enabled.error();
  // The counts follow from the package: mcp.json declares one server, "fs", and the skills folder
  // holds one SKILL.md. The single-item braces around the id build a JSON array.
  EXPECT_EQ((*enabled)["sync"], (Json{{"mcpServers", 1}, {"pluginIds", {"kit@community"}}, {"skills", 1}, {"success", true}}));
  auto skills = world.skills();
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].name, "kit:writer");
  EXPECT_EQ(skills[0].source_scope, "orvelt-plugin:kit@community");
  auto servers = world.servers();
  ASSERT_EQ(servers.size(), 1u);
  // Records carry the plugin in their identity, which keeps equal names from two plugins apart.
  // Server "fs" of plugin "kit" gets the full plugin id in its record id, but only the short name
  // in "kit__fs".
  EXPECT_EQ(servers[0].id, "plugin:kit@community:fs");
  EXPECT_EQ(servers[0].name, "kit__fs");
  EXPECT_EQ(servers[0].transport, "stdio");
  // "./bin/fs" and "./data" are resolved against the installed version folder, while the plain
  // argument "--root" passes through unchanged.
  EXPECT_EQ(servers[0].command, (root / "bin" / "fs").string());
  EXPECT_EQ(servers[0].args, (std::vector<std::string>{"--root", (root / "data").string()}));

  // The same version again: the first install time stays, the copy is replaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto again = world.call("plugins:install-marketplace", Json{{"id", "kit"}, {"repo", "acme/kit"}});
  ASSERT_TRUE(again) << again.error();
  auto second = plugin::load_orvelt_plugin_index(world.state)->plugins.at("kit@community");
  EXPECT_EQ(second.installed_at, first.installed_at);
  EXPECT_NE(second.updated_at, first.updated_at);
  std::vector<std::string> versions;
  // Listing the parent folder also catches a staged or set-aside copy left next to "1.2.0" by the
  // replacement.
  for (const auto& item : fs::directory_iterator(root.parent_path())) versions.push_back(item.path().filename());
  EXPECT_EQ(versions, std::vector<std::string>{"1.2.0"});

  // Disabling and syncing leaves no plugin-made record.
  ASSERT_TRUE(world.call("plugins:set-enabled", Json{{"pluginId", "kit@community"}, {"enabled", false}}));
  auto synced = world.call("plugins:sync-capabilities", Json::object());
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(*synced, (Json{{"mcpServers", 0}, {"pluginIds", Json::array()}, {"skills", 0}, {"success", true}}));
  // Plugin-made skills are recognised by the prefix of their scope; a skill without a scope counts
  // as not plugin-made.
  for (const auto& skill : world.skills()) EXPECT_FALSE(skill.source_scope.value_or("").starts_with("orvelt-plugin:"));
  for (const auto& server : world.servers()) {
    // On servers the mark sits in the oauth object, under "vantor" and then "pluginId". A server
    // with no oauth value, or without that member, passes.
    const Json* marks = server.oauth ? json_member(&*server.oauth, "vantor") : nullptr;
    EXPECT_FALSE(marks != nullptr && json_member(marks, "pluginId") != nullptr) << server.id;
  }
}

// Three installs must fail, each for a different reason, and share one world. The state checks
// after the loop therefore cover all of them together.
TEST(PluginMarketplaceInstall, UnsafePackagesAndPlainHttpRedirectsAreRefused) {
  KitMarketWorld world;
  // A plain-http server holding a good package, reached only by a redirect.
  testing::StubServer plain;
  // Copied before the loop swaps the package, so the plain server keeps offering a valid archive.
  // The redirect from HTTPS to HTTP is then the only thing left to refuse.
  const std::string good = world.package_bytes;
  plain.server().Get("/pack", [&](const auto&, httplib::Response& response) {
    response.set_content(good, "application/octet-stream");
  });
  plain.start();
  world.stub.server().Get("/web/acme/kit/downgrade", [&](const auto&, httplib::Response& response) {
    response.set_redirect(plain.base_url() + "/pack");
  });
  const std::string direct = world.stub.base_url() + "/web/acme/kit/releases/download/v1.2.0/pack";

  struct Case {
    std::vector<ArchiveMember> members;
    std::string url;
    std::string error;
  };
  // A complete, valid kit plus one symlink, so the refusal can only come from the link.
  std::vector<ArchiveMember> linked = kit_members();
  linked.push_back({"kit/bin/escape", "/etc/passwd", ArchiveMember::Kind::link});
  const std::vector<Case> cases = {
      {{{"kit/plugin.json", R"({"name": "kit"})"}, {"../evil.txt", "x"}}, direct,
       "archive contains an unsafe path: ../evil.txt"},
      {linked, direct, "plugin packages must not contain symlinks: kit/bin/escape"},
      {kit_members(), world.stub.base_url() + "/web/acme/kit/downgrade", "failed to download plugin package: "},
  };
  for (const Case& c : cases) {
    world.set_package(c.members);
    // The explicit packageUrl selects the download for each row: the first two use the normal
    // release path, which serves the package just set, and the third goes to the downgrade route.
    auto refused = world.call("plugins:install-marketplace", Json{{"repo", "acme/kit"}, {"packageUrl", c.url}});
    ASSERT_FALSE(refused) << c.error;
    // Only the start is compared, because the third message goes on with details of the failed
    // transfer.
    EXPECT_TRUE(refused.error().message().starts_with(c.error)) << refused.error();
  }
  // A refused package must leave no trace: no index entry, no change event, no cached version and
  // no "marketplace-" download folder.
  EXPECT_TRUE(plugin::load_orvelt_plugin_index(world.state)->plugins.empty());
  EXPECT_TRUE(world.events.payloads_of("plugins:changed").empty());
  EXPECT_FALSE(fs::exists(world.plugins_root() / "cache" / "community" / "kit" / "1.2.0"));
  for (const std::string& name : world.tmp_entries()) EXPECT_FALSE(name.starts_with("marketplace-")) << name;
}

TEST(PluginStagingFolders, ClaimedExclusivelyAndNeverReused) {
  plugin::plugin_testing::PluginWorld world;
  const fs::path parent = world.plugins_root() / ".tmp";
  // The first two calls share parent and prefix and must still get different folders. The third
  // adds a suffix, which has to end the name, as in ".staged-" up front and "-1.0.0" at the end.
  auto a = plugin::create_unique_plugin_folder(parent, "install-");
  auto b = plugin::create_unique_plugin_folder(parent, "install-");
  auto c = plugin::create_unique_plugin_folder(parent, ".staged-", "1.0.0");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);
  // is_empty throws for a path that does not exist, so this also shows that the folder was created
  // and not just named.
  EXPECT_TRUE(fs::is_empty(*a));
  // The process id is part of the name.
  EXPECT_NE(a->filename().string().find(fmt::format("-{}-", ::getpid())), std::string::npos) << *a;
  EXPECT_TRUE(c->filename().string().starts_with(".staged-"));
  EXPECT_TRUE(c->filename().string().ends_with("-1.0.0"));

  // Installs running at once each get their own staging folder; a folder that was
  // there before is left as it was.
  const fs::path foreign = parent / "install-foreign";
  plugin::plugin_testing::write_file(foreign / "keep.txt", "mine");
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized. Each thread writes only its own element, so
  // the vector needs no lock.
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) {
    const fs::path archive = world.work(fmt::format("p{}.zip", i));
    fs::create_directories(archive.parent_path());
    // The versions run from 1.0.0 to 1.3.0, so the four installs of the same plugin end in four
    // separate version folders and none replaces another.
    std::vector<ArchiveMember> members = kit_members(fmt::format("1.{}.0", i));
    plugin::plugin_testing::write_plugin_archive(archive, members);
    // archive and i are captured by value because they change or go out of scope with the loop;
    // world and errors outlive the threads, which are joined below.
    threads.emplace_back([&world, &errors, archive, i] {
      auto installed =
          plugin::install_orvelt_plugin_from_path_for_marketplace(world.events, world.state, archive, "local");
      if (!installed) errors[i] = installed.error().message();
    });
  }
  // All threads must be finished before errors and the folders are read.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& error : errors) EXPECT_EQ(error, "");
  EXPECT_EQ(plugin::plugin_testing::read_file(foreign / "keep.txt"), "mine");
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(fs::exists(world.plugins_root() / "cache" / "local" / "kit" / fmt::format("1.{}.0", i) / "bin" / "fs"));
  }
}

}  // namespace
}  // namespace vantor::commands::plugin_channel
