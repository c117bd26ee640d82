/*
 * Pins the JSON value that describes one chat attachment, as made by two builders. The full
 * builder takes a source path, a stored path, a size, an optional workspace-relative path and an
 * optional media record, and from these chooses the processing strategy and the path a tool should
 * read. The lightweight builder takes only a path and a size, and marks an image as direct model
 * input with an inline thumbnail. The tests call the builders directly and write real files only
 * where a check depends on them.
 */
#include "chat_attachments/attachment_value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "attachment_fixture.h"
#include "helpers/manuscript_package_paths.h"

namespace vantor::chat_attachments {
namespace {

namespace fs = std::filesystem;
using testing::AttachmentWorld;

// The source lies outside the workspace and its copy lies inside, so the value has to keep the two
// paths apart: tools get the relative path of the copy, while the original path survives for
// display.
TEST(ChatAttachmentValue, StagedTextIsAWorkspaceToolFile) {
  AttachmentWorld world;
  const fs::path source = AttachmentWorld::write(world.outside() / "notes.txt", "hello");
  const std::string relative = ".vantor/chat-attachments/1700000000000-notes.txt";
  const fs::path staged = AttachmentWorld::write(world.workspace() / relative, "hello");
  const Json value = chat_attachment_value_for_path(world.app(), world.state(), source, staged, 5, relative, nullptr);

  // Fixes the number of keys, so a key added or dropped fails here even if no check below names
  // it.
  EXPECT_EQ(value.size(), 26u);
  EXPECT_EQ(value["processingStrategy"], "workspace-tool");
  EXPECT_EQ(value["deliveryPlan"], Json({{"mode", "workspace-tool"}, {"reason", ""}, {"requiresTool", true},
                                         {"toolPath", relative}}));
  EXPECT_EQ(value["toolPath"], relative);
  EXPECT_EQ(value["workspaceRelativePath"], relative);
  EXPECT_EQ(value["storageMode"], "staged");
  EXPECT_EQ(value["intakeStatus"], "ready");
  EXPECT_EQ(value["requiresMultimodal"], false);
  EXPECT_EQ(value["capabilities"]["workspaceRead"], true);
  EXPECT_EQ(value["capabilities"]["textExtract"], true);
  // absolutePath and localUrl follow the staged copy, whereas originalAbsolutePath and summary
  // keep the file the user picked. Swapping them would point later reads at a file outside the
  // workspace.
  EXPECT_EQ(value["absolutePath"], staged.string());
  EXPECT_EQ(value["originalAbsolutePath"], source.string());
  EXPECT_EQ(value["summary"], source.string());
  EXPECT_EQ(value["localUrl"], helpers::file_url_for_path(staged));
  EXPECT_EQ(value["thumbnailUrl"], nullptr);
  EXPECT_FALSE(value.contains("deliveryMode"));
  EXPECT_TRUE(value["attachmentId"].get<std::string>().starts_with("attachment-"));
}

TEST(ChatAttachmentValue, StrategyFromRelativePathAndKind) {
  AttachmentWorld world;
  const fs::path pdf = AttachmentWorld::write(world.workspace() / "docs" / "a.pdf", "%PDF");
  // The two paths differ as strings by one trailing slash. A plain string comparison would take
  // them for different files and report the storage mode as staged.
  const Json in_place = chat_attachment_value_for_path(world.app(), world.state(), pdf, pdf.string() + "/", 4,
                                                       "docs/a.pdf", nullptr);
  EXPECT_EQ(in_place["processingStrategy"], "document-tool");
  EXPECT_EQ(in_place["storageMode"], "absolute") << "a trailing separator is the same path";
  EXPECT_EQ(in_place["capabilities"]["documentTextExtract"], true);

  // This file is never written, so the value comes from the path and the given size. With no
  // relative path, audio still gets a media tool and its absolute path as toolPath, unlike the
  // image without a relative path further down.
  const fs::path song = world.outside() / "song.mp3";
  const Json audio = chat_attachment_value_for_path(world.app(), world.state(), song, song, 9, std::nullopt, nullptr);
  EXPECT_EQ(audio["processingStrategy"], "media-tool");
  EXPECT_EQ(audio["toolPath"], song.string());
  EXPECT_EQ(audio["requiresMultimodal"], true);
  EXPECT_EQ(audio["capabilities"]["audioTranscribe"], true);

  // A media record with a relative path wins over the relative path argument: "ignored" appears
  // nowhere in the checked fields, and "imports/chat-attachments/a.png" becomes
  // "media/imports/chat-attachments/a.png". The stored path names a missing file, which does not
  // stop the value from being built.
  store::MediaAssetRecord asset;
  asset.id = "media-1";
  asset.source = "chat-upload";
  asset.relative_path = "imports/chat-attachments/a.png";
  const Json imported = chat_attachment_value_for_path(world.app(), world.state(), world.outside() / "a.png",
                                                       world.outside() / "missing.png", 0, "ignored", &asset);
  EXPECT_EQ(imported["workspaceRelativePath"], "media/imports/chat-attachments/a.png");
  EXPECT_EQ(imported["toolPath"], "media/imports/chat-attachments/a.png");
  EXPECT_EQ(imported["processingStrategy"], "media-tool");
  EXPECT_EQ(imported["mediaAssetId"], "media-1");
  EXPECT_EQ(imported["mediaRelativePath"], "imports/chat-attachments/a.png");
  EXPECT_EQ(imported["mediaSource"], "chat-upload");

  // With neither a record path nor a relative argument, an image has nothing a tool could read, so
  // strategy and intake status both turn to unsupported and toolPath is null. The record's id is
  // still reported, and imageVision stays on because it follows the kind and not the access.
  asset.relative_path.reset();
  const Json unsupported = chat_attachment_value_for_path(world.app(), world.state(), world.outside() / "a.png",
                                                          world.outside() / "a.png", 0, std::nullopt, &asset);
  EXPECT_EQ(unsupported["processingStrategy"], "unsupported");
  EXPECT_EQ(unsupported["intakeStatus"], "unsupported");
  EXPECT_EQ(unsupported["toolPath"], nullptr);
  EXPECT_EQ(unsupported["deliveryPlan"]["requiresTool"], false);
  EXPECT_EQ(unsupported["deliveryPlan"]["reason"], "文件未能进入工作区暂存区，当前工具无法稳定读取。");
  EXPECT_EQ(unsupported["mediaAssetId"], "media-1");
  EXPECT_EQ(unsupported["mediaRelativePath"], nullptr);
  EXPECT_EQ(unsupported["capabilities"]["imageVision"], true);
  EXPECT_EQ(unsupported["capabilities"]["workspaceRead"], false);
}

TEST(ChatAttachmentValue, NamesAndExtensions) {
  // The extension keeps its case in ext, yet kind and mimeType ignore case: "Photo.JPG" gives
  // "JPG" and "image/jpeg". A leading dot starts a name and not an extension, and only the last
  // suffix counts. A path without a usable name, or one whose name is not valid UTF-8, falls back
  // to "attachment" with an empty ext; the last case still gets its text kind from the raw path.
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
    const char* kind;
    const char* mime;
  };
  for (const Case& c : {Case{"/x/Photo.JPG", "Photo.JPG", "JPG", "image", "image/jpeg"},
                        Case{"/x/.env", ".env", "", "binary", "application/octet-stream"},
                        Case{"/x/backup.tar.gz", "backup.tar.gz", "gz", "binary", "application/octet-stream"},
                        Case{"/x/..", "attachment", "", "binary", "application/octet-stream"},
                        Case{"/x/bad\xff.txt", "attachment", "", "text", "text/plain"}}) {
    const Json value = lightweight_image_attachment_value_for_path(c.path, 0);
    EXPECT_EQ(value["name"], c.name) << c.path;
    EXPECT_EQ(value["ext"], c.ext) << c.path;
    EXPECT_EQ(value["kind"], c.kind) << c.path;
    EXPECT_EQ(value["mimeType"], c.mime) << c.path;
  }
}

// The files hold 1,048,576 and 3,145,728 bytes, one on each side of the thumbnail size limit.
// Their content is only the letter p, so the image type must come from the extension and not from
// the bytes.
TEST(ChatAttachmentValue, LightweightImageIsDirectInput) {
  AttachmentWorld world;
  const fs::path small = AttachmentWorld::write(world.outside() / "small.png", std::string(1 << 20, 'p'));
  const fs::path big = AttachmentWorld::write(world.outside() / "big.png", std::string(3 << 20, 'p'));
  const Json value = lightweight_image_attachment_value_for_path(small, 1 << 20);
  // One key more than the 26 of the full builder's value, which has no deliveryMode.
  EXPECT_EQ(value.size(), 27u);
  EXPECT_EQ(value["deliveryMode"], "direct-input");
  // Direct input needs no tool, so the plan carries a null toolPath and requiresTool is false, the
  // reverse of the staged text case.
  EXPECT_EQ(value["deliveryPlan"],
            Json({{"mode", "direct-input"}, {"reason", ""}, {"requiresTool", false}, {"toolPath", nullptr}}));
  EXPECT_EQ(value["capabilities"], Json({{"audioTranscribe", false}, {"directInput", true},
                                         {"documentTextExtract", false}, {"imageVision", true},
                                         {"textExtract", false}, {"videoAnalyze", false}, {"videoEdit", false},
                                         {"workspaceRead", false}}));
  EXPECT_TRUE(value["thumbnailDataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(value["thumbnailUrl"], value["thumbnailDataUrl"]);
  EXPECT_EQ(value["storageMode"], "absolute");
  EXPECT_EQ(value["requiresMultimodal"], true);
  const Json large = lightweight_image_attachment_value_for_path(big, 3 << 20);
  // An image over the limit is still described, but both thumbnail fields are null instead of
  // holding a cut-off data URL.
  EXPECT_EQ(large["thumbnailDataUrl"], nullptr);
  EXPECT_EQ(large["thumbnailUrl"], nullptr);
}

TEST(ChatAttachmentValue, IdsMadeInOneMillisecondDiffer) {
  std::set<std::string> ids;
  // A loop this short makes many ids within the same millisecond, so ids built from the clock
  // alone would collide. The set drops duplicates, and its size falls below 200 if even one
  // repeats.
  for (int i = 0; i < 200; ++i) ids.insert(lightweight_image_attachment_value_for_path("/x/a.png", 0)["attachmentId"]);
  EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
}  // namespace vantor::chat_attachments
