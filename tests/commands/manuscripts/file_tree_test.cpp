/*
 * Drives the manuscripts channels by name through `ManuscriptsWorld::call` and checks both the
 * JSON answer and what is left on disk under `w.root()`. Each test builds its own world, and the
 * calls inside a test work on the files that earlier steps left there. Failure takes two forms: a
 * read outside the root makes the call itself fail with an error message, while a rejected move,
 * rename, delete or create is a successful call whose JSON equals `refused(message)`. A rejection
 * of the second form therefore shows up only when the JSON is compared, because the call result
 * tests true.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

TEST(ManuscriptsFileTree, ListShowsFoldersWithChildrenAndPackagesAsLeaves) {
  ManuscriptsWorld w;
  w.write("notes/a.md", "# A\nbody");
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "clip"}, {"title", "Clip"}}));
  auto listed = w.call("manuscripts:list", nullptr);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(listed->is_array());
  // Two nodes are expected because the nested notes/a.md belongs under its folder and the files
  // inside the clip package must not surface as entries of their own.
  ASSERT_EQ(listed->size(), 2U) << *listed;
  // The flags keep the loop honest: the order of the nodes is not assumed, and a missing node
  // would otherwise skip its checks without failing.
  bool saw_package = false;
  bool saw_folder = false;
  for (const Json& node : *listed) {
    if (node["path"] == "clip") {
      saw_package = true;
      // On disk clip is a directory holding its manifest and script, yet the tree must present it
      // as a single document.
      EXPECT_EQ(node["isDirectory"], false);
      EXPECT_EQ(node["title"], "Clip");
      EXPECT_FALSE(node.contains("children"));
    }
    if (node["path"] == "notes") {
      saw_folder = true;
      ASSERT_EQ(node["children"].size(), 1U);
      EXPECT_EQ(node["children"][0]["path"], "notes/a.md");
    }
  }
  EXPECT_TRUE(saw_package && saw_folder) << *listed;
}

// The SHA-256 of the empty text: the version of a manuscript with nothing in it.
constexpr const char* kEmptyTextVersion = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ManuscriptsFileTree, ReadAnswersFilesPackagesAndEmptyContent) {
  ManuscriptsWorld w;
  // A null payload names no manuscript, and the answer is still a successful, empty document with
  // an empty id and a placeholder title.
  EXPECT_EQ(*w.call("manuscripts:read", nullptr),
            (Json{{"content", ""},
                  {"metadata", {{"draftType", "unknown"}, {"id", ""}, {"title", "Untitled"}}},
                  {"version", kEmptyTextVersion}}));
  // A missing file also reads as empty. The id is the path with slashes and dots turned into
  // dashes, while the title is the file name without its last extension, so missing.note.md gives
  // "missing.note".
  EXPECT_EQ(*w.call("manuscripts:read", "drafts/missing.note.md"),
            (Json{{"content", ""},
                  {"metadata", {{"draftType", "unknown"}, {"id", "drafts-missing-note-md"}, {"title", "missing.note"}}},
                  {"version", kEmptyTextVersion}}));
  // These two bytes are not valid UTF-8. The read answers empty content instead of failing, so
  // empty content alone does not prove that the file is empty.
  w.write("bad.md", std::string("\xff\xfe", 2));
  EXPECT_EQ((*w.call("manuscripts:read", "bad.md"))["content"], "");

  // A video package without an "entry" reads script.md, with the manifest as metadata.
  w.write("v/manifest.json", R"({"packageKind": "video", "title": "V"})");
  w.write("v/script.md", "the script");
  // This decoy makes the check meaningful: if the reader picked content.md for a video package,
  // the wrong text would come back.
  w.write("v/content.md", "not this");
  auto package = w.call("manuscripts:read", "v");
  ASSERT_TRUE(package);
  EXPECT_EQ((*package)["content"], "the script");
  EXPECT_EQ((*package)["metadata"]["title"], "V");
}

TEST(ManuscriptsFileTree, ReadByAbsolutePathOutsideTakesOnlyTextManuscripts) {
  ManuscriptsWorld w;
  const fs::path outside = w.world.home.root() / "elsewhere";
  // The upper-case extension shows that the extension check ignores case.
  knowledge::IngestAppWorld::write(outside / "notes.MD", "outside notes");
  knowledge::IngestAppWorld::write(outside / "plain.txt", "plain");
  knowledge::IngestAppWorld::write(outside / "vantor-state.json", R"({"settings": {"api_key": "sk-1"}})");
  knowledge::IngestAppWorld::write(outside / "id_rsa", "KEY");
  // The link carries an accepted extension but its target has none. Its refusal below shows that
  // the name of the link alone does not decide.
  fs::create_symlink(outside / "id_rsa", outside / "key.md");

  EXPECT_EQ((*w.call("manuscripts:read", (outside / "notes.MD").string()))["content"], "outside notes");
  EXPECT_EQ((*w.call("manuscripts:read", (outside / "plain.txt").string()))["content"], "plain");
  // The list covers a wrong extension, no extension, the link, a directory, a missing file with an
  // accepted extension and a system file. All share one message, so the answer does not tell a
  // missing file from a forbidden one.
  for (const fs::path& refused_path :
       {outside / "vantor-state.json", outside / "id_rsa", outside / "key.md", outside, outside / "gone.md",
        fs::path("/etc/passwd")}) {
    auto answer = w.call("manuscripts:read", refused_path.string());
    ASSERT_FALSE(answer) << refused_path;
    EXPECT_EQ(answer.error().message(), "Path is outside manuscripts root");
  }
  // Inside the manuscripts folder an absolute path reads as usual.
  w.write("in.json", "{}");
  EXPECT_EQ((*w.call("manuscripts:read", (w.root() / "in.json").string()))["content"], "{}");
}

TEST(ManuscriptsFileTree, SaveWritesPlainFilesAndPackages) {
  ManuscriptsWorld w;
  // The folder a does not exist yet and is made by the save. The trailing line break is dropped
  // from both the answer and the file, and the title is trimmed, so " T " comes back as "T".
  auto saved = w.call("manuscripts:save", {{"path", "a/b.md"}, {"content", "text\r\n"}, {"metadata", {{"title", " T "}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"content", "text"},
                          {"newPath", "a/b.md"},
                          {"success", true},
                          {"title", "T"},
                          {"version", "982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1"}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "a/b.md"), "text");

  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "article"}, {"name", "p"}}));
  // This payload carries no kind. The existing package on disk is what routes the text to
  // p/content.md instead of a plain file named p.
  auto package = w.call("manuscripts:save", {{"path", "p"}, {"content", "new"}});
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "p/content.md"), "new");
  // Nothing exists at q yet, so here the kind in the metadata makes the save create a package,
  // manifest included.
  auto first = w.call("manuscripts:save", {{"path", "q"}, {"content", "x"}, {"metadata", {{"kind", "post"}}}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::exists(w.root() / "q/manifest.json"));
}

TEST(ManuscriptsFileTree, MoveRefusesWhatCannotMoveAndMovesTheRest) {
  ManuscriptsWorld w;
  w.write("a/b/c.md", "c");
  w.write("d/c.md", "other");
  w.write("e.md", "e");
  w.write("blocker", "file");
  struct Case {
    Json payload;
    Json answer;
  };
  // The cases share one world and run in order, so each refusal must leave the files as the next
  // case expects them. The last case moves a file into the folder it is already in: that counts as
  // success, not as a name collision, and the trailing slash does not reach the new path.
  for (const Case& c : std::vector<Case>{
           {{{"targetDir", "x"}}, refused("缺少移动源路径")},
           {{{"sourcePath", "a"}, {"targetDir", "a/b"}}, refused("不能移动到自身或子文件夹内")},
           {{{"sourcePath", "a"}, {"targetDir", "a"}}, refused("不能移动到自身或子文件夹内")},
           {{{"sourcePath", "nope.md"}, {"targetDir", "d"}}, refused("移动源不存在")},
           {{{"sourcePath", "a/b/c.md"}, {"targetDir", "d"}}, refused("目标位置已存在同名文件或文件夹")},
           {{{"sourcePath", "e.md"}, {"targetDir", "blocker"}}, refused("目标父路径不是文件夹")},
           {{{"sourcePath", "a/b/c.md"}, {"targetDir", "a/b/"}}, Json{{"newPath", "a/b/c.md"}, {"success", true}}},
       }) {
    auto answer = w.call("manuscripts:move", c.payload);
    ASSERT_TRUE(answer) << c.payload << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.payload;
  }
  // The file survived the refused moves and the move onto itself.
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "a/b/c.md"), "c");

  // Neither new nor new/place exists, so the move has to create both. The source keeps its own
  // name inside the target: a/b becomes new/place/b.
  auto moved = w.call("manuscripts:move", {{"sourcePath", "a/b"}, {"targetDir", "new/place"}});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (Json{{"newPath", "new/place/b"}, {"success", true}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "new/place/b/c.md"), "c");
  EXPECT_FALSE(fs::exists(w.root() / "a/b"));
}

TEST(ManuscriptsFileTree, DeleteRemovesFilesAndFoldersButNeverTheRoot) {
  ManuscriptsWorld w;
  w.write("f/g.md", "g");
  w.write("h.md", "h");
  // A payload that is no path is the empty path, the root.
  for (const Json& root_payload : {Json(nullptr), Json("  "), Json("."), Json(42), Json{{"path", "h.md"}}}) {
    // Blank text, a dot, a number and even an object with a path field are all treated as the
    // root. The channel takes a bare string, so the object must not delete h.md, which is checked
    // after the loop.
    EXPECT_EQ(*w.call("manuscripts:delete", root_payload), refused("不能删除稿件根目录")) << root_payload;
  }
  EXPECT_TRUE(fs::exists(w.root() / "h.md"));
  EXPECT_EQ(*w.call("manuscripts:delete", "h.md"), (Json{{"success", true}}));
  EXPECT_EQ(*w.call("manuscripts:delete", "f"), (Json{{"success", true}}));
  // Deleting something that does not exist counts as success, so a repeated delete does no harm.
  EXPECT_EQ(*w.call("manuscripts:delete", "never.md"), (Json{{"success", true}}));
  EXPECT_FALSE(fs::exists(w.root() / "h.md"));
  EXPECT_FALSE(fs::exists(w.root() / "f"));
}

TEST(ManuscriptsFileTree, RenameAppendsMarkdownExtensionOnlyToFilesAndRetitlesPackages) {
  ManuscriptsWorld w;
  w.write("d/one.md", "1");
  w.write("d/noext", "2");
  w.write("d/three.md", "3");
  w.write("d/taken.md", "4");
  w.write("folder/x.md", "x");
  struct Case {
    Json payload;
    Json answer;
  };
  // Order matters, since later cases use names that earlier ones produced: three.md becomes
  // "Chapter 1.5.md", then three.txt.md, which the refused cases leave in place. The name taken.md
  // already ends in .md and gets no second extension; otherwise it would become taken.md.md and
  // miss the collision.
  for (const Case& c : std::vector<Case>{
           {{{"oldPath", "d/one.md"}, {"newName", " "}}, refused("缺少新名称")},
           {{{"oldPath", "d/one.md"}, {"newName", "renamed"}}, {{"newPath", "d/renamed.md"}, {"success", true}}},
           {{{"oldPath", "d/noext"}, {"newName", "v1.0"}}, {{"newPath", "d/v1.0.md"}, {"success", true}}},
           // A manuscript keeps the extension the tree lists it by, whatever dots the name
           // holds, and never takes a name the tree leaves out.
           {{{"oldPath", "d/three.md"}, {"newName", "Chapter 1.5"}}, {{"newPath", "d/Chapter 1.5.md"}, {"success", true}}},
           {{{"oldPath", "d/Chapter 1.5.md"}, {"newName", "three.txt"}}, {{"newPath", "d/three.txt.md"}, {"success", true}}},
           {{{"oldPath", "d/three.txt.md"}, {"newName", ".draft"}}, refused("名称不能以“.”开头")},
           {{{"oldPath", "d/three.txt.md"}, {"newName", "sub/.draft"}}, refused("名称不能以“.”开头")},
           {{{"oldPath", "d/three.txt.md"}, {"newName", "taken.md"}}, refused("目标位置已存在同名文件或文件夹")},
           {{{"oldPath", "folder"}, {"newName", "other"}}, {{"newPath", "other"}, {"success", true}}},
       }) {
    auto answer = w.call("manuscripts:rename", c.payload);
    ASSERT_TRUE(answer) << c.payload << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.payload;
  }
  // Reading the contents back shows that each file kept its own text through the chain and that
  // taken.md was not replaced.
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "d/renamed.md"), "1");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "d/three.txt.md"), "3");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "d/taken.md"), "4");
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "other/x.md"), "x");

  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "post"}, {"name", "pkg"}}));
  // For a package the new name becomes the manifest title, trimmed, and the folder stays put. That
  // is why the answered path is still pkg, without the trailing slash that was sent.
  auto retitled = w.call("manuscripts:rename", {{"oldPath", "pkg/"}, {"newName", "  New title "}});
  ASSERT_TRUE(retitled);
  EXPECT_EQ(*retitled, (Json{{"newPath", "pkg"}, {"success", true}}));
  const Json manifest = knowledge::IngestAppWorld::read_json(w.root() / "pkg/manifest.json");
  EXPECT_EQ(manifest["title"], "New title");
  EXPECT_TRUE(manifest["updatedAt"].is_number_integer());
}

TEST(ManuscriptsFileTree, CreateFileMakesMarkdownOrPackagesAndNeverOverwrites) {
  ManuscriptsWorld w;
  // Without a name the file is called Untitled.md, and the missing parent folder n is created.
  // Repeating the call is refused; no numbered name is chosen instead.
  EXPECT_EQ(*w.call("manuscripts:create-file", {{"parentPath", "n"}}), (Json{{"path", "n/Untitled.md"}, {"success", true}}));
  EXPECT_TRUE(fs::is_regular_file(w.root() / "n/Untitled.md"));
  EXPECT_EQ(*w.call("manuscripts:create-file", {{"parentPath", "n"}}), refused("目标位置已存在同名文件或文件夹"));
  // The kind "memo" selects no package, so the result is a plain Markdown file with the extension
  // added.
  EXPECT_EQ(*w.call("manuscripts:create-file", {{"name", "doc"}, {"content", "hi"}, {"kind", "memo"}}),
            (Json{{"path", "doc.md"}, {"success", true}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "doc.md"), "hi");

  // The kind is matched without regard to case. With no title given, the package name serves as
  // the title, and the content goes to script.md.
  auto video = w.call("manuscripts:create-file", {{"kind", "ViDeO"}, {"name", "my clip"}, {"content", "scene 1"}});
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(*video, (Json{{"path", "my clip"}, {"success", true}}));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "my clip/script.md"), "scene 1");
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(w.root() / "my clip/manifest.json")["title"], "my clip");
  // A second package of that name would overwrite the first one's script.
  EXPECT_EQ(*w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "my clip"}}),
            refused("目标位置已存在同名文件或文件夹"));
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "my clip/script.md"), "scene 1");

  EXPECT_EQ(*w.call("manuscripts:create-folder", {{"parentPath", "a"}, {"name", "b"}}),
            (Json{{"path", "a/b"}, {"success", true}}));
  // Unlike files and packages, an existing folder is accepted: the second call answers exactly as
  // the first.
  EXPECT_EQ(*w.call("manuscripts:create-folder", {{"parentPath", "a"}, {"name", "b"}}),
            (Json{{"path", "a/b"}, {"success", true}}));
  EXPECT_EQ(*w.call("manuscripts:create-folder", Json::object()), (Json{{"path", "New Folder"}, {"success", true}}));

  // Nothing is made under a name the tree leaves out.
  for (const Json& payload : {Json{{"name", ".hidden"}}, Json{{"name", "..."}}, Json{{"name", ".clip"}, {"kind", "video"}}}) {
    EXPECT_EQ(*w.call("manuscripts:create-file", payload), refused("名称不能以“.”开头")) << payload;
  }
  EXPECT_EQ(*w.call("manuscripts:create-folder", {{"name", ".drafts"}}), refused("名称不能以“.”开头"));
  // The checked name includes .md because a plain file would have received that extension had it
  // been created.
  EXPECT_FALSE(fs::exists(w.root() / ".hidden.md"));
  EXPECT_FALSE(fs::exists(w.root() / ".drafts"));
}

}  // namespace
}  // namespace vantor::manuscripts
