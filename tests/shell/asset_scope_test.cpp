/*
 * Lays out real files and links under a temporary home and asks an AssetScope which of them it
 * would serve. The fixture supplies the folders that the patterns' variables stand for, and a test
 * builds its scope either from the application's configured patterns or from patterns of its own.
 * Queries go in as a plain path through resolve or as a full address through resolve_address, and
 * a refusal is compared with the AssetRefusal it should carry. Files are created before they are
 * asked for, so that a refusal comes from the rules and not from an absent file.
 */
#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell_context.h"
#include "http_utils/url_encoding.h"
#include "support/temp_home.h"

namespace vantor::shell {
namespace {

namespace fs = std::filesystem;

struct ScopeFixture {
  testing::TempHome temp;
  PathVariables variables;

  ScopeFixture() {
    const fs::path home = temp.home();
    // The folders are matched by position and are all paths, so two of them swapped would still
    // compile and only show as wrong answers in the tests.
    variables = PathVariables{home,
                              temp.data(),
                              temp.data(),
                              home / "Documents",
                              home / "Downloads",
                              home / "Pictures",
                              home / "Desktop",
                              temp.config()};
  }

  fs::path file(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before its path is handed back.
    std::ofstream(path) << "x";
    return path;
  }

  // The scope as the window builds it: the program's own folder is never served.
  AssetScope scope() const {
    return AssetScope(app::build_shell_context().security.asset_protocol_scope, variables, {temp.config() / "Vantor"});
  }
};

TEST(AssetScope, ServesFilesInsideThePatternsAndRefusesTheRest) {
  ScopeFixture fixture;
  const fs::path home = fixture.temp.home();
  struct Case {
    fs::path path;
    bool served;
  };
  // Building the table also creates the files. The refused rows include near misses: "Vantorx"
  // shows that a folder name must match whole and not just by its beginning, and the Downloads row
  // has the right folder one level too deep, where Documents allows any depth.
  const Case cases[] = {
      {fixture.file(home / ".vantor" / "notes" / "a.png"), true},
      {fixture.file(home / ".quellmarch.migrated-2024" / "b.png"), true},
      {fixture.file(home / "Documents" / "a" / "Vantor" / "b.png"), true},
      {fixture.file(home / "Documents" / "Vantor" / "c.png"), true},
      {fixture.file(home / "Documents" / "x" / "y" / "Quellmarch" / "z" / "d.png"), true},
      {fixture.file(fixture.temp.data() / "Vantor" / "e.png"), true},
      // The program's own folder: the store, the listener's secret, the credentials.
      {fixture.file(fixture.temp.config() / "Vantor" / "vantor-state.json"), false},
      {fixture.file(fixture.temp.config() / "Vantor" / "listener-ipc-secret"), false},
      {fixture.file(fixture.temp.config() / "Vantor" / "media" / "g.png"), false},
      {fixture.file(home / "Documents" / "b.png"), false},
      {fixture.file(home / "Documents" / "Vantorx" / "b.png"), false},
      {fixture.file(home / ".ssh" / "id_rsa"), false},
      {fixture.file(home / "Downloads" / "a" / "Vantor" / "f.png"), false},  // only directly in Downloads
  };
  const AssetScope scope = fixture.scope();
  for (const auto& [path, served] : cases) {
    auto resolved = scope.resolve(path.string());
    EXPECT_EQ(resolved.has_value(), served) << path;
    // The error is read only when there is one; a file served by mistake is already reported by
    // the expectation above.
    if (!served && !resolved) {
      EXPECT_EQ(resolved.error(), AssetRefusal::outside_scope) << path;
    }
  }
}

// Even a pattern that takes in the program's folder, directly, through ".." or through
// a link from inside the scope, serves nothing of it.
TEST(AssetScope, TheNeverServedFolderWinsOverEveryPattern) {
  ScopeFixture fixture;
  const fs::path home = fixture.temp.home();
  const fs::path own = fixture.temp.config() / "Vantor";
  const fs::path secret = fixture.file(own / "listener-ipc-secret");
  fixture.file(home / "notes" / "a.png");
  fs::create_directories(home / ".vantor");
  fs::create_directory_symlink(own, home / ".vantor" / "settings-link");
  const AssetScope scope({"$HOME/**", "$HOME/.vantor/**"}, fixture.variables, {own});
  // Shows that the wide pattern does serve ordinary files, so the refusals below come from the
  // never-served folder and not from a scope that serves nothing.
  EXPECT_TRUE(scope.resolve((home / "notes" / "a.png").string()));
  // Three ways in: the file by its real path, the same file through the link in .vantor, and the
  // folder itself.
  for (const fs::path& path : {secret, home / ".vantor" / "settings-link" / "listener-ipc-secret", own}) {
    auto resolved = scope.resolve(path.string());
    ASSERT_FALSE(resolved) << path;
    EXPECT_EQ(resolved.error(), AssetRefusal::outside_scope) << path;
  }
}

// The user's own folders are served wherever they lie, by their real location, but never
// what a link in them leads to, nor the program's folder when a workspace holds it.
TEST(AssetScope, TheUsersFoldersAreServedAndNothingBesideThem) {
  ScopeFixture fixture;
  const fs::path home = fixture.temp.home();
  const fs::path workspace = fixture.temp.root() / "projects" / "ws";
  const fs::path linked = home / "ws-link";
  const fs::path own = fixture.temp.config() / "Vantor";
  fixture.file(workspace / "a.png");
  fixture.file(fixture.temp.root() / "projects" / "beside.png");
  fixture.file(home / "private" / "b.png");
  // The link lies in a served folder but its target does not, so out.png must be refused although
  // a.png beside it is served.
  fs::create_symlink(home / "private" / "b.png", workspace / "out.png");
  fs::create_directory_symlink(workspace, linked);
  fixture.file(own / "vantor-state.json");
  fixture.file(fixture.temp.config() / "c.png");
  // The callback names the user's folders: one given by a link, one that contains the program's
  // own folder, and a relative entry that must not keep the other two from working. It captures by
  // reference, so the fixture and the link path have to outlive the scope.
  const AssetScope scope(app::build_shell_context().security.asset_protocol_scope, fixture.variables, {own},
                         [&] { return std::vector<fs::path>{linked, fixture.temp.config(), "relative"}; });
  struct Case {
    fs::path path;
    bool served;
  };
  // The workspace was named only by its link, yet a.png is served under both spellings. In the
  // config folder c.png is served while vantor-state.json, inside the program's folder, is not.
  const Case cases[] = {
      {workspace / "a.png", true},
      {linked / "a.png", true},
      {fixture.temp.config() / "c.png", true},
      {workspace / "out.png", false},
      {fixture.temp.root() / "projects" / "beside.png", false},
      {home / "private" / "b.png", false},
      {own / "vantor-state.json", false},
  };
  for (const auto& [path, served] : cases) {
    auto resolved = scope.resolve(path.string());
    EXPECT_EQ(resolved.has_value(), served) << path;
    if (!served && !resolved) {
      EXPECT_EQ(resolved.error(), AssetRefusal::outside_scope) << path;
    }
  }
}

TEST(AssetScope, ParentStepsAndLinksOutOfTheScopeAreRefused) {
  ScopeFixture fixture;
  const fs::path home = fixture.temp.home();
  fixture.file(home / ".ssh" / "x");
  fixture.file(home / ".vantor" / "inside.png");
  fs::create_symlink(home / ".ssh" / "x", home / ".vantor" / "link-out");
  fs::create_directory_symlink(home / ".ssh", home / ".vantor" / "folder-out");
  // A workspace that is itself a link elsewhere still serves its own files.
  fixture.file(fixture.temp.root() / "elsewhere" / "pic.png");
  fs::create_directory_symlink(fixture.temp.root() / "elsewhere", home / ".quellmarch");
  const AssetScope scope = fixture.scope();

  // Joining with / does not collapse "..", so the parent steps reach resolve as written. The last
  // path would name a served file once collapsed, yet it is refused as well: the step itself is
  // enough, wherever it leads.
  for (const std::string& path : {(home / ".vantor" / ".." / ".ssh" / "x").string(),
                                 (home / ".vantor" / "link-out").string(),
                                 (home / ".vantor" / "folder-out" / "x").string(), std::string("relative/.vantor/a"),
                                 (home / ".vantor" / "inside.png" / ".." / "inside.png").string()}) {
    auto resolved = scope.resolve(path);
    ASSERT_FALSE(resolved) << path;
    EXPECT_EQ(resolved.error(), AssetRefusal::outside_scope) << path;
  }
  EXPECT_TRUE(scope.resolve((home / ".quellmarch" / "pic.png").string()));

  // A path within the patterns that leads to no file is told apart from one outside them.
  auto missing = scope.resolve((home / ".vantor" / "missing.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AssetRefusal::not_found);
  auto folder = scope.resolve((home / ".vantor").string() + "/");
  EXPECT_FALSE(folder);
}

TEST(AssetScope, AddressesArePercentDecodedBeforeTheCheck) {
  ScopeFixture fixture;
  const fs::path home = fixture.temp.home();
  // The space in the name makes the encoding matter: without decoding, the address would not lead
  // to this file.
  const fs::path inside = fixture.file(home / ".vantor" / "a b.png");
  fixture.file(home / ".ssh" / "x");
  const AssetScope scope = fixture.scope();
  const std::string prefix = "vantor-asset://asset/";
  auto served = scope.resolve_address(prefix + http_utils::percent_encode_url_component(inside.string()));
  ASSERT_TRUE(served);
  // A served address yields the canonical path, so the expected side is made canonical too, in
  // case the temporary folder is itself reached through a link.
  EXPECT_EQ(*served, fs::canonical(inside));
  // The tail is added after encoding, since the encoder would turn its percent signs into %25. It
  // decodes to "/../.ssh/x", so the whole becomes .vantor/../.ssh/x under the home, a step that is
  // visible only after decoding.
  const std::string escaped_parent =
      http_utils::percent_encode_url_component((home / ".vantor").string()) + "%2F%2e%2e%2F.ssh%2Fx";
  auto refused = scope.resolve_address(prefix + escaped_parent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AssetRefusal::outside_scope);
}

}  // namespace
}  // namespace vantor::shell
