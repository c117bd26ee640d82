/*
 * Works out which required steps of an authoring turn are still open and words the message that
 * closes it. The JSON result of a save yields the stored path, and that path together with the
 * manuscript text becomes a Markdown summary with a title and a link. The functions share no
 * state.
 */
#include "interactive_runtime_shared/execution_contract.h"

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "helpers/relative_paths.h"

namespace vantor::interactive_runtime_shared {

namespace {

// The first line of text, without leading "#" heading marks.
std::optional<std::string> manuscript_title_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line of nothing but marks, such as "##", ends up blank and is passed over, so "##\n#
    // Spring" gives "Spring".
    std::string_view title = trim_text(line);
    while (!title.empty() && title.front() == '#') title.remove_prefix(1);
    title = trim_text(title);
    if (!title.empty()) return std::string(title);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// A step is listed only when the contract requires it and the progress does not show it, so an
// empty list means nothing is left to do.
std::vector<std::string> InteractiveExecutionContract::missing_steps(const InteractiveExecutionProgress& progress) const {
  std::vector<std::string> steps;
  if (require_source_read && !progress.source_read) steps.emplace_back("读取素材真实文件");
  if (require_profile_read && !progress.profile_read) steps.emplace_back("读取 AI 用户档案");
  if (require_save && !progress.saved) steps.emplace_back("调用 Write(manuscripts://current) 保存稿件");
  if (require_voice_speech && !progress.speech_generated) steps.emplace_back("调用 voice.speech 生成音频");
  return steps;
}

std::optional<std::string> manuscript_save_result_path(const Json& result) {
  const Json* place = &result;
  if (result.is_object()) {
    // A "data" member decides even when it is no object: {"path":"a.md","data":null} gives
    // nothing, without a second look at the top level.
    if (auto data = result.find("data"); data != result.end()) place = &*data;
  }
  if (!place->is_object()) return std::nullopt;
  // The order is the priority; a blank or non-string value passes the choice to the next key.
  for (std::string_view key : {"filePath", "newPath", "path", "projectPath", "contentPath"}) {
    auto found = place->find(key);
    if (found == place->end() || !found->is_string()) continue;
    std::string_view trimmed = trim_text(found->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string authoring_saved_final_summary(std::string_view saved_path, std::string_view manuscript_text) {
  const std::string normalized = helpers::normalize_relative_path(saved_path);
  const std::size_t slash = normalized.rfind('/');
  std::string link_text = slash == std::string::npos ? normalized : normalized.substr(slash + 1);
  // When the last segment is no usable label, the whole path stands in, and it then also serves as
  // the title of a text that has none.
  if (link_text.empty() || link_text == "..") link_text = normalized;
  const std::string title = manuscript_title_line(manuscript_text).value_or(link_text);
  return "已完成创作并保存为稿件。\n\n- 标题：" + title + "\n- 稿件：[" + link_text + "](" +
         markdown_angle_link_href("manuscripts://" + normalized) + ")";
}

}  // namespace vantor::interactive_runtime_shared
