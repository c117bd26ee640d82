#include "interactive_runtime/tools/generated_media.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_store.h"
#include "helpers/relative_paths.h"
#include "interactive_runtime/tools/structured_results.h"
#include "workspace/loaders/generated_media_preview.h"

namespace vantor::interactive_runtime {

namespace {

enum class GeneratedMediaKind { none, image, video };

GeneratedMediaKind media_kind_from_kind_text(const Json& holder) {
  if (!holder.is_object()) return GeneratedMediaKind::none;
  auto kind = holder.find("kind");
  if (kind == holder.end() || !kind->is_string()) return GeneratedMediaKind::none;
  if (*kind == "generated-images") return GeneratedMediaKind::image;
  if (*kind == "generated-videos") return GeneratedMediaKind::video;
  return GeneratedMediaKind::none;
}

bool has_string_kind(const Json& holder) {
  return holder.is_object() && holder.contains("kind") && holder["kind"].is_string();
}

GeneratedMediaKind generated_media_kind(const Json& arguments, const Json& result) {
  if (has_string_kind(result)) {
    if (auto kind = media_kind_from_kind_text(result); kind != GeneratedMediaKind::none) return kind;
  } else if (const Json* data = json_member(&result, "data")) {
    if (auto kind = media_kind_from_kind_text(*data); kind != GeneratedMediaKind::none) return kind;
  }
  const std::string action_key = normalized_app_cli_action_key(arguments);
  if (action_key == "imagegenerate") return GeneratedMediaKind::image;
  if (action_key == "videogenerate") return GeneratedMediaKind::video;
  if (const Json* command = json_member(&arguments, "command"); command && command->is_string()) {
    const std::string text = ascii_lower(trim_text(command->get_ref<const std::string&>()));
    if (text.starts_with("image generate")) return GeneratedMediaKind::image;
    if (text.starts_with("video generate")) return GeneratedMediaKind::video;
  }
  return GeneratedMediaKind::none;
}

const Json* generated_media_assets(const Json& result) {
  if (const Json* assets = json_member(&result, "assets"); assets && assets->is_array()) return assets;
  const Json* nested = json_member(json_member(&result, "data"), "assets");
  return nested && nested->is_array() ? nested : nullptr;
}

bool answer_shows_url(std::string_view answer, std::string_view url) {
  if (answer.empty()) return false;
  const std::string u(url);
  return answer.find("](" + u + ")") != std::string_view::npos ||
         answer.find("src=\"" + u + "\"") != std::string_view::npos ||
         answer.find("src='" + u + "'") != std::string_view::npos;
}

}  // namespace

GeneratedMediaPreviews extract_generated_media_previews_from_tool_result(std::string_view tool_name,
                                                                         const Json& arguments, const Json& result) {
  GeneratedMediaPreviews previews;
  if (tool_name != "workflow") return previews;
  const GeneratedMediaKind kind = generated_media_kind(arguments, result);
  if (kind == GeneratedMediaKind::none) return previews;
  const Json* assets = generated_media_assets(result);
  if (!assets) return previews;
  const bool images = kind == GeneratedMediaKind::image;
  auto& target = images ? previews.images : previews.videos;
  for (const Json& asset : *assets) {
    if (auto preview = workspace::loaders::generated_media_preview_from_asset(asset, images ? "image" : "video")) {
      target.push_back(std::move(*preview));
    }
  }
  return previews;
}

std::string append_generated_media_markdown(std::string_view answer, std::string_view heading,
                                            std::span<const GeneratedMediaPreview> previews) {
  const std::string_view trimmed = trim_text(answer);
  std::set<std::string_view> seen_urls;
  std::string lines;
  std::size_t number = 0;
  for (const GeneratedMediaPreview& preview : previews) {
    if (is_blank(preview.id) || is_blank(preview.url)) continue;
    if (!seen_urls.insert(preview.url).second) continue;
    if (answer_shows_url(trimmed, trim_text(preview.url))) continue;
    if (number > 0) lines += "\n\n";
    lines += fmt::format("![generated-{}](<{}>)", ++number, preview.url);
  }
  if (number == 0) return std::string(trimmed);
  const std::string section = fmt::format("{}\n\n{}", heading, lines);
  if (trimmed.empty()) return section;
  return fmt::format("{}\n\n{}", trimmed, section);
}

std::string append_generated_media_sections(std::string_view answer, std::span<const GeneratedMediaPreview> images,
                                            std::span<const GeneratedMediaPreview> videos) {
  // Without images to add, the first step would only copy the trimmed answer, which
  // may be a whole long text, for the second to copy it again.
  const bool adds_images = std::any_of(images.begin(), images.end(), [](const GeneratedMediaPreview& preview) {
    return !is_blank(preview.id) && !is_blank(preview.url);
  });
  if (!adds_images) return append_generated_media_markdown(trim_text(answer), "## 生成视频", videos);
  const std::string with_images = append_generated_media_markdown(answer, "## 生成图片", images);
  return append_generated_media_markdown(with_images, "## 生成视频", videos);
}

std::string append_authoring_saved_path_link(AppState& state, std::optional<std::string_view> session_id,
                                             std::string_view answer) {
  if (!session_id) return std::string(answer);
  auto project = chat_turn::authoring_project_path_for_session(state, *session_id);
  if (!project || !*project) return std::string(answer);
  const std::string path = helpers::normalize_relative_path(**project);
  const std::size_t slash = path.rfind('/');
  const std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only extension-less project folders get a link; files are shown by the answer itself.
  if (path.empty() || path.ends_with(".md") || file_name.find('.') != std::string::npos) return std::string(answer);
  const std::string target = "manuscripts://" + path;
  if (answer.find(target) != std::string_view::npos) return std::string(answer);
  return fmt::format("{}\n\n保存路径：[{}]({})", answer, file_name.empty() ? path : file_name,
                     markdown_angle_link_href(target));
}

}  // namespace vantor::interactive_runtime
