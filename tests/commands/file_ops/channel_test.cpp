/*
 * Exercises the file actions that save a copy, build a zip, show a file in its folder and resolve
 * a preview, against real files in a temporary workspace. A scripted save dialog stands in for the
 * desktop one, and tests read back what it was shown as well as what ended up on disk. Refusals
 * come in two forms that callers must tell apart: an answer with success false, and a failed
 * result. The last tests go through the channel handler, where the caller's identity decides what
 * may be previewed.
 */
#include "commands/file_ops/channel.h"

#include <gtest/gtest.h>

#include "commands/file_ops/file_ops_world.h"
#include "document_parse/zip_archive.h"
#include "platform/desktop_test_support.h"
#include "support/event_recorder.h"

namespace vantor::commands::file_ops {
namespace {

using test_world::FileOpsWorld;
using test_world::read_whole_file;
namespace fs = std::filesystem;

// A save dialog that answers a fixed choice and remembers what it was shown.
struct ScriptedChooser {
  // No value means that the user cancelled the dialog.
  std::optional<std::string> answer;
  // When set, it wins over the answer and the dialog returns a failed result.
  std::optional<std::string> failure;
  int shown = 0;
  std::string prompt;
  std::string default_name;
  std::optional<std::string> default_folder;

  SaveFileChooser chooser() {
    // The returned function writes into this object through its pointer, so the object must
    // outlive it.
    return [this](std::string_view title, std::string_view name, const std::optional<std::string>& folder)
               -> Result<std::optional<std::string>> {
      ++shown;
      prompt = title;
      default_name = name;
      default_folder = folder;
      if (failure) return fail(*failure);
      return answer;
    };
  }
};

ZipItemRequest zip_item(const std::string& source, std::optional<std::string> name = std::nullopt) {
  return ZipItemRequest{source, std::move(name)};
}

// The list is present here even when it is empty, which is a different request from a default
// SaveZipRequest with no list.
SaveZipRequest zip_of(std::vector<ZipItemRequest> files) { return SaveZipRequest{std::nullopt, std::move(files)}; }

SaveFileAsRequest save_of(std::string source, std::optional<std::string> default_name = std::nullopt) {
  return SaveFileAsRequest{std::move(source), std::move(default_name)};
}

TEST(FileActions, PathsThatCannotBeResolvedAreAnsweredNotFailed) {
  FileOpsWorld world;
  ScriptedChooser dialog;
  struct Case {
    std::string source;
    std::string error;
  };
  // The fourth row is the third with its dots percent-encoded, so the check for unsafe paths has
  // to see the decoded form.
  const Case cases[] = {{"", "无效路径"},
                        {"  ", "无效路径"},
                        {"workspace://../x", "虚拟路径不安全"},
                        {"workspace://%2E%2E/x", "虚拟路径不安全"},
                        {"media://missing.png", "文件不存在"}};
  for (const Case& row : cases) {
    const FileSourceRequest request{row.source};
    // These are successful results whose content says no, so callers have to look at the success
    // field.
    const Json declined{{"success", false}, {"error", row.error}};
    EXPECT_EQ(save_file_as(*world.state, save_of(row.source), dialog.chooser()), Result<Json>(declined)) << row.source;
    EXPECT_EQ(copy_image_file(*world.state, request), Result<Json>(declined)) << row.source;
    EXPECT_EQ(show_file_in_folder(*world.state, request), Result<Json>(declined)) << row.source;
    dialog.answer = (world.home.root() / "out.zip").string();
    // An archive can hold many items, so its refusal also names the source at fault.
    const Json declined_item{{"success", false}, {"error", row.error}, {"source", row.source}};
    EXPECT_EQ(save_files_as_zip(*world.state, zip_of({zip_item(row.source)}), dialog.chooser(), std::nullopt),
              Result<Json>(declined_item))
        << row.source;
  }
  // Saving one file resolves the source first and asks nothing if that fails. The archive asks for
  // its destination first, so it adds one showing per row.
  EXPECT_EQ(dialog.shown, static_cast<int>(std::size(cases)));  // only the archives got as far as the dialog
  // A request with no source at all has its own message, unlike the empty text above.
  EXPECT_EQ(preview_resolve_value(*world.state, FileSourceRequest{}),
            (Json{{"success", false}, {"error", "路径为空"}}));
}

TEST(FileActions, SaveAsCopiesToTheChosenPathAndNeverOntoItsSource) {
  FileOpsWorld world;
  const fs::path source = world.put("media/cover.png", "picture bytes");
  // The destination already exists with other bytes, so the save must replace them.
  const fs::path existing = world.put(world.home.root() / "out" / "copy", "old");
  ScriptedChooser dialog;

  dialog.answer = existing.string();
  auto saved = save_file_as(*world.state, save_of("media://cover.png"), dialog.chooser());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"success", true}, {"path", existing.string()}}));
  EXPECT_EQ(read_whole_file(existing), "picture bytes");
  EXPECT_EQ(dialog.prompt, "选择保存位置");
  EXPECT_EQ(dialog.default_name, "cover.png");
  // The dialog opens in the folder of the resolved file and proposes the file's own name.
  EXPECT_EQ(dialog.default_folder, source.parent_path().string());

  // A name given by the caller replaces the file's own and loses its surrounding spaces.
  save_file_as(*world.state, save_of("media://cover.png", " mine.png "), dialog.chooser());
  EXPECT_EQ(dialog.default_name, "mine.png");

  dialog.answer = std::nullopt;
  // Cancelling is marked by its own key and has no error text.
  EXPECT_EQ(save_file_as(*world.state, save_of("media://cover.png"), dialog.chooser()),
            Result<Json>(Json{{"success", false}, {"canceled", true}}));
  dialog.failure = "native file dialogs need a desktop session";
  // A dialog that cannot be shown is passed on as a failed result, not turned into a cancelled
  // answer.
  EXPECT_EQ(save_file_as(*world.state, save_of("media://cover.png"), dialog.chooser()),
            Result<Json>(fail("native file dialogs need a desktop session")));
  dialog.failure.reset();

  // Saving the file onto itself, by its own path or through a link, leaves it whole.
  fs::create_symlink(source, world.home.root() / "link.png");
  // Through the link the two paths differ as text but lead to the same file, so comparing the text
  // would miss it.
  for (const fs::path& same : {source, world.home.root() / "link.png"}) {
    dialog.answer = same.string();
    EXPECT_EQ(save_file_as(*world.state, save_of(source.string()), dialog.chooser()),
              Result<Json>(Json{{"success", false}, {"error", std::string(kSaveOntoSource)}}))
        << same;
    // Opening the destination for writing would empty the source before it is read, so the bytes
    // are checked and not just the answer.
    EXPECT_EQ(read_whole_file(source), "picture bytes") << same;
  }
}

TEST(FileActions, SaveZipNamesEntriesUniquelyAndReadsBack) {
  FileOpsWorld world;
  world.put("media/a/cover.png", "one");
  world.put("media/b/cover.png", "two");
  world.put("media/c/cover.png", "three");
  // This real file has the very name that the second cover.png will be given in the archive.
  world.put("media/cover-2.png", "four");
  world.put("media/x.bin", "five");
  ScriptedChooser dialog;
  dialog.answer = (world.home.root() / "photos").string();
  // Traced in order: the three cover.png become cover.png, cover-2.png and cover-3.png. The real
  // cover-2.png then finds its name taken and becomes cover-2-2.png. The name a/b:c?.png is cut to
  // its last part and cleaned to b_c_.png. Three dots clean to nothing, so the sixth item becomes
  // image-6.png. A blank name counts as not given, so the last item keeps x.bin.
  const SaveZipRequest payload = zip_of({zip_item("media://a/cover.png"), zip_item("media://b/cover.png"),
                                         zip_item("media://c/cover.png"), zip_item("media://cover-2.png"),
                                         zip_item("media://x.bin", "a/b:c?.png"), zip_item("media://x.bin", "..."),
                                         zip_item("media://x.bin", "   ")});
  auto saved = save_files_as_zip(*world.state, payload, dialog.chooser(), world.home.root() / "Downloads");
  ASSERT_TRUE(saved) << saved.error();
  // The chosen name had no extension, so .zip was added.
  const fs::path archive_path = world.home.root() / "photos.zip";
  EXPECT_EQ(*saved, (Json{{"success", true}, {"path", archive_path.string()}, {"count", 7}}));
  EXPECT_EQ(dialog.prompt, "选择压缩包保存位置");
  EXPECT_EQ(dialog.default_name, "assets.zip");
  EXPECT_EQ(dialog.default_folder, (world.home.root() / "Downloads").string());

  auto archive = document_parse::ZipArchive::open_file(archive_path);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->member_names(), (std::vector<std::string>{"cover.png", "cover-2.png", "cover-3.png",
                                                               "cover-2-2.png", "b_c_.png", "image-6.png",
                                                               "x.bin"}));
  // Checks that a renamed entry still holds the bytes of its own source, which the list of names
  // cannot show.
  const std::pair<std::string, std::string> contents[] = {{"cover.png", "one"}, {"cover-3.png", "three"},
                                                          {"cover-2-2.png", "four"}};
  for (const auto& [name, bytes] : contents) {
    auto index = archive->locate(name);
    ASSERT_TRUE(index) << name;
    EXPECT_EQ(archive->read(*index, 1024), Result<std::string>(bytes)) << name;
  }

  // An upper-case .ZIP stays as chosen; another extension is replaced.
  for (auto [chosen, written] : {std::pair{"Photos.ZIP", "Photos.ZIP"}, std::pair{"photos.tar", "photos.zip"}}) {
    // The extension is compared without regard to case. For photos.tar it is replaced, not
    // followed by a second one.
    dialog.answer = (world.home.root() / chosen).string();
    auto again = save_files_as_zip(*world.state, zip_of({zip_item("media://x.bin")}),
                                   dialog.chooser(), std::nullopt);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["path"], (world.home.root() / written).string());
  }
}

TEST(FileActions, SaveZipRefusalsAndAFolderItem) {
  FileOpsWorld world;
  const fs::path first = world.put("media/one.png", "one");
  fs::create_directories(world.workspace / "media" / "folder");
  ScriptedChooser dialog;
  const fs::path destination = world.home.root() / "out.zip";
  dialog.answer = destination.string();

  // A missing list is a malformed request and fails, while an empty list below is an ordinary
  // answer with success false.
  EXPECT_EQ(save_files_as_zip(*world.state, SaveZipRequest{}, dialog.chooser(), std::nullopt),
            Result<Json>(fail("file:save-zip requires files")));
  EXPECT_EQ(save_files_as_zip(*world.state, zip_of({}), dialog.chooser(), std::nullopt),
            Result<Json>(Json{{"success", false}, {"error", "没有可下载的文件"}}));
  // Neither refusal may trouble the user with a dialog.
  EXPECT_EQ(dialog.shown, 0);

  // The first item is fine and the second is a folder. One bad item refuses the whole archive, and
  // the answer names that item.
  auto folder_item = save_files_as_zip(
      *world.state, zip_of({zip_item("media://one.png"), zip_item("media://folder")}),
      dialog.chooser(), std::nullopt);
  EXPECT_EQ(folder_item,
            Result<Json>(Json{{"success", false}, {"error", "只能下载文件"}, {"source", "media://folder"}}));
  // A refused archive leaves nothing at the chosen path.
  EXPECT_FALSE(fs::exists(destination));

  // An archive chosen over one of its own items would empty that item before reading it.
  const fs::path item_zip = world.put("media/keep.zip", "precious");
  dialog.answer = item_zip.string();
  // The clash is with the second item, so the destination has to be compared with more than the
  // first.
  auto onto_item = save_files_as_zip(
      *world.state, zip_of({zip_item(first.string()), zip_item("media://keep.zip")}),
      dialog.chooser(), std::nullopt);
  EXPECT_EQ(onto_item, Result<Json>(Json{{"success", false},
                                         {"error", std::string(kSaveOntoSource)},
                                         {"source", "media://keep.zip"}}));
  EXPECT_EQ(read_whole_file(item_zip), "precious");
}

TEST(FileActions, ZipEntryNamesAreCleanedAndMadeUnique) {
  // Only the part after the last slash is kept when it is a usable name, and characters unfit for
  // a file name become underscores. The two bytes c2 85 are one control character in UTF-8, so
  // they give one underscore. Spaces and dots at the end are dropped, as is a leading dot followed
  // by a space, but the dot that begins .hidden stays.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"a/b:c?.png", "b_c_.png"}, {"...", "fallback.png"},  {"  x.png  ", "x.png"},
      {"\x01y\x7f.png", "_y_.png"}, {"a\xc2\x85z.png", "a_z.png"}, {"dir/", "dir"},
      {"dir/..", "dir_"},           {". .hidden. .", ".hidden."},  {"图片.png", "图片.png"}};
  for (auto [name, cleaned] : names) EXPECT_EQ(sanitize_zip_entry_name(name, "fallback.png"), cleaned) << name;

  // The set is carried from call to call, and each call adds the name it gives out. That is how
  // the second notes becomes notes-2.
  std::set<std::string> used;
  std::vector<std::string> given;
  for (const char* name : {"notes", "notes", "photo.png", "photo.png", ".env", ".env"}) {
    given.push_back(unique_zip_entry_name(name, used));
  }
  // The number goes before the extension. A name that only begins with a dot has none, so .env
  // becomes .env-2.
  EXPECT_EQ(given, (std::vector<std::string>{"notes", "notes-2", "photo.png", "photo-2.png", ".env", ".env-2"}));
}

TEST(FileActions, ShowInFolderOpensTheHoldingFolderOfAFile) {
  FileOpsWorld world;
  const fs::path file = world.put("media/pic.png", "p");
  const fs::path log = world.home.root() / "opened.txt";
  testing::ScopedEnvironment environment;
  fs::create_directories(world.home.root() / "bin");
  testing::write_script(world.home.root() / "bin" / "xdg-open", "printf '%s\\n' \"$1\" >> '" + log.string() + "'");
  // Put at the front of the search path, so that it is found before an installed xdg-open.
  environment.prepend_path(world.home.root() / "bin");

  EXPECT_EQ(show_file_in_folder(*world.state, FileSourceRequest{"media://pic.png"}),
            Result<Json>(Json{{"success", true}}));
  // This source resolves to the media folder itself. A folder is opened directly, not its parent.
  EXPECT_EQ(show_file_in_folder(*world.state, FileSourceRequest{"media://"}), Result<Json>(Json{{"success", true}}));
  // The file's folder is opened rather than the file. Both log lines are the same path, one for
  // each call.
  EXPECT_EQ(read_whole_file(log), file.parent_path().string() + "\n" + (world.workspace / "media").string() + "\n");
}

TEST(FileActions, HandlerTakesOnlyItsFiveExactNames) {
  FileOpsWorld world;
  testing::EventRecorder app;
  // Each name is off by little: a shorter word, an extra character, a capital, a trailing space, a
  // plural prefix. Matching by prefix or ignoring case would take some of them.
  for (const char* name : {"file:save", "file:copy-image2", "File:save-as", "file:save-as ", "files:save-zip"}) {
    EXPECT_TRUE(handle_file_ops_channel(app, *world.state, ChannelCall(name, Json::object(), ChannelCaller::front_end))
                    .is_not_mine())
        << name;
  }
  auto preview = handle_file_ops_channel(app, *world.state,
                                         ChannelCall("file:preview-resolve", Json{{"source", "https://x/a.png"}},
                                                     ChannelCaller::front_end));
  ASSERT_TRUE(preview.is_value());
  // The kind is given for a remote source as well, so resolving is not limited to files on disk.
  EXPECT_EQ(preview.json()["kind"], "image");
}

// The agent previews only what lies inside the workspace once links are resolved; the
// user previews anything.
TEST(FileActions, TheAgentPreviewsOnlyInsideTheWorkspace) {
  FileOpsWorld world;
  testing::EventRecorder app;
  const fs::path secret = world.put(world.home.root() / "secret.txt", "outside text");
  world.put("manuscripts/note.md", "inside text");
  fs::create_directories(world.workspace / "media");
  // Both links lie inside the workspace but lead out of it, one to a file and one to a whole
  // folder.
  fs::create_symlink(secret, world.workspace / "media" / "link.txt");
  fs::create_directory_symlink(world.home.root(), world.workspace / "media" / "up");
  // The caller is the only thing that varies between the checks below for the same source.
  const auto preview = [&](const std::string& source, ChannelCaller caller) {
    return handle_file_ops_channel(app, *world.state, ChannelCall("file:preview-resolve", Json{{"source", source}}, caller))
        .json();
  };
  // The same outside file is reached by its absolute path, through each link, by the link's own
  // absolute path and by climbing with two dots. A check on the path before links are resolved
  // would let the linked ones through.
  const std::vector<std::string> outside = {secret.string(), "media://link.txt", "media://up/secret.txt",
                                            (world.workspace / "media" / "link.txt").string(), "../secret.txt"};
  for (const std::string& source : outside) {
    EXPECT_EQ(preview(source, ChannelCaller::agent), (Json{{"success", false}, {"error", "只能预览工作区内的文件"}}))
        << source;
  }
  EXPECT_EQ(preview("manuscripts://note.md", ChannelCaller::agent)["previewText"], "inside text");
  // A remote source is no file outside the workspace, so the limit does not apply to it.
  EXPECT_EQ(preview("https://x/a.png", ChannelCaller::agent)["kind"], "image");
  // The link refused to the agent above is followed for the user, which shows that the limit
  // depends on the caller and not on the path.
  EXPECT_EQ(preview("media://link.txt", ChannelCaller::front_end)["previewText"], "outside text");
}

}  // namespace
}  // namespace vantor::commands::file_ops
