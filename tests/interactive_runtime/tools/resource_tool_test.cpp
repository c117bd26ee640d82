/*
 * Runs the resource tool against a real file tree in a temporary home and checks its answers, its
 * error texts and what is left on disk. The fixture sets up a workspace and a sibling folder
 * outside it, and each test sends JSON arguments through one helper. Failures carry a text and an
 * "enveloped" flag, and both are part of the expected behaviour. Reported paths are compared in
 * resolved form, while setup code may use the unresolved ones.
 */
#include "interactive_runtime/tools/resource_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "interactive_runtime/tools/tool_outcome_text.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture for each test, so files written by one test are not seen by
// another.
class ResourceToolTest : public ::testing::Test {
 protected:
  // The members are already constructed when this body runs, so the folders can be made under
  // home. The workspace has to exist before real_ws() is called, because fs::canonical throws on a
  // missing path.
  ResourceToolTest() {
    fs::create_directories(ws());
    fs::create_directories(outside());
    store::AppStore store{};
    // Points the tool at the workspace. The tests expect this folder itself to be the root:
    // listing without a path reports it.
    store.settings = Json{{"workspace_dir", ws().string()}};
    store.active_space_id = "default";
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  fs::path ws() const { return home.home() / "ws"; }
  // Resolves symlinks in the temporary path itself. The tool reports resolved paths, so comparing
  // them with ws() would fail wherever the temporary folder is reached through a link.
  fs::path real_ws() const { return fs::canonical(ws()); }
  // A sibling of the workspace, so "../outside" from the workspace root leads here.
  fs::path outside() const { return home.home() / "outside"; }

  InternalToolResult run(Json arguments) { return execute_resource_tool(*state, std::nullopt, arguments); }

  // The stream is a temporary that is flushed and closed at the end of the statement, so the tool
  // sees the whole text right after the call.
  static void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads bytes without newline conversion. A file that cannot be opened yields an empty string,
  // which fails any comparison with non-empty text.
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared before state, so it is constructed first and destroyed last; the state file's path
  // lies inside it.
  testing::TempHome home;
  std::unique_ptr<AppState> state;
};

using test::tool_outcome_text;

TEST_F(ResourceToolTest, RoutesActionsByNameAndKnowledgeScope) {
  struct Case {
    Json arguments;
    std::string expected_error;  // enveloped
  };
  // With no scope named, every knowledge operation asks for one.
  const std::string knowledge =
      "knowledge tool requires advisorId, memberId/sourceId, or a session bound to one advisor/member";
  const std::string workspace = R"(Search(path="workspace://", query="...") requires query)";
  // Each request is incomplete or unsupported on purpose, so the error text shows which branch
  // took it. Scope is trimmed and compared without regard to case, but "Workspace.Read" is
  // refused, so action names are case-sensitive. A bare "write" is refused as well, though
  // "workspace.write" exists. A blank action is reported as an empty name.
  for (const auto& [arguments, expected] : {
           Case{{{"action", "knowledge.read"}}, knowledge},
           Case{{{"action", "knowledge.list"}}, knowledge},
           Case{{{"action", "knowledge.search"}}, knowledge},
           Case{{{"action", "knowledge.attach"}}, knowledge},
           Case{{{"action", "read"}, {"scope", "KnowLedge"}}, knowledge},
           Case{{{"action", "list"}, {"scope", " knowledge "}}, knowledge},
           Case{{{"action", "search"}, {"scope", "KNOWLEDGE"}}, knowledge},
           Case{{{"action", "search"}}, workspace},
           Case{{{"action", "workspace.search"}, {"scope", "knowledge"}}, workspace},
           Case{{{"action", "write"}, {"path", "a.md"}, {"content", "x"}}, "unsupported fs action: write"},
           Case{{{"action", "Workspace.Read"}}, "unsupported fs action: Workspace.Read"},
           Case{Json::object(), "unsupported fs action: "},
           Case{{{"action", "  "}}, "unsupported fs action: "},
       }) {
    auto result = run(arguments);
    ASSERT_FALSE(result) << arguments.dump();
    EXPECT_TRUE(result.error().enveloped) << arguments.dump();
    EXPECT_EQ(result.error().text, expected) << arguments.dump();
  }
  // A knowledge scope does not turn a workspace-qualified action into a knowledge one.
  write_file(ws() / "a.md", "hello");
  // The success side of the same rule: with the knowledge scope still present, the file's content
  // comes back.
  auto read = run({{"action", "workspace.read"}, {"path", "a.md"}, {"scope", "knowledge"}});
  ASSERT_TRUE(read) << tool_outcome_text(read);
  EXPECT_EQ((*read)["content"], "hello");
}

TEST_F(ResourceToolTest, ReadCutsToMaxChars) {
  write_file(ws() / "long.md", std::string(30000, 'a'));
  // Exactly the default limit of 4000, the longest text that must come back uncut.
  write_file(ws() / "exact.md", std::string(4000, 'b'));
  // Four characters of three bytes each in UTF-8, so a limit counted in bytes would give a
  // different cut.
  write_file(ws() / "wide.md", "数据分析");
  struct Case {
    const char* path;
    Json max_chars;  // null: absent
    std::string content;
  };
  // The ellipsis takes one of the allowed characters: 4000 leaves 3999 letters, and 3 leaves two
  // of the four wide ones. Zero acts as 1, so only the ellipsis remains, and 50000 is capped at
  // 20000. Text, negative and fractional values fall back to the default instead of failing.
  for (const auto& [path, max_chars, content] : {
           Case{"long.md", nullptr, std::string(3999, 'a') + "…"},
           Case{"exact.md", nullptr, std::string(4000, 'b')},
           Case{"long.md", 0, "…"},
           Case{"long.md", "12", std::string(3999, 'a') + "…"},
           Case{"long.md", -5, std::string(3999, 'a') + "…"},
           Case{"long.md", 12.5, std::string(3999, 'a') + "…"},
           Case{"long.md", 50000, std::string(19999, 'a') + "…"},
           Case{"wide.md", 3, "数据…"},
       }) {
    Json arguments = {{"action", "read"}, {"path", path}};
    // Null in the table means the key is left out, so this covers the absent argument and not an
    // explicit null.
    if (!max_chars.is_null()) arguments["maxChars"] = max_chars;
    auto result = run(arguments);
    ASSERT_TRUE(result) << tool_outcome_text(result);
    EXPECT_EQ((*result)["content"], content) << arguments.dump();
    EXPECT_EQ((*result)["path"], (real_ws() / path).string());
    // Exactly "content" and "path": a cut shows only by the ellipsis, not by an extra field.
    EXPECT_EQ(result->size(), 2U);
  }
}

TEST_F(ResourceToolTest, ReadFailuresAreWordedAndMarked) {
  // Neither byte can occur in UTF-8, so decoding has to fail.
  write_file(ws() / "bad.bin", std::string("\xff\xfe", 2));
  fs::create_directories(ws() / "folder");
  write_file(ws() / "folder" / "x.md", "x");
  write_file(outside() / "secret.md", "secret");
  // The name lies inside the workspace and the target outside it, so a check on the path text
  // alone would let it through.
  fs::create_symlink(outside() / "secret.md", ws() / "link.md");
  // Opening a FIFO for reading normally blocks until a writer appears. The tool has to see that it
  // is not a regular file before opening it, or this test would hang.
  ASSERT_EQ(::mkfifo((ws() / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* path;  // nullptr: absent
    std::string text;
    bool enveloped;
  };
  // Only "not a file" is marked enveloped; missing paths, undecodable content and paths that lead
  // outside are plain. A path of spaces counts as missing. The message for missing.md contains the
  // resolved path, although no such file exists.
  for (const auto& [path, text, enveloped] : {
           Case{nullptr, "path is required for Read(path=\"workspace://...\")", false},
           Case{"   ", "path is required for Read(path=\"workspace://...\")", false},
           Case{"missing.md", "not a file: " + (real_ws() / "missing.md").string(), true},
           Case{"pipe", "not a file: " + (real_ws() / "pipe").string(), true},
           Case{"bad.bin", "stream did not contain valid UTF-8", false},
           Case{"../outside/secret.md", "path is outside currentSpaceRoot", false},
           Case{"link.md", "path is outside currentSpaceRoot", false},
       }) {
    Json arguments = {{"action", "workspace.read"}};
    if (path) arguments["path"] = path;
    auto result = run(arguments);
    ASSERT_FALSE(result) << arguments.dump() << " gave " << tool_outcome_text(result);
    EXPECT_EQ(result.error().text, text) << arguments.dump();
    EXPECT_EQ(result.error().enveloped, enveloped) << arguments.dump();
  }
  const std::string absolute_outside = (outside() / "secret.md").string();
  // The "plain: " prefix is how the helper prints an error that is not enveloped. An absolute path
  // gets the same refusal as a relative one that climbs out.
  EXPECT_EQ(tool_outcome_text(run({{"action", "read"}, {"path", absolute_outside}})),
            "plain: path is outside currentSpaceRoot");

  // A folder is answered with its entries and guidance, cut to "limit".
  auto folder = run({{"action", "read"}, {"path", "folder"}, {"limit", 0}});
  ASSERT_TRUE(folder) << tool_outcome_text(folder);
  EXPECT_EQ((*folder)["kind"], "directory");
  EXPECT_EQ((*folder)["entries"].size(), 1U);
}

TEST_F(ResourceToolTest, ListsFoldersWithinTheLimit) {
  // Sixty files exceed the largest limit of 50. Starting at 100 gives all names the same width,
  // f100.md to f159.md, so text order and number order agree.
  for (int i = 0; i < 60; ++i) write_file(ws() / "many" / ("f" + std::to_string(100 + i) + ".md"), "x");
  write_file(ws() / "top.md", "x");

  // Without a path the workspace root is listed.
  auto root = run({{"action", "list"}});
  ASSERT_TRUE(root) << tool_outcome_text(root);
  EXPECT_EQ((*root)["path"], real_ws().string());
  // Checks membership only, so further entries in the root would not break the test.
  std::set<std::string> names;
  for (const Json& entry : (*root)["entries"]) names.insert(entry["name"].get<std::string>());
  EXPECT_TRUE(names.contains("many") && names.contains("top.md")) << (*root)["entries"].dump();

  struct Case {
    Json limit;
    std::size_t count;
  };
  // An absent limit gives 20 entries, 0 is raised to 1 and 500 is lowered to 50. The text "5" is
  // not converted, so it gives 20 as well.
  for (const auto& [limit, count] : {Case{nullptr, 20}, Case{5, 5}, Case{0, 1}, Case{500, 50}, Case{"5", 20}}) {
    Json arguments = {{"action", "workspace.list"}, {"path", "many"}};
    if (!limit.is_null()) arguments["limit"] = limit;
    auto listed = run(arguments);
    ASSERT_TRUE(listed) << tool_outcome_text(listed);
    EXPECT_EQ((*listed)["entries"].size(), count) << arguments.dump();
  }
  auto first = run({{"action", "list"}, {"path", "many"}, {"limit", 1}});
  ASSERT_TRUE(first);
  // Directory iteration has no guaranteed order, so getting f100.md with a limit of 1 means the
  // entries are sorted before the cut.
  EXPECT_EQ((*first)["entries"][0]["name"], "f100.md");

  // Listing a file fails with a plain error, unlike the enveloped "not a file" that reading gives.
  EXPECT_EQ(tool_outcome_text(run({{"action", "list"}, {"path", "top.md"}})),
            "plain: not a directory: " + (real_ws() / "top.md").string());
  EXPECT_EQ(tool_outcome_text(run({{"action", "list"}, {"path", "/etc"}})), "plain: path is outside currentSpaceRoot");
}

TEST_F(ResourceToolTest, WriteStoresTrimmedContentAndCreatesParents) {
  // Neither "new" nor "new/deep" exists yet, so the write has to create both.
  auto written = run({{"action", "workspace.write"}, {"path", "new/deep/a.md"}, {"content", "\n  标题\nbody  \n"}});
  ASSERT_TRUE(written) << tool_outcome_text(written);
  const fs::path target = real_ws() / "new" / "deep" / "a.md";
  // "bytes" counts the stored UTF-8 after trimming, not characters: two wide characters of three
  // bytes, a newline and "body" make 6 + 1 + 4 = 11. Spaces and newlines inside the text are kept.
  EXPECT_EQ(*written, (Json{{"bytes", 11}, {"path", target.string()}, {"success", true}}));
  EXPECT_EQ(read_file(target), "标题\nbody");

  // A second write replaces the whole content and keeps the file's permission bits.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  auto replaced = run({{"action", "workspace.write"}, {"path", "new/deep/a.md"}, {"content", "v2"}});
  ASSERT_TRUE(replaced) << tool_outcome_text(replaced);
  EXPECT_EQ(read_file(target), "v2");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
  // A read-only file is refused as a write in place would be, and stays as it was.
  ASSERT_EQ(::chmod(target.c_str(), 0440), 0);
  if (::access(target.c_str(), W_OK) != 0) {  // not when the tests run with root's rights
    EXPECT_EQ(tool_outcome_text(run({{"action", "workspace.write"}, {"path", "new/deep/a.md"}, {"content", "v3"}})),
              "plain: Permission denied (os error 13)");
    EXPECT_EQ(read_file(target), "v2");
  }
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

// A hard link is a second name for the same file, so resolving the path cannot reveal that it is
// shared, as it can for a symlink. Writing in place would change the outside file too; the write
// has to put a new file under the workspace name.
TEST_F(ResourceToolTest, WriteThroughAHardLinkLeavesTheOutsideFileAlone) {
  const fs::path outside_file = outside() / "staged.md";
  write_file(outside_file, "outside original");
  fs::create_hard_link(outside_file, ws() / "linked.md");

  auto written = run({{"action", "workspace.write"}, {"path", "linked.md"}, {"content", "model text"}});
  ASSERT_TRUE(written) << tool_outcome_text(written);
  EXPECT_EQ(read_file(ws() / "linked.md"), "model text");
  EXPECT_EQ(read_file(outside_file), "outside original");
  // The count falls from 2 to 1 because the workspace name no longer refers to the shared file.
  EXPECT_EQ(fs::hard_link_count(outside_file), 1U);
}

TEST_F(ResourceToolTest, WriteAndCreateDirectoryRefuseBadInput) {
  fs::create_directories(ws() / "dir");
  write_file(outside() / "target.md", "keep");
  fs::create_symlink(outside() / "target.md", ws() / "escape.md");
  // The target does not exist, so resolving the link fully would fail, yet an ordinary write
  // through it would create the file outside. The link itself has to be followed and refused.
  fs::create_symlink(outside() / "nowhere.md", ws() / "dangling.md");
  struct Case {
    Json arguments;
    std::string text;
  };
  // Any ".." is refused here, even in "a/../b.md", which would stay inside the workspace. Content
  // that is blank after trimming or is not a string, such as 5, counts as missing.
  for (const auto& [arguments, text] : {
           Case{{{"action", "workspace.write"}, {"content", "x"}}, "path is required for workspace.write"},
           Case{{{"action", "workspace.write"}, {"path", "a/../b.md"}, {"content", "x"}},
                "parent directory traversal is not allowed"},
           Case{{{"action", "workspace.write"}, {"path", "a.md"}, {"content", " \n\t"}},
                "content is required for workspace.write"},
           Case{{{"action", "workspace.write"}, {"path", "a.md"}, {"content", 5}},
                "content is required for workspace.write"},
           Case{{{"action", "workspace.write"}, {"path", "dir"}, {"content", "x"}},
                "cannot write file over directory: " + (real_ws() / "dir").string()},
           Case{{{"action", "workspace.write"}, {"path", (outside() / "n.md").string()}, {"content", "x"}},
                "path is outside currentSpaceRoot"},
           Case{{{"action", "workspace.write"}, {"path", "escape.md"}, {"content", "x"}},
                "path is outside currentSpaceRoot"},
           Case{{{"action", "workspace.write"}, {"path", "dangling.md"}, {"content", "x"}},
                "path is outside currentSpaceRoot"},
           Case{{{"action", "workspace.createDirectory"}}, "path is required for workspace.createDirectory"},
           Case{{{"action", "workspace.createDirectory"}, {"path", "x/.."}},
                "parent directory traversal is not allowed"},
           Case{{{"action", "workspace.createDirectory"}, {"path", (outside() / "d").string()}},
                "path is outside currentSpaceRoot"},
       }) {
    auto result = run(arguments);
    ASSERT_FALSE(result) << arguments.dump();
    EXPECT_FALSE(result.error().enveloped) << arguments.dump();
    EXPECT_EQ(result.error().text, text) << arguments.dump();
  }
  // A refusal could still come after a change on disk, so the outside folder is checked as well:
  // the existing file is intact, and neither the dangling target nor the directory was created.
  EXPECT_EQ(read_file(outside() / "target.md"), "keep");
  EXPECT_FALSE(fs::exists(outside() / "nowhere.md"));
  EXPECT_FALSE(fs::exists(outside() / "d"));
}

TEST_F(ResourceToolTest, CreateDirectoryMakesAncestorsAndAcceptsExistingFolders) {
  // The second round finds a/b/c already there and must give the same answer, so repeating the
  // call is harmless.
  for (int round = 0; round < 2; ++round) {
    auto created = run({{"action", "workspace.createDirectory"}, {"path", "a/b/c"}});
    ASSERT_TRUE(created) << tool_outcome_text(created);
    EXPECT_EQ(*created,
              (Json{{"kind", "directory"}, {"path", (real_ws() / "a/b/c").string()}, {"success", true}}));
  }
  EXPECT_TRUE(fs::is_directory(ws() / "a/b/c"));
  write_file(ws() / "file.md", "x");
  // An existing file is not accepted as a folder. Only the plain kind of the error is fixed here,
  // not its wording.
  auto over_file = run({{"action", "workspace.createDirectory"}, {"path", "file.md"}});
  ASSERT_FALSE(over_file);
  EXPECT_FALSE(over_file.error().enveloped);
}

}  // namespace
}  // namespace vantor::interactive_runtime
