/*
 * Runs execute_attach on real files: a path and a size limit go in, and a description of the file
 * for the model or an exact error message comes out. One registered folder is the scope, and the
 * attach lambda puts its sourceId into each payload. The last check bypasses the lambda, because
 * it needs a request without any scope.
 */
#include <gtest/gtest.h>

#include "knowledge_world.h"
#include "knowledge_index/query/knowledge_search.h"
#include "knowledge_index/query/scope.h"

namespace vantor::knowledge_index::query {
namespace {

using testing_world::KnowledgeWorld;
using testing_world::write_file;

TEST(KnowledgeAttach, HandsMediaFilesToTheModelWithinTheLimit) {
  KnowledgeWorld world;
  const auto docs = world.home.root() / "docs";
  // Exactly 100 bytes, to test both sides of the limit: 100 is accepted below and 99 is refused.
  write_file(docs / "pics" / "Photo.PNG", std::string(100, 'p'));
  write_file(docs / "clip.mov", "m");
  write_file(docs / "note.md", "0123456789");
  write_file(docs / "empty.pdf", "");
  std::filesystem::create_directories(docs / "folder");
  world.add_source("src-1", "Docs", docs);

  auto attach = [&](Json extra) {
    extra["sourceId"] = "src-1";
    return execute_attach(world.state, std::nullopt, read_knowledge_search_request(extra));
  };
  // Backslashes in the path work as separators and come back as forward slashes.
  auto photo = attach({{"path", "pics\\Photo.PNG"}, {"maxBytes", 100}});
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ((*photo)["kind"], "image");
  EXPECT_EQ((*photo)["mimeType"], "image/png");
  EXPECT_EQ((*photo)["sizeBytes"], 100);
  EXPECT_EQ((*photo)["name"], "Photo.PNG");
  EXPECT_EQ((*photo)["scopeKind"], "document-source");
  const Json& attachment = (*photo)["llmInputAttachments"][0];
  EXPECT_EQ(attachment["workspaceRelativePath"], "knowledge/pics/Photo.PNG");
  EXPECT_EQ(attachment["absolutePath"], (docs / "pics" / "Photo.PNG").string());
  EXPECT_EQ(attachment["originalAbsolutePath"], attachment["absolutePath"]);
  EXPECT_EQ(attachment["deliveryMode"], "direct-input");
  EXPECT_EQ(attachment["requiresMultimodal"], true);
  EXPECT_EQ(attachment["size"], 100);
  // Six keys are checked by name above; the count makes a field added or dropped elsewhere fail as
  // well.
  EXPECT_EQ(attachment.size(), 12u);

  // A negative limit is not applied as a ceiling, or this one-byte clip would be refused.
  auto video = attach({{"path", "clip.mov"}, {"maxBytes", -5}});
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ((*video)["kind"], "video");

  // Each payload trips a different check. A path of spaces counts as missing, and the empty PDF is
  // reported as empty rather than as an unsupported type.
  const std::pair<Json, std::string> failures[] = {
      {{{"path", "pics/Photo.PNG"}, {"maxBytes", 99}},
       "knowledge attachment is too large for direct model input: 100 bytes > 99 bytes"},
      {{{"path", "note.md"}}, "knowledge.attach only supports image/audio/video files, got text: note.md"},
      {{{"path", "empty.pdf"}}, "knowledge attachment is empty: empty.pdf"},
      {{{"path", "folder"}}, "knowledge path is not a file: folder"},
      {{{"path", "gone.png"}}, "knowledge file does not exist: gone.png"},
      {{{"path", "  "}}, R"(Operate(resource="knowledge", operation="attach", input={...}) requires path)"},
      {{{"path", "/etc/passwd"}}, "absolute paths are not allowed"},
  };
  for (const auto& [payload, expected] : failures) {
    auto result = attach(payload);
    ASSERT_FALSE(result) << payload.dump();
    EXPECT_EQ(result.error().message(), expected);
  }
  EXPECT_EQ(execute_attach(world.state, std::nullopt, read_knowledge_search_request(Json::object())).error().message(),
            std::string(kScopeRequired));
}

}  // namespace
}  // namespace vantor::knowledge_index::query
