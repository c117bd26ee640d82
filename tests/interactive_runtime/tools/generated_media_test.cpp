/*
 * Checks how generated media and saved manuscripts end up in the text of an answer. One test turns
 * tool results into image and video preview URLs, the next appends previews to an answer as
 * markdown, and the last appends a link to a session's project folder. The first two work on plain
 * values, while the link test needs an AppState with chat sessions. That test ends by making a
 * store update throw, which changes what later lookups on the same state return.
 */
#include "interactive_runtime/tools/generated_media.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

// Keeps order and duplicates, so comparing the result with a list checks the number and sequence
// of previews too. The previews' other field is not compared.
std::vector<std::string> preview_urls(const std::vector<GeneratedMediaPreview>& previews) {
  std::vector<std::string> urls;
  for (const auto& preview : previews) urls.push_back(preview.url);
  return urls;
}

TEST(ExtractGeneratedMedia, DecidesTheKindFromResultActionOrCommand) {
  // One image, one video and one entry without a preview URL. Since all cases share them, a case
  // shows which kind was chosen by which file survives: "generated-images" keeps a.png, drops
  // b.mp4 and skips the third entry.
  const Json assets = Json::array({{{"previewUrl", "/m/a.png"}}, {{"previewUrl", "/m/b.mp4"}}, {{"id", "none"}}});
  struct Case {
    std::string tool;
    Json arguments;
    Json result;
    std::vector<std::string> images;
    std::vector<std::string> videos;
  };
  // A matching result kind decides first, at the top level or under "data". With a kind of "job"
  // the action still counts, so "Image.Generate" yields the image. A command is trimmed, matched
  // without regard to case and must start with the words: "  Video Generate --prompt x" works,
  // "generate video" does not. Under the tool name "shell" even a matching kind gives nothing.
  for (const auto& [tool, arguments, result, images, videos] : {
           Case{"workflow", Json::object(), {{"kind", "generated-images"}, {"assets", assets}}, {"file:///m/a.png"}, {}},
           Case{"workflow", Json::object(), {{"data", {{"kind", "generated-images"}, {"assets", assets}}}},
                {"file:///m/a.png"}, {}},
           Case{"workflow", Json::object(), {{"kind", "generated-images"}, {"data", {{"assets", assets}}}},
                {"file:///m/a.png"}, {}},
           Case{"workflow", {{"action", "Image.Generate"}}, {{"kind", "job"}, {"assets", assets}}, {"file:///m/a.png"},
                {}},
           // A string kind that matches nothing skips "data"."kind".
           Case{"workflow", Json::object(), {{"kind", "job"}, {"data", {{"kind", "generated-videos"}, {"assets", assets}}}},
                {}, {}},
           Case{"workflow", {{"command", "  Video Generate --prompt x"}}, {{"assets", assets}}, {}, {"file:///m/b.mp4"}},
           Case{"workflow", {{"command", "generate video"}}, {{"assets", assets}}, {}, {}},
           Case{"workflow", {{"action", "video_generate"}}, {{"kind", "generated-videos"}}, {}, {}},
           Case{"shell", Json::object(), {{"kind", "generated-images"}, {"assets", assets}}, {}, {}},
       }) {
    const GeneratedMediaPreviews previews = extract_generated_media_previews_from_tool_result(tool, arguments, result);
    // Both lists are compared in each case, so a file that lands in the wrong list fails twice.
    EXPECT_EQ(preview_urls(previews.images), images) << tool << " " << arguments.dump() << " " << result.dump();
    EXPECT_EQ(preview_urls(previews.videos), videos) << tool << " " << arguments.dump() << " " << result.dump();
  }
}

TEST(AppendGeneratedMedia, AddsOnlyPreviewsTheAnswerDoesNotShow) {
  const std::vector<GeneratedMediaPreview> images = {{"a", "file:///a.png"}, {"b", "file:///b.png"}};
  // An empty answer must not leave blank lines before the heading. The alt text is numbered from 1
  // and does not use the preview's first field.
  EXPECT_EQ(append_generated_media_markdown("", "## 生成图片", images),
            "## 生成图片\n\n![generated-1](<file:///a.png>)\n\n![generated-2](<file:///b.png>)");
  // Without previews the heading is left out too, but the answer is still trimmed.
  EXPECT_EQ(append_generated_media_markdown("\n\n  done \n", "## 生成图片", {}), "done");

  struct Case {
    std::string answer;
    std::vector<GeneratedMediaPreview> previews;
    std::string expected;
  };
  // A URL counts as shown when it is the target of a markdown image or the src of an img tag in
  // either quote style; a bare mention does not count. Repeated URLs are added once, and a preview
  // with either field blank is skipped. Numbers follow what is added: with u.png already shown,
  // v.png is the second preview but becomes generated-1.
  for (const auto& [answer, previews, expected] : {
           Case{"ok", {{"a", "u.png"}, {"b", "u.png"}}, "ok\n\n## H\n\n![generated-1](<u.png>)"},
           Case{"see ![x](u.png)", {{"a", "u.png"}, {"b", "v.png"}}, "see ![x](u.png)\n\n## H\n\n![generated-1](<v.png>)"},
           Case{"<img src=\"u.png\"> <img src='v.png'>", {{"a", "u.png"}, {"b", "v.png"}},
                "<img src=\"u.png\"> <img src='v.png'>"},
           Case{"u.png mentioned", {{"a", "u.png"}}, "u.png mentioned\n\n## H\n\n![generated-1](<u.png>)"},
           Case{"x", {{"", "u.png"}, {"a", "  "}}, "x"},
       }) {
    EXPECT_EQ(append_generated_media_markdown(answer, "## H", previews), expected) << answer;
  }

  // Images come before videos, and numbering restarts at 1 under the second heading.
  EXPECT_EQ(append_generated_media_sections(" answer ", images, std::vector<GeneratedMediaPreview>{{"v", "c.mp4"}}),
            "answer\n\n## 生成图片\n\n![generated-1](<file:///a.png>)\n\n![generated-2](<file:///b.png>)"
            "\n\n## 生成视频\n\n![generated-1](<c.mp4>)");
}

store::ChatSessionRecord authoring_session(std::string id, Json metadata) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.metadata = std::move(metadata);
  return record;
}

TEST(AuthoringSavedPathLink, LinksTheProjectFolderOfAManuscriptCreationSession) {
  testing::TempHome home;
  store::AppStore store{};
  // Builds metadata that qualifies for a link, then lets a case spoil one condition through
  // "extra".
  auto authoring = [](Json project, Json extra = Json::object()) {
    Json metadata = {{"intent", "manuscript_creation"},
                     {"currentAuthoringProjectPath", std::move(project)},
                     {"currentAuthoringContentPath", "posts/my-post/content.md"}};
    // Top-level keys in "extra" replace the defaults, so {"intent": "chat"} overrides the
    // manuscript intent and leaves both paths in place.
    metadata.update(extra);
    return metadata;
  };
  store.chat_sessions = {
      authoring_session("post", authoring(" posts//my-post/ ")),
      authoring_session("md", authoring("posts/notes.md")),
      authoring_session("dotted", authoring("posts/cover.final")),
      authoring_session("hinted", {{"taskHints", {{"intent", "manuscript_creation"}}},
                                   {"currentAuthoringProjectPath", "drafts/x>y"},
                                   {"currentAuthoringContentPath", "c"}}),
      authoring_session("other", authoring("posts/my-post", {{"intent", "chat"}})),
      authoring_session("no-content", authoring("posts/my-post", {{"currentAuthoringContentPath", " "}})),
  };
  AppState state(home.root() / "vantor-state.json", std::move(store));

  struct Case {
    std::optional<std::string_view> session;
    std::string answer;
    std::string expected;
  };
  // The path " posts//my-post/ " is trimmed and its slashes collapsed, and the last segment
  // becomes the label. In the target ">" turns into %3E because it would end the <...> form early;
  // the label keeps it. Last segments with a dot, such as notes.md and cover.final, get no link.
  // An answer that already holds the link stays as it is.
  for (const auto& [session, answer, expected] : {
           Case{"post", "done ", "done \n\n保存路径：[my-post](<manuscripts://posts/my-post>)"},
           Case{"post", "see manuscripts://posts/my-post", "see manuscripts://posts/my-post"},
           Case{"hinted", "", "\n\n保存路径：[x>y](<manuscripts://drafts/x%3Ey>)"},
           Case{"md", "a", "a"},
           Case{"dotted", "a", "a"},
           Case{"other", "a", "a"},
           Case{"no-content", "a", "a"},
           Case{"missing", "a", "a"},
           Case{std::nullopt, "a", "a"},
       }) {
    EXPECT_EQ(append_authoring_saved_path_link(state, session, answer), expected) << session.value_or("-");
  }

  // Keep this after the table: once the callback has thrown, session "post", which got a link
  // above, gets none. The append call must then return the answer unchanged and not throw itself.
  EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(append_authoring_saved_path_link(state, "post", "a"), "a");
}

}  // namespace
}  // namespace vantor::interactive_runtime
