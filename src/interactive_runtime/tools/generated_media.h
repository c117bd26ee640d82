#pragma once

// Makes generated media and saved manuscripts visible in a turn's final answer even
// when the model does not mention them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "workspace/loaders/media_preview.h"

namespace vantor {
class AppState;
}

namespace vantor::interactive_runtime {

using workspace::loaders::GeneratedMediaPreview;

// The previews of one tool call, in the order the tool listed its assets; at most one
// of the two lists is non-empty.
struct GeneratedMediaPreviews {
  std::vector<GeneratedMediaPreview> images;
  std::vector<GeneratedMediaPreview> videos;
};

// The generated images or videos of a "workflow" call's result. The kind comes from the
// result's "kind" (else "data"."kind") being "generated-images" or "generated-videos",
// else from the call's action key ("imagegenerate", "videogenerate"), else from a
// "command" beginning "image generate" or "video generate"; the assets from the
// result's "assets" array, else "data"."assets". Every other tool gives nothing.
GeneratedMediaPreviews extract_generated_media_previews_from_tool_result(std::string_view tool_name,
                                                                         const Json& arguments, const Json& result);

// The trimmed answer followed by a section "{heading}\n\n![generated-1](<url>)\n\n..."
// of the previews it does not already show (as a Markdown target or an HTML "src"),
// each address once; the trimmed answer alone when no preview is left.
std::string append_generated_media_markdown(std::string_view answer, std::string_view heading,
                                            std::span<const GeneratedMediaPreview> previews);

// The image section ("## 生成图片"), then the video section ("## 生成视频").
std::string append_generated_media_sections(std::string_view answer, std::span<const GeneratedMediaPreview> images,
                                            std::span<const GeneratedMediaPreview> videos);

// For a manuscript-creation session with a current authoring project folder, the answer
// followed by "\n\n保存路径：[{name}](<manuscripts://{path}>)" unless it already names
// that target; otherwise (or when the store cannot be read) the answer unchanged.
std::string append_authoring_saved_path_link(AppState& state, std::optional<std::string_view> session_id,
                                             std::string_view answer);

}  // namespace vantor::interactive_runtime
