/*
 * Checks how text from the front end is turned into a real path, or into one of three error
 * messages. The first test builds files in a temporary workspace and resolves each text against
 * them, so its results depend on which files exist. The second works on strings alone, covering
 * the splitting of a virtual path and the cleaning of what follows its scheme.
 */
#include "commands/file_ops/paths.h"

#include <gtest/gtest.h>

#include "commands/file_ops/file_ops_world.h"

namespace vantor::commands::file_ops {
namespace {

using test_world::FileOpsWorld;
namespace fs = std::filesystem;

TEST(FileActionPaths, ResolvesEveryWayTheFrontEndNamesAFile) {
  FileOpsWorld world;
  const fs::path note = world.put("notes/a.md", "a");
  const fs::path nested = world.put("media/a/b.png", "b");
  // The same name exists under media with other contents, so the bare "shared.png" below shows
  // that manuscripts is searched first.
  const fs::path in_manuscripts = world.put("manuscripts/shared.png", "m");
  world.put("media/shared.png", "media copy");
  const fs::path only_cover = world.put("cover/c.png", "c");
  const fs::path spaced = world.put(world.home.root() / "abs" / "a b.png", "s");
  // The name really contains "%20" and has no decoded twin, so an absolute path must be tried as
  // written as well as decoded.
  const fs::path literal = world.put(world.home.root() / "abs" / "x%20y.png", "literal");
  // Makes the "p%20q.png" row meaningful: a file with the decoded name exists, yet a bare relative
  // name is not decoded to find it.
  world.put("media/p q.png", "spaced relative");

  struct Case {
    std::string text;
    std::optional<fs::path> path;  // nothing: the error below
    std::string error;
  };
  const std::string abs = (world.home.root() / "abs").string();
  const Case cases[] = {
      {"workspace://notes/a.md", note, ""},
      {"  WORKSPACE://notes/a.md ", note, ""},
      {"workspace://", world.workspace, ""},
      {"media://a\\b.png", nested, ""},
      {"media://a%2Fb.png", nested, ""},
      {"file://" + nested.string(), nested, ""},
      {"shared.png", in_manuscripts, ""},
      {"c.png", only_cover, ""},
      {abs + "/a%20b.png", spaced, ""},
      {abs + "/x%20y.png", literal, ""},
      {"workspace://../x", std::nullopt, "虚拟路径不安全"},
      {"workspace://%2E%2E/x", std::nullopt, "虚拟路径不安全"},
      {"workspace://notes/../../x", std::nullopt, "虚拟路径不安全"},
      {"workspace:////etc/hosts", std::nullopt, "虚拟路径不安全"},
      {"cover://C:/x", std::nullopt, "虚拟路径不安全"},
      {"workspace:///etc/hosts", std::nullopt, "文件不存在"},
      {"media://missing.png", std::nullopt, "文件不存在"},
      {"assets://a.png", std::nullopt, "文件不存在"},
      {abs + "/missing%20file.png", std::nullopt, "文件不存在"},
      {"p%20q.png", std::nullopt, "文件不存在"},
      {"", std::nullopt, "无效路径"},
      {" \t ", std::nullopt, "无效路径"},
  };
  for (const Case& row : cases) {
    auto resolved = resolve_file_action_path(*world.state, row.text);
    if (row.path) {
      ASSERT_TRUE(resolved) << row.text << ": " << resolved.error();
      // Both sides are canonicalised because the temporary folder may be reached through a
      // symbolic link, which would make equal files compare as different paths.
      EXPECT_EQ(fs::weakly_canonical(*resolved), fs::weakly_canonical(*row.path)) << row.text;
    } else {
      ASSERT_FALSE(resolved) << row.text << " gave " << resolved->string();
      EXPECT_EQ(resolved.error().message(), row.error) << row.text;
    }
  }
}

TEST(FileActionPaths, VirtualRestIsCleanedButNotRebuilt) {
  struct Case {
    std::string_view rest;
    std::optional<std::string> cleaned;
  };
  // Backslashes count as slashes and one leading separator is dropped, so "\a\b.png" gives
  // "a/b.png". A ".." part is refused even where it would stay inside, as in "a/%2e%2e". Escapes
  // that are malformed or decode to invalid UTF-8 stay as written, and "+" is not a space.
  const Case cases[] = {
      {"a/./b//c.png", "a/./b//c.png"},
      {"\\a\\b.png", "a/b.png"},
      {"/\\", ""},
      {"///x", std::nullopt},
      {"", ""},
      {"x%ZZ+y", "x%ZZ+y"},
      {"%FF%FE", "%FF%FE"},
      {"//x", std::nullopt},
      {"\\\\x", std::nullopt},
      {"c:x", std::nullopt},
      {"a/%2e%2e", std::nullopt},
  };
  for (const Case& row : cases) EXPECT_EQ(safe_virtual_relative_path(row.rest), row.cleaned) << row.rest;

  EXPECT_EQ(virtual_path_parts(" Media://x/y "), (std::pair<std::string, std::string>{"media", "x/y"}));
  // An empty scheme still counts as a virtual path; it is the missing "://" that gives nothing.
  EXPECT_EQ(virtual_path_parts("://x"), (std::pair<std::string, std::string>{"", "x"}));
  EXPECT_EQ(virtual_path_parts("/plain/path"), std::nullopt);
}

}  // namespace
}  // namespace vantor::commands::file_ops
