/*
 * Drives chat attachments through real files: a test writes a source inside or outside the
 * AttachmentWorld workspace, hands it to create_chat_attachment_for_path or directly to
 * stage_chat_attachment_for_workspace, then checks the disk, the returned JSON and the registry.
 * Outside documents are copied into the staging folder, while workspace files, images and videos
 * keep their own path. Image creation returns before the media library has imported the picture,
 * so the image tests wait for an event, an index job or a log line before judging the outcome.
 */
#include "chat_attachments/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat_attachments/attachment_fixture.h"
#include "base/clock.h"
#include "chat_attachments/registry.h"
#include "persistence/store_access.h"
#include "library/media_catalog.h"

namespace vantor::chat_attachments {

// What these tests reach runs through the accesses the start-up installs from the areas
// above: installed before any test runs, as the program does.
class ChatAttachmentStagingAccesses final : public ::testing::Environment {
 public:
  void SetUp() override {
    ::vantor::library::install_media_library_access();
  }
};
// The namespace-scope initialiser registers the environment before main can run the tests.
// GoogleTest takes ownership of it, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kChatAttachmentStagingAccesses =
    ::testing::AddGlobalTestEnvironment(new ChatAttachmentStagingAccesses);
namespace {

namespace fs = std::filesystem;
using testing::AttachmentWorld;

// Tells a real copy from a hard link, which would share the inode. info starts zeroed because the
// result of stat is not checked.
ino_t inode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

TEST(ChatAttachmentName, SanitisesForbiddenCharactersAndBlanks) {
  struct Case {
    const char* input;
    const char* output;
  };
  // Outer blanks are trimmed and a forbidden character becomes one underscore, so the nine in the
  // second case give nine underscores. Dots are kept: "../x" loses its separator and becomes the
  // single component ".._x". A tab inside the name survives.
  for (const Case& c : {Case{" a:b?.pdf ", "a_b_.pdf"}, Case{"\"*/:<>?\\|", "_________"}, Case{"   ", "attachment"},
                        Case{"../x", ".._x"}, Case{"报告\t.txt", "报告\t.txt"}, Case{" | ", "_"}}) {
    EXPECT_EQ(sanitize_chat_attachment_name(c.input), c.output) << c.input;
  }
  EXPECT_TRUE(attachment_can_use_original_media_path("audio"));
  EXPECT_TRUE(attachment_can_use_original_media_path("video"));
  // Images answer false here, yet creation keeps them at their original path too, as
  // WorkspaceFilesAndImagesStayWhereTheyLie shows. This predicate alone therefore does not tell
  // whether a file gets staged.
  EXPECT_FALSE(attachment_can_use_original_media_path("image"));
}

TEST(ChatAttachmentCreation, OutsidePdfIsStagedAsAnIndependentCopy) {
  AttachmentWorld world;
  const fs::path source = AttachmentWorld::write(world.outside() / "x.pdf", "%PDF-1.4 original");
  Result<Json> value = create_chat_attachment_for_path(world.app(), world.state(), source);
  ASSERT_TRUE(value) << value.error();

  const std::string relative = (*value)["workspaceRelativePath"];
  EXPECT_TRUE(std::regex_match(relative, std::regex(R"(\.vantor/chat-attachments/\d{13}-x\.pdf)"))) << relative;
  EXPECT_EQ((*value)["processingStrategy"], "document-tool");
  EXPECT_EQ((*value)["storageMode"], "staged");
  EXPECT_EQ((*value)["toolPath"], relative);
  const fs::path staged = world.workspace() / relative;
  EXPECT_EQ((*value)["absolutePath"], staged.string());
  EXPECT_EQ(AttachmentWorld::read(staged), "%PDF-1.4 original");

  // The copy is a file of its own: tools that edit it never change the user's original.
  EXPECT_NE(inode_of(staged), inode_of(source));
  AttachmentWorld::write(staged, "edited by a tool");
  EXPECT_EQ(AttachmentWorld::read(source), "%PDF-1.4 original");

  const std::vector<Json> records = load_chat_attachment_registry(world.state());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["attachmentId"], (*value)["attachmentId"]);
  EXPECT_EQ(records[0]["lifecycle"], "pending");

  // Discarding it deletes the staged copy only.
  ASSERT_TRUE(discard_chat_attachments_state(world.state(), *value));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(source));
}

TEST(ChatAttachmentCreation, CreationFirstOrphansAttachmentsLeftPendingForThreeDays) {
  AttachmentWorld world;
  const fs::path stale = AttachmentWorld::write(world.staging() / "1-stale.txt", "s");
  // One second past the limit, so the record counts as expired however the boundary itself is
  // treated.
  const std::int64_t long_ago = now_ms() - kChatAttachmentPendingMaxAgeMs - 1000;
  ASSERT_TRUE(save_chat_attachment_registry(
      world.state(), {Json{{"attachmentId", "attachment-1"}, {"createdAtMs", long_ago}, {"lifecycle", "pending"},
                           {"workspaceRelativePath", ".vantor/chat-attachments/1-stale.txt"}}}));
  // Even a creation that fails prunes first.
  EXPECT_FALSE(create_chat_attachment_for_path(world.app(), world.state(), world.outside() / "missing.txt"));
  // Expiry removes the staged file but keeps its record, which moves from pending to orphaned;
  // entry 0 can therefore still be read.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(load_chat_attachment_registry(world.state())[0]["lifecycle"], "orphaned");
}

TEST(ChatAttachmentCreation, SameNameWithinOneMillisecondGetsTwoCopies) {
  AttachmentWorld world;
  const fs::path first = AttachmentWorld::write(world.outside() / "a" / "same.txt", "one");
  const fs::path second = AttachmentWorld::write(world.outside() / "b" / "same.txt", "two");
  // The calls run back to back so that they can share a millisecond; the paths must differ either
  // way, or one copy would replace the other. The last argument matches the source size: "one" and
  // "two" are 3 bytes.
  auto staged_one = stage_chat_attachment_for_workspace(world.state(), first, 3);
  auto staged_two = stage_chat_attachment_for_workspace(world.state(), second, 3);
  ASSERT_TRUE(staged_one && staged_two);
  EXPECT_NE(staged_one->absolute_path, staged_two->absolute_path);
  EXPECT_EQ(AttachmentWorld::read(staged_one->absolute_path), "one");
  EXPECT_EQ(AttachmentWorld::read(staged_two->absolute_path), "two");
}

TEST(ChatAttachmentCreation, RefusalsBySizeAndType) {
  AttachmentWorld world;
  const fs::path empty = AttachmentWorld::write(world.outside() / "empty.txt", "");
  EXPECT_EQ(create_chat_attachment_for_path(world.app(), world.state(), empty).error().message(),
            "文件为空，无法作为聊天附件发送。");

  const fs::path big = world.outside() / "big.pdf";
  AttachmentWorld::write(big, "");
  // Growing the file sets its length without writing 600 MB of data. At 600,000,000 bytes it
  // exceeds 512 MB whether that is read as 512,000,000 or 536,870,912. resize_file needs an
  // existing file, hence the empty write above.
  fs::resize_file(big, 600ull * 1000 * 1000);
  EXPECT_EQ(create_chat_attachment_for_path(world.app(), world.state(), big).error().message(),
            "文件超过 512 MB，当前无法稳定暂存给 AI 工具处理。");

  EXPECT_EQ(create_chat_attachment_for_path(world.app(), world.state(), world.outside()).error().message(),
            "不是可发送的文件: " + world.outside().string());
  EXPECT_FALSE(fs::exists(world.staging() / "registry.json")) << "nothing is registered on failure";

  const fs::path empty_video = AttachmentWorld::write(world.outside() / "empty.mp4", "");
  // The empty-file refusal does not extend to video: a zero-byte .mp4 is accepted and stays at its
  // own path.
  Result<Json> video = create_chat_attachment_for_path(world.app(), world.state(), empty_video);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ((*video)["absolutePath"], empty_video.string());
  EXPECT_EQ((*video)["processingStrategy"], "media-tool");
}

TEST(ChatAttachmentCreation, StagedNamesFromAwkwardFileNames) {
  AttachmentWorld world;
  struct Case {
    const char* file;
    const char* suffix;
  };
  // " ?|" loses its leading blank and has two characters replaced, giving "-__" after the digits.
  for (const Case& c : {Case{"a:b?.pdf", "-a_b_.pdf"}, Case{" ?|", "-__"}, Case{"  ", "-attachment"}}) {
    const fs::path source = AttachmentWorld::write(world.outside() / c.file, "data");
    auto staged = stage_chat_attachment_for_workspace(world.state(), source, 4);
    ASSERT_TRUE(staged) << c.file;
    const std::string name = staged->absolute_path.filename().string();
    EXPECT_TRUE(name.ends_with(c.suffix)) << name;
    // The suffix is cut from the end, 9 characters for "-a_b_.pdf", and what remains in front of
    // it may hold nothing but digits.
    EXPECT_TRUE(std::all_of(name.begin(), name.end() - std::string_view(c.suffix).size(), ::isdigit)) << name;
  }
}

TEST(ChatAttachmentCreation, WorkspaceFilesAndImagesStayWhereTheyLie) {
  AttachmentWorld world;
  const fs::path pdf = AttachmentWorld::write(world.workspace() / "docs" / "in.pdf", "%PDF");
  Result<Json> in_place = create_chat_attachment_for_path(world.app(), world.state(), pdf);
  ASSERT_TRUE(in_place) << in_place.error();
  EXPECT_EQ((*in_place)["workspaceRelativePath"], "docs/in.pdf");
  EXPECT_EQ((*in_place)["storageMode"], "absolute");
  EXPECT_FALSE(fs::exists(world.staging() / "in.pdf"));

  const fs::path png = AttachmentWorld::write(world.outside() / "shot.png", "\x89PNG fake");
  Result<Json> image = create_chat_attachment_for_path(world.app(), world.state(), png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*image)["deliveryMode"], "direct-input");
  EXPECT_EQ((*image)["absolutePath"], png.string());
  EXPECT_EQ((*image)["toolPath"], nullptr);
  // The media library learns of the image shortly after.
  ASSERT_TRUE(world.events().wait_for("knowledge:changed"));
  // ... and asks for an index rebuild as its last step.
  ASSERT_TRUE(world.wait_for_index_job());
  // Read after both waits, because the import runs behind the creation call and the store could
  // still lack the asset. The lambda returns by value, so assets is a copy that can be used
  // outside the store access.
  auto assets = persistence::with_store(world.state(), [](const store::AppStore& store) { return store.media_assets; });
  ASSERT_TRUE(assets);
  ASSERT_EQ(assets->size(), 1u);
  EXPECT_EQ((*assets)[0].source, "chat-upload");
  EXPECT_TRUE((*assets)[0].relative_path->starts_with("imports/chat-attachments/"));
  for (const auto& entry : fs::directory_iterator(world.staging())) {
    EXPECT_EQ(entry.path().filename(), "registry.json") << "images are not staged";
  }
}

TEST(ChatAttachmentCreation, AFailedImageImportOnlyLeavesATraceLine) {
  AttachmentWorld world(Json{{"debug_log_enabled", true}});
  // The import folder cannot be made: "imports" is a file.
  AttachmentWorld::write(world.workspace() / "media" / "imports", "not a folder");
  const fs::path png = AttachmentWorld::write(world.outside() / "photo.png", "\x89PNG");
  Result<Json> image = create_chat_attachment_for_path(world.app(), world.state(), png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*image)["absolutePath"], png.string());

  const std::string wanted = "[chat-attachment] background image import failed path=" + png.string() + " error=";
  bool traced = false;
  // Polls because the import fails in the background: up to 500 tries 10 ms apart, about five
  // seconds plus the reads. A store read that fails counts as no lines and is tried again.
  for (int attempt = 0; attempt < 500 && !traced; ++attempt) {
    auto logs = persistence::with_store(world.state(), [](const store::AppStore& store) { return store.debug_logs; });
    for (const std::string& line : logs.value_or(std::vector<std::string>{})) {
      if (line.find(wanted) != std::string::npos) traced = true;
    }
    if (!traced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(traced);
  // Checked after the trace line has turned up; earlier, a missing event could merely mean that
  // the import had not got that far.
  EXPECT_TRUE(world.events().payloads_of("knowledge:changed").empty());
}

}  // namespace
}  // namespace vantor::chat_attachments
