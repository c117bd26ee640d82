/*
 * Checks how a path given to a workspace tool becomes an absolute path, and when it is refused.
 * The root depends on the session: an existing working directory is used if there is one,
 * otherwise the workspace folder, while paths under builtin-skills first look in the skill roots.
 * Links are resolved before the result is compared with the root, so the tests work on a real
 * temporary folder tree. Refusals are matched by message, because the message names the root that
 * applied.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "tools/workspace_tool_paths.h"
#include "state/app_state.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::interactive_runtime_shared {
namespace {

namespace fs = std::filesystem;

// Provides a workspace with a package folder in it, two folders beside it, and three sessions that
// differ only in their working directory.
class WorkspaceToolPaths : public ::testing::Test {
 protected:
  WorkspaceToolPaths() {
    fs::create_directories(ws());
    fs::create_directories(package());
    // Its name begins with the name of the workspace folder, so comparing paths as plain text
    // would wrongly take ../ws2/x.md for a path inside ws.
    fs::create_directories(home.home() / "ws2");
    fs::create_directories(home.home() / "outside");
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", ws().string()}};
    store.active_space_id = "default";
    store.chat_sessions.push_back(session("s-pkg", Json{{"workingDirectory", package().string()}}));
    // This folder is never created, so the session has a working directory setting that leads
    // nowhere.
    store.chat_sessions.push_back(session("s-gone", Json{{"workingDirectory", (ws() / "gone").string()}}));
    store.chat_sessions.push_back(session("s-none", Json::object()));
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  static store::ChatSessionRecord session(std::string id, Json metadata) {
    store::ChatSessionRecord record;
    record.id = std::move(id);
    record.metadata = std::move(metadata);
    return record;
  }

  fs::path ws() const { return home.home() / "ws"; }
  fs::path package() const { return ws() / "drafts" / "pkg-a"; }
  // The temporary folder may itself be reached through a link, and resolved paths come back
  // without links, so expectations must be canonical too. The folder has to exist, or canonical
  // throws.
  fs::path real_ws() const { return fs::canonical(ws()); }

  Result<fs::path> resolve(std::optional<std::string_view> session_id, std::string_view path) {
    return tools::resolve_workspace_tool_path_for_session(*state, session_id, path);
  }

  // Declared before the state so that the folder is removed only after the state is destroyed.
  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

TEST_F(WorkspaceToolPaths, WorkspacePathsStayInsideCurrentSpaceRoot) {
  struct Case {
    const char* path;
    std::optional<fs::path> expected;  // relative to the workspace; nothing: refused
  };
  // The only file of the table that exists. The other accepted paths show that a target need not
  // exist yet.
  std::ofstream(ws() / "here.md") << "x";
  // Blanks around a path are trimmed and dot-dot parts are resolved first, so notes/../a.md is
  // accepted as a.md while notes/../../x.md climbs out. A tilde is not expanded, and a backslash
  // stays part of the file name here.
  for (const auto& [path, expected] : {
           Case{".", fs::path()},
           Case{"  notes/../a.md ", fs::path("a.md")},
           Case{"here.md", fs::path("here.md")},
           Case{"~/notes.md", fs::path("~/notes.md")},
           Case{"builtin-skills", fs::path("builtin-skills")},
           Case{"a\\b.md", fs::path("a\\b.md")},
           Case{"/etc/hosts", std::nullopt},
           Case{"../x.md", std::nullopt},
           Case{"notes/../../x.md", std::nullopt},
           Case{"../ws2/x.md", std::nullopt},
       }) {
    auto resolved = resolve(std::nullopt, path);
    if (!expected) {
      ASSERT_FALSE(resolved) << path << " gave " << *resolved;
      EXPECT_EQ(resolved.error().message(), "path is outside currentSpaceRoot") << path;
      continue;
    }
    ASSERT_TRUE(resolved) << path << ": " << resolved.error();
    // Appending an empty path would add a trailing separator and make the comparison fail, so the
    // root itself is a separate case.
    EXPECT_EQ(*resolved, expected->empty() ? real_ws() : real_ws() / *expected) << path;
  }
  // An absolute path is accepted when it lies inside the root. The fallback to an empty path turns
  // a refusal into a plain mismatch.
  EXPECT_EQ(resolve(std::nullopt, (ws() / "here.md").string()).value_or(""), real_ws() / "here.md");
  for (const char* blank : {"", "   ", "\n\t"}) {
    auto resolved = resolve("s-pkg", blank);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "path is required");
  }
}

TEST_F(WorkspaceToolPaths, SymbolicLinksAreFollowedBeforeTheCheck) {
  std::ofstream(home.home() / "outside" / "secret.md") << "secret";
  fs::create_directory_symlink(home.home() / "outside", ws() / "out-link");
  // The target does not exist, yet the link must still be followed: writing through it would
  // create a file outside the workspace.
  fs::create_symlink(home.home() / "outside" / "new.md", ws() / "dangling.md");
  fs::create_directory_symlink(ws() / "drafts", ws() / "in-link");
  // The two links point at each other, so resolving them never reaches a real path, and the
  // request must be refused.
  fs::create_symlink("loop-b", ws() / "loop-a");
  fs::create_symlink("loop-a", ws() / "loop-b");

  // The file new.md does not exist, but the link in front of it does and decides the outcome.
  for (const char* path : {"out-link/secret.md", "out-link", "out-link/new.md", "dangling.md", "loop-a/x"}) {
    auto resolved = resolve(std::nullopt, path);
    ASSERT_FALSE(resolved) << path << " gave " << *resolved;
    EXPECT_EQ(resolved.error().message(), "path is outside currentSpaceRoot") << path;
  }
  // The link leads to drafts, so the path becomes drafts/pkg-a/../x.md and then drafts/x.md, which
  // is still inside the workspace.
  EXPECT_EQ(resolve(std::nullopt, "in-link/pkg-a/../x.md").value_or(""), real_ws() / "drafts" / "x.md");
}

TEST_F(WorkspaceToolPaths, TheSessionsWorkingDirectoryIsItsOnlyRoot) {
  const fs::path pkg = fs::canonical(package());
  struct Case {
    const char* path;
    std::optional<fs::path> expected;
  };
  // A leading pkg-a or themes/pkg-a repeats the root's own folder name and is dropped, so it does
  // not nest a second time. Other names such as pkg-b are kept below the root. Unlike under the
  // workspace rule, a backslash separates folders in pkg-a\content.md. In the last case, what
  // follows the dropped prefix is the absolute path /etc/passwd, which is refused.
  for (const auto& [path, expected] : {
           Case{"pkg-a/content.md", pkg / "content.md"},
           Case{"themes/pkg-a/content.md", pkg / "content.md"},
           Case{"pkg-a\\content.md", pkg / "content.md"},
           Case{"content.md", pkg / "content.md"},
           Case{".", pkg},
           Case{"pkg-b/content.md", pkg / "pkg-b" / "content.md"},
           Case{"themes/pkg-b/x.md", pkg / "themes" / "pkg-b" / "x.md"},
           Case{"../other.md", std::nullopt},
           Case{"pkg-a//etc/passwd", std::nullopt},
       }) {
    auto resolved = resolve("s-pkg", path);
    if (!expected) {
      ASSERT_FALSE(resolved) << path << " gave " << *resolved;
      EXPECT_EQ(resolved.error().message(), "path is outside currentPackageRoot") << path;
      continue;
    }
    ASSERT_TRUE(resolved) << path << ": " << resolved.error();
    EXPECT_EQ(*resolved, *expected) << path;
  }
  // Even a place inside the workspace is out of reach from a package session.
  auto elsewhere = resolve("s-pkg", (ws() / "notes" / "a.md").string());
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(), "path is outside currentPackageRoot");

  // A working directory that is gone, or none at all, leaves the workspace rule.
  for (const char* id : {"s-gone", "s-none", "no-such-session"}) {
    EXPECT_EQ(resolve(id, "notes/a.md").value_or(""), real_ws() / "notes" / "a.md") << id;
  }
}

TEST_F(WorkspaceToolPaths, ADamagedStoreLockIgnoresTheWorkingDirectory) {
  // The root must be looked up while the store can still be read, otherwise the final resolve
  // would have no workspace to fall back on.
  ASSERT_TRUE(workspace::workspace_root(*state));  // cached before the lock breaks
  try {
    (void)state->store->with([](store::AppStore&) -> int { throw std::runtime_error("boom"); }, "poisoned");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(resolve("s-pkg", "content.md").value_or(""), real_ws() / "content.md");
}

TEST_F(WorkspaceToolPaths, AWorkspaceFolderThatCannotBeMadeGivesItsOwnError) {
  // A regular file stands where the workspace folder should be, so the folder cannot be created.
  std::ofstream(home.home() / "file-ws") << "x";
  store::AppStore store{};
  store.settings = Json{{"workspace_dir", (home.home() / "file-ws").string()}};
  store.active_space_id = "default";
  AppState broken(home.data() / "Vantor" / "other-state.json", std::move(store));
  auto expected = workspace::workspace_root(broken);
  ASSERT_FALSE(expected);
  auto resolved = tools::resolve_workspace_tool_path_for_session(broken, std::nullopt, "a.md");
  ASSERT_FALSE(resolved);
  // The error of the workspace lookup must come through unchanged, not replaced by a message about
  // the path.
  EXPECT_EQ(resolved.error(), expected.error());
}

TEST_F(WorkspaceToolPaths, BuiltinSkillPathsSearchTheSkillRootsInOrder) {
  const fs::path first = home.root() / "skills-1";
  const fs::path second = home.root() / "skills-2";
  fs::create_directories(first / "other");
  fs::create_directories(second / "writing");
  std::ofstream(second / "writing" / "SKILL.md") << "---\nname: writing\n---\n";
  std::ofstream(home.home() / "outside" / "SKILL.md") << "x";
  // The link sits inside the first skill root but leads out of it, and its target holds a
  // SKILL.md, so the file is really found.
  fs::create_directory_symlink(home.home() / "outside", first / "escape");

  tools::WorkspaceToolPathRoots roots;
  roots.builtin_skill_roots = {first, second};
  // The workspace root is given as a callable, so it is supplied by a call and not as a fixed
  // path.
  roots.workspace_root = [this]() -> Result<fs::path> { return ws(); };

  // The first root has no writing folder, so the search goes on to the second. Backslashes count
  // as separators here.
  EXPECT_EQ(tools::resolve_workspace_tool_path(roots, "builtin-skills\\writing\\SKILL.md").value_or(""),
            fs::canonical(second) / "writing" / "SKILL.md");
  // With nothing after the prefix the first root itself is the answer.
  EXPECT_EQ(tools::resolve_workspace_tool_path(roots, "builtin-skills/").value_or(""), fs::canonical(first));
  // A name found in none of the skill roots is treated as an ordinary workspace path, prefix
  // included.
  EXPECT_EQ(tools::resolve_workspace_tool_path(roots, "builtin-skills/unknown.md").value_or(""),
            real_ws() / "builtin-skills" / "unknown.md");
  auto escaped = tools::resolve_workspace_tool_path(roots, "builtin-skills/escape/SKILL.md");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().message(), "path is outside builtin-skills");
  // From the first root this leads to an existing file in the second. It is refused all the same,
  // because a path must stay inside the root it was looked up in.
  auto up = tools::resolve_workspace_tool_path(roots, "builtin-skills/other/../../skills-2/writing/SKILL.md");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message(), "path is outside builtin-skills");
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
