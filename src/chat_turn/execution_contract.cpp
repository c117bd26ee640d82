#include "chat_turn/execution_contract.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"

namespace vantor::chat_turn {

namespace {

// The first line of text, without leading "#" heading marks.
std::optional<std::string> manuscript_title_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view title = trim_text(line);
    while (!title.empty() && title.front() == '#') title.remove_prefix(1);
    title = trim_text(title);
    if (!title.empty()) return std::string(title);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

bool contract_flag_is_true(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool contract_text_equals(const Json& object, std::string_view key, std::string_view wanted) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == wanted;
}

}  // namespace

bool InteractiveExecutionContract::active() const {
  return require_source_read || require_profile_read || require_save || require_voice_speech;
}

InteractiveExecutionContract interactive_execution_contract_from_metadata(const Json& metadata) {
  InteractiveExecutionContract contract;
  if (!metadata.is_object()) return contract;
  if (auto hints = metadata.find("taskHints"); hints != metadata.end() && hints->is_object()) {
    contract.require_source_read = contract_flag_is_true(*hints, "requireSourceRead");
    contract.require_profile_read = contract_flag_is_true(*hints, "requireProfileRead");
    contract.require_save = contract_flag_is_true(*hints, "requireSave");
    contract.require_voice_speech = contract_flag_is_true(*hints, "requireVoiceSpeech");
    contract.save_artifact = payload_string(*hints, "saveArtifact");
  }
  if (!contract.require_voice_speech) contract.require_voice_speech = metadata_requires_voice_speech(metadata);
  return contract;
}

bool metadata_requires_voice_speech(const Json& metadata) {
  return metadata.is_object() && contract_text_equals(metadata, "contextType", "generation-agent") &&
         contract_text_equals(metadata, "generationTarget", "audio");
}

bool metadata_has_interactive_execution_contract(const Json& metadata) {
  if (metadata.is_object()) {
    if (auto hints = metadata.find("taskHints"); hints != metadata.end() && hints->is_object()) {
      for (std::string_view key : {"requireSourceRead", "requireProfileRead", "requireSave", "requireVoiceSpeech"}) {
        if (contract_flag_is_true(*hints, key)) return true;
      }
    }
  }
  return metadata_requires_voice_speech(metadata);
}

const std::vector<std::string_view>& interactive_execution_contract_keys() {
  static const std::vector<std::string_view> keys = {
      "taskHints",       "intent",          "platform",       "taskType",
      "formatTarget",    "executionProfile", "artifactType",  "writeTarget",
      "requiredSkill",   "allowedTools",    "allowedAppCliActions", "allowedOperateActions",
      "allowedWriteTargets", "saveSubdir",  "deferredDiscovery", "teamEscalation",
      "sourcePlatform",  "sourceNoteId",    "sourceMode",     "sourceTitle",
      "sourceManuscriptPath", "forceMultiAgent", "forceLongRunningTask"};
  return keys;
}

bool clear_interactive_execution_contract_metadata(Json& metadata) {
  if (!metadata.is_object()) return false;
  bool removed = false;
  for (std::string_view key : interactive_execution_contract_keys()) {
    if (auto found = metadata.find(key); found != metadata.end()) {
      metadata.erase(found);
      removed = true;
    }
  }
  return removed;
}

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
    if (auto data = result.find("data"); data != result.end()) place = &*data;
  }
  if (!place->is_object()) return std::nullopt;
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
  if (link_text.empty() || link_text == "..") link_text = normalized;
  const std::string title = manuscript_title_line(manuscript_text).value_or(link_text);
  return "已完成创作并保存为稿件。\n\n- 标题：" + title + "\n- 稿件：[" + link_text + "](" +
         markdown_angle_link_href("manuscripts://" + normalized) + ")";
}

}  // namespace vantor::chat_turn
