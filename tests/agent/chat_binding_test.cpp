/*
 * Turns editor chat binding requests into stored sessions and checks the id, title and metadata
 * that result. Each payload first passes through the JSON reader; the typed request that comes out
 * is then bound into a plain in-memory store, so no application state or lock is involved.
 * Bindings made in one test share its store, which lets later steps see whether a session was
 * reused or a failed binding left something behind. The reader's own error texts are checked apart
 * from binding.
 */
#include "agent/chat_binding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::agent {
namespace {

// A null metadata argument leaves the key out of the payload. Pass only payloads the reader
// accepts: the result is dereferenced even when the expectation above it has failed, so tests of
// reader errors call the reader directly.
EditorChatBindingRequest binding_request(Json session, Json metadata = nullptr) {
  Json payload{{"session", std::move(session)}};
  if (!metadata.is_null()) payload["metadata"] = std::move(metadata);
  auto request = read_editor_chat_binding_request(payload);
  EXPECT_TRUE(request) << request.error();
  return *request;
}

TEST(EditorChatBinding, ScopesBindFilesAndContextsOrFail) {
  store::AppStore store;
  // The scope matches after trimming and lower-casing, the blank contextType becomes "file", and
  // contextId stands in for the absent filePath. In the id, slash and dots turn into dashes; the
  // title is the last path segment without its last extension, so "notes/spring.draft.md" gives
  // "spring.draft".
  auto file = bind_editor_session(
      store, binding_request(Json{{"scope", " FILE "}, {"contextType", ""}, {"contextId", "notes/spring.draft.md"}}));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->id, "file-session:notes-spring-draft-md");
  EXPECT_EQ(file->title, "spring.draft");
  EXPECT_EQ(file->metadata, (Json{{"contextType", "file"},
                                  {"contextId", "notes/spring.draft.md"},
                                  {"isContextBound", true},
                                  {"editorBindingVersion", 1},
                                  {"editorBindingScope", "file"},
                                  {"initialContext", "当前聊天窗口正处于文件模式，正在编辑的文件文件路径是notes/spring.draft.md"}}));

  // A context binding keeps the placeholder title instead of taking one from the path. The mode
  // label goes into the opening text, and targetPath is stored trimmed.
  auto context = bind_editor_session(
      store, binding_request(Json{{"scope", "Context"}, {"contextType", "video"}, {"contextId", "p/1"},
                                  {"modeLabel", "剪辑"}, {"targetPath", " a/b.mp4 "}}));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->id, "context-session:video:p-1");
  EXPECT_EQ(context->title, "New Chat");
  EXPECT_EQ((*context->metadata)["associatedFilePath"], "a/b.mp4");
  EXPECT_EQ((*context->metadata)["initialContext"], "当前聊天窗口正处于剪辑模式，正在编辑的文件文件路径是a/b.mp4");

  struct Case {
    Json session;
    std::string error;
  };
  // The second case differs from the successful file binding above in that filePath is present but
  // blank: contextId replaces a missing path, not an empty one.
  for (const auto& c : std::vector<Case>{
           {Json{{"scope", "folder"}, {"contextType", "x"}, {"contextId", "y"}}, "unsupported editor chat binding scope: folder"},
           {Json{{"scope", "file"}, {"filePath", " "}, {"contextType", ""}, {"contextId", "a.md"}},
            "filePath is required for file-bound editor chat"},
           {Json{{"scope", "context"}, {"contextType", "x"}, {"contextId", " "}, {"initialContext", " "}},
            "contextId is required for context-bound editor chat"},
       }) {
    // The store still holds the two sessions bound above, so the count is compared before and
    // after each failure.
    const std::size_t before = store.chat_sessions.size();
    auto failed = bind_editor_session(store, binding_request(c.session));
    ASSERT_FALSE(failed) << c.error;
    EXPECT_EQ(failed.error().message(), c.error);
    EXPECT_EQ(store.chat_sessions.size(), before);
  }
}

TEST(EditorChatBinding, RebindingReplacesTheWholeMetadata) {
  store::AppStore store;
  // targetPath differs from filePath so that the opening text shows which of the two it was built
  // from.
  const Json session{{"scope", "file"}, {"filePath", "a.md"}, {"contextType", "file"}, {"contextId", "a.md"},
                     {"targetPath", "other.md"}};
  // "first" and version 3 are values the second binding must not carry over.
  ASSERT_TRUE(bind_editor_session(store, binding_request(session, Json{{"first", true}, {"editorBindingVersion", 3}})));
  // A path given in the metadata wins for associatedFilePath, while the opening text still names
  // targetPath. The package kind replaces the plain word for file in that text.
  auto second = bind_editor_session(
      store, binding_request(session, Json{{"associatedFilePath", "kept.md"}, {"associatedPackageKind", "视频"}}));
  ASSERT_TRUE(second);
  // The same file yields the same session id, so the second binding reuses the session.
  ASSERT_EQ(store.chat_sessions.size(), 1u);
  const Json& metadata = *second->metadata;
  EXPECT_FALSE(metadata.contains("first"));
  EXPECT_EQ(metadata["editorBindingVersion"], 1);
  EXPECT_EQ(metadata["associatedFilePath"], "kept.md");
  EXPECT_EQ(metadata["initialContext"], "当前聊天窗口正处于文件模式，正在编辑的视频文件路径是other.md");

  // Metadata that is not an object counts as none: the binding succeeds and the package kind of
  // the previous one is gone.
  auto ignored = bind_editor_session(store, binding_request(session, Json::array({1})));
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(ignored->metadata->contains("associatedPackageKind"));
}

TEST(EditorChatBinding, ReaderUsesTheJsonLibrarysErrors) {
  EXPECT_EQ(read_editor_chat_binding_request(Json{{"session", {{"scope", "file"}, {"contextType", "x"}}}}).error().message(),
            "missing field `contextId`");
  // A session may also come as an array, read by position, but it must then have all nine
  // elements; three are refused by length.
  EXPECT_EQ(read_editor_chat_binding_request(Json{{"session", Json::array({"file", nullptr, "x"})}}).error().message(),
            "invalid length 3, expected struct EditorChatSessionBinding with 9 elements");
  // Nulls are accepted in the last five places, so the four leading values are enough for a file
  // binding.
  auto from_array = read_editor_chat_binding_request(
      Json{{"session", Json::array({"file", "a.md", "file", "a.md", nullptr, nullptr, nullptr, nullptr, nullptr})}});
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->session.file_path, "a.md");
  EXPECT_NE(read_editor_chat_binding_request(Json{{"session", {{"scope", 5}, {"contextType", "x"}, {"contextId", "y"}}}})
                .error()
                .message()
                .find("invalid type: integer `5`"),
            std::string::npos);
}

}  // namespace
}  // namespace vantor::agent
