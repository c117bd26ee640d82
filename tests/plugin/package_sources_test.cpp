/*
 * Covers the ways a plugin package reaches the disk: copying a folder, unpacking an archive,
 * tidying a repository reference and fetching text over HTTP. Archives are built member by member,
 * so a case can hold names and links that an ordinary folder would not give. Extraction writes
 * below `extracted` in a staging folder and answers with the plugin root it found there. The HTTP
 * tests take a default client and then either point its prefixes at a local stub server or steer
 * it through environment variables.
 */
#include "plugin/package_sources.h"

#include <sys/stat.h>

#include <atomic>

#include <gtest/gtest.h>

#include "plugin/plugin_test_support.h"
#include "platform/desktop_test_support.h"
#include "support/stub_server.h"

namespace vantor::plugin {
namespace {

namespace fs = std::filesystem;
using plugin_testing::ArchiveMember;
using plugin_testing::PluginWorld;
using plugin_testing::read_file;
using plugin_testing::write_file;
using plugin_testing::write_plugin_archive;
using Kind = ArchiveMember::Kind;

TEST(PluginFolderCopy, CopiesHiddenFilesAndRefusesLinks) {
  PluginWorld world;
  const fs::path source = world.work("src");
  write_file(source / ".vantor-plugin" / "plugin.json", "{}");
  // Hidden names must be copied as well. The manifest folder itself starts with a dot, so a copy
  // that skipped such names would lose the manifest.
  write_file(source / ".env", "A=1");
  ASSERT_TRUE(copy_plugin_dir_secure(source, world.work("copy")));
  EXPECT_EQ(read_file(world.work("copy") / ".env"), "A=1");
  EXPECT_TRUE(fs::exists(world.work("copy") / ".vantor-plugin" / "plugin.json"));

  // The link sits one folder down, so the check has to descend. The error names the path in the
  // source, not in the copy.
  fs::create_directories(source / "bin");
  fs::create_symlink("/etc/passwd", source / "bin" / "passwd");
  auto refused = copy_plugin_dir_secure(source, world.work("copy2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "plugin packages must not contain symlinks: " + (source / "bin" / "passwd").string());
}

TEST(PluginArchive, FindsTheOnePluginRoot) {
  PluginWorld world;
  struct Case {
    std::string label;
    std::vector<ArchiveMember> members;
    std::string root_or_error;  // a path under "extracted", or an error text
    bool ok;
  };
  // A manifest counts at the top or one folder down: `pkg/plugin.json` makes `pkg` the root,
  // `a/b/plugin.json` is too deep. With two candidates the archive is refused rather than the
  // first one taken, and a manifest inside `.orvelt-plugin` counts as a candidate too.
  const std::vector<Case> cases = {
      {"nested root", {{"pkg/plugin.json", "{}"}, {"pkg/readme.md", "r"}}, "pkg", true},
      {"top-level root", {{"plugin.json", "{}"}}, "", true},
      {"two roots",
       {{"a/plugin.json", "{}"}, {"b/.orvelt-plugin/plugin.json", "{}"}},
       "plugin archive contains multiple plugin roots",
       false},
      {"too deep",
       {{"a/b/plugin.json", "{}"}},
       "plugin source does not contain .vantor-plugin/plugin.json",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path archive = world.work(fmt::format("case{}.zip", n));
    // The counter moves on here, after the archive name has used it, so both names of a round
    // share a number. A staging folder of its own keeps an earlier round's manifest from counting
    // as a second root.
    const fs::path staging = world.work(fmt::format("staging{}", n++));
    fs::create_directories(archive.parent_path());
    write_plugin_archive(archive, c.members);
    auto root = extract_plugin_archive(archive, staging);
    if (c.ok) {
      ASSERT_TRUE(root) << c.label << ": " << root.error();
      // The empty name is handled apart because appending an empty path adds a trailing separator,
      // and the two paths would then compare as different.
      EXPECT_EQ(*root, c.root_or_error.empty() ? staging / "extracted" : staging / "extracted" / c.root_or_error)
          << c.label;
    } else {
      EXPECT_EQ(root ? std::string("resolved") : root.error().message(), c.root_or_error) << c.label;
    }
  }
}

TEST(PluginArchive, RefusesUnsafeNamesLinksAndBombs) {
  PluginWorld world;
  // This is the work folder itself, the parent of the archives written below.
  fs::create_directories(world.work(""));
  struct Case {
    std::string label;
    std::vector<ArchiveMember> members;
    PluginArchiveLimits limits;
    std::string error;
  };
  // `a/../../b` goes down one level and up two, so it ends outside although it starts with a plain
  // name. In the oversized total, each 600 byte file fits into 1024 bytes, but 2 + 600 + 600 =
  // 1202 does not: the bound applies to the sum over all entries. With `max_entries` at 2, the
  // third entry is the one too many.
  const std::vector<Case> cases = {
      {"parent escape", {{"plugin.json", "{}"}, {"../x", "evil"}}, {}, "archive contains an unsafe path: ../x"},
      {"deep escape", {{"a/../../b", "evil"}}, {}, "archive contains an unsafe path: a/../../b"},
      {"absolute", {{"/etc/b", "evil"}}, {}, "archive contains an unsafe path: /etc/b"},
      {"link", {{"plugin.json", "{}"}, {"bin/tool", "/etc/passwd", Kind::link}}, {},
       "plugin packages must not contain symlinks: bin/tool"},
      {"oversized entry", {{"plugin.json", "{}"}, {"big.bin", std::string(4096, 'z')}}, {.max_unpacked_bytes = 1024},
       "plugin archive unpacks to more than 1024 bytes"},
      {"oversized total",
       {{"plugin.json", "{}"}, {"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}},
       {.max_unpacked_bytes = 1024},
       "plugin archive unpacks to more than 1024 bytes"},
      {"too many entries", {{"plugin.json", "{}"}, {"a", "1"}, {"b", "2"}}, {.max_entries = 2},
       "plugin archive has more than 2 entries"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path archive = world.work(fmt::format("bad{}.zip", n));
    const fs::path staging = world.work(fmt::format("bad-staging{}", n++));
    write_plugin_archive(archive, c.members);
    auto root = extract_plugin_archive(archive, staging, c.limits);
    EXPECT_EQ(root ? std::string("resolved") : root.error().message(), c.error) << c.label;
    // From `extracted`, the name `../x` would land in the staging folder, and one more step up
    // would land in the work folder. Both places are checked after each row.
    EXPECT_FALSE(fs::exists(staging / "x")) << c.label;
    EXPECT_FALSE(fs::exists(world.work("x"))) << c.label;
  }
  // The entries before the refused one stay unpacked; nothing is written outside.
  EXPECT_TRUE(fs::exists(world.work("bad-staging0") / "extracted" / "plugin.json"));
  // The numbers in the folder names follow the order of the table: 0 is the parent escape and 3
  // the link. Inserting or moving rows shifts them.
  EXPECT_FALSE(fs::exists(world.work("bad-staging3") / "extracted" / "bin" / "tool"));

  // The default bounds, worded in MiB.
  write_plugin_archive(world.work("fine.zip"), {{"plugin.json", "{}"}});
  PluginArchiveLimits defaults;
  EXPECT_EQ(defaults.max_entries, 10'000u);
  // This comes to 209,715,200 bytes.
  EXPECT_EQ(defaults.max_unpacked_bytes, 200u * 1024 * 1024);
  EXPECT_TRUE(extract_plugin_archive(world.work("fine.zip"), world.work("fine")));
}

TEST(PluginArchive, StoredPermissionsAreNotApplied) {
  PluginWorld world;
  fs::create_directories(world.work(""));
  write_plugin_archive(world.work("exec.zip"), {{"plugin.json", "{}"}, {"bin/tool", "#!/bin/sh\n", Kind::executable}});
  ASSERT_TRUE(extract_plugin_archive(world.work("exec.zip"), world.work("exec")));
  fs::perms perms = fs::status(world.work("exec") / "extracted" / "bin" / "tool").permissions();
  // The mask leaves only the owner's execute bit, so the other permission bits of the unpacked
  // file do not affect the result.
  EXPECT_EQ(perms & fs::perms::owner_exec, fs::perms::none);
}

TEST(PluginRepoReference, NormalisesToOwnerAndName) {
  struct Case {
    std::string reference, answer;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Owner/Repo.git/", "Owner/Repo", true},
      {" https://github.com/https://github.com/o/r ", "o/r", true},
      {"o.x/r_1-2", "o.x/r_1-2", true},
      {"owner/repo/extra", "plugin repo must use `owner/name`", false},
      {"owner", "plugin repo must use `owner/name`", false},
      {"owner/name/.git", "plugin repo must use `owner/name`", false},
      {"/repo", "invalid GitHub repo segment ``", false},
      {"owner/re po", "invalid GitHub repo segment `re po`", false},
      {"http://github.com/o/r", "plugin repo must use `owner/name`", false},
  };
  for (const Case& c : cases) {
    auto normalised = normalize_github_repo(c.reference);
    EXPECT_EQ(normalised ? *normalised : normalised.error().message(), c.answer) << c.reference;
    // `answer` holds either a result or an error text, so the comparison above cannot tell the two
    // apart; this one can.
    EXPECT_EQ(normalised.has_value(), c.ok) << c.reference;
  }
}

TEST(PluginHttpText, OnlyAllowedPrefixesStatusesAndBoundedBodies) {
  // The handlers run on the server's threads while the test reads the counter, hence the atomic.
  // `agent` is a plain string and is read only after the request that sets it has returned.
  std::atomic<int> requests{0};
  std::string agent;
  testing::StubServer stub;
  stub.server().Get("/ok", [&](const httplib::Request& request, httplib::Response& response) {
    ++requests;
    agent = request.get_header_value("User-Agent");
    response.set_content("[1, 2]", "application/json");
  });
  stub.server().Get("/missing", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.status = 404;
  });
  stub.server().Get("/big", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content(std::string(5000, 'x'), "text/plain");
  });
  // The routes are registered before the server starts, so none is added while it is serving.
  stub.start();

  auto client = plugin_http_client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->max_redirects, 8);
  EXPECT_EQ(client->timeout_secs, 20u);
  EXPECT_EQ(client->max_body_bytes, 100u * 1024 * 1024);
  EXPECT_TRUE(client->user_agent.starts_with("Orvelt/PluginMarketplace (+https://github.com/"));

  // Outside the three prefixes nothing is sent.
  EXPECT_EQ(http_get_text(*client, stub.base_url() + "/ok").error().message(),
            "plugin marketplace request must use a GitHub HTTPS URL");
  EXPECT_EQ(http_get_text(*client, "http://github.com/o/r").error().message(),
            "plugin marketplace request must use a GitHub HTTPS URL");
  // The route `/ok` exists and would have raised the counter, so zero shows that the address was
  // refused before a request went out.
  EXPECT_EQ(requests, 0);

  // Moving one prefix to the stub is enough to let its addresses through. The closing slash ends
  // the port number, so a longer port that begins with the same digits does not match.
  client->api_prefix = stub.base_url() + "/";
  // Lowered so that the 5000 bytes of `/big` exceed it; the default of 100 MiB would let them
  // pass.
  client->max_body_bytes = 1024;
  EXPECT_EQ(http_get_text(*client, stub.base_url() + "/ok").value_or(""), "[1, 2]");
  EXPECT_EQ(agent, client->user_agent);
  EXPECT_EQ(http_get_text(*client, stub.base_url() + "/missing").error().message(),
            "request `" + stub.base_url() + "/missing` failed with HTTP 404 Not Found");
  EXPECT_EQ(http_get_text(*client, stub.base_url() + "/big").error().message(),
            "failed to read `" + stub.base_url() + "/big`: response is larger than 1024 bytes");
  // A second prefix is opened for an address where nothing is expected to listen. Error 7 is
  // curl's failure to connect, and only the start of the message is compared because curl's own
  // wording follows.
  client->raw_prefix = "http://127.0.0.1:1/";
  auto unreachable = http_get_text(*client, "http://127.0.0.1:1/x");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("failed to request `http://127.0.0.1:1/x`: curl: (7)"))
      << unreachable.error();
}

// Tests point the marketplace at a host of their own; it must still be reached over
// HTTPS, and the certificate named is the one authority trusted.
TEST(PluginHttpText, TheHostsOfTestsAreHttpsOnes) {
  testing::ScopedEnvironment environment;
  // The variables have to be set before `plugin_http_client` is called, since the client is built
  // from them there.
  environment.set("VANTOR_PLUGIN_MARKET_BASE", "https://127.0.0.1:4443");
  environment.set("VANTOR_PLUGIN_MARKET_CA_FILE", "/tmp/market-ca.pem");
  auto client = plugin_http_client();
  ASSERT_TRUE(client) << client.error();
  // One base serves all three prefixes, told apart by the path: `/raw/`, `/web/` and `/api/`.
  EXPECT_EQ(client->raw_prefix, "https://127.0.0.1:4443/raw/");
  EXPECT_EQ(client->web_prefix, "https://127.0.0.1:4443/web/");
  EXPECT_EQ(client->api_prefix, "https://127.0.0.1:4443/api/");
  EXPECT_EQ(client->ca_file, "/tmp/market-ca.pem");

  environment.set("VANTOR_PLUGIN_MARKET_BASE", "http://127.0.0.1:8080/");
  // A base with the wrong scheme makes building the client fail; it does not fall back to the
  // default prefixes.
  EXPECT_EQ(plugin_http_client().error().message(), "VANTOR_PLUGIN_MARKET_BASE must be an https address");
}

}  // namespace
}  // namespace vantor::plugin
