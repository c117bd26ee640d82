#include "agent/chat_send_request.h"

#include <algorithm>
#include <utility>

#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/text.h"

namespace vantor::agent::chat {

namespace {

// Characters that end an inline mention's name besides white space.
bool is_mention_terminator(char32_t code_point) {
  if (is_unicode_white_space(code_point)) return true;
  switch (code_point) {
    case U'!': case U'"': case U'#': case U'\'': case U'(': case U')': case U',': case U'.':
    case U':': case U';': case U'<': case U'>': case U'?': case U'@': case U'[': case U']':
    case U'！': case U'（': case U'）': case U'，': case U'：': case U'；': case U'？':
    case U'。': case U'《': case U'》': case U'【': case U'】':
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kMentionNameMaxChars = 64;

std::string mention_key(std::string_view name) {
  return http_utils::text::unicode_lower(trim_text(name));
}

}  // namespace

std::optional<std::string> send_task_intent(const ChatSendRequest& request) {
  if (request.task_hints) {
    if (auto intent = payload_string(*request.task_hints, "taskIntent")) return intent;
  }
  const std::string text = http_utils::text::unicode_lower(request.message + "\n" + request.display_content);
  static const std::pair<std::string_view, std::vector<std::string_view>> groups[] = {
      {"video", {"视频", "video", "mp4"}},
      {"image", {"图片", "图像", "封面", "配图", "image"}},
      {"voice", {"语音", "声音", "音频", "tts", "voice", "audio"}},
  };
  for (const auto& [intent, keywords] : groups) {
    for (std::string_view keyword : keywords) {
      if (text.find(keyword) != std::string::npos) return std::string(intent);
    }
  }
  return std::nullopt;
}

std::vector<std::string> extract_inline_asset_mention_names(std::string_view text) {
  std::vector<std::string> names;
  std::vector<std::string> keys;
  std::size_t pos = 0;
  bool in_name = false;
  std::string name;
  std::size_t name_chars = 0;
  auto finish_name = [&] {
    std::string trimmed(trim_text(name));
    std::string key = mention_key(trimmed);
    if (!trimmed.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      names.push_back(trimmed);
      keys.push_back(std::move(key));
    }
    name.clear();
    name_chars = 0;
    in_name = false;
  };
  while (pos < text.size()) {
    utf8proc_int32_t code_point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    std::string_view character = text.substr(pos, step);
    pos += step;
    if (!in_name) {
      if (code_point == U'@') in_name = true;
      continue;
    }
    if (length > 0 && is_mention_terminator(static_cast<char32_t>(code_point))) {
      finish_name();
      if (code_point == U'@') in_name = true;
      continue;
    }
    name.append(character);
    if (++name_chars == kMentionNameMaxChars) finish_name();
  }
  if (in_name) finish_name();
  return names;
}

std::vector<Json> merge_inline_asset_mentions_from_store(const store::AppStore& store, std::string_view message,
                                                         std::string_view display_text,
                                                         std::vector<Json> asset_references) {
  std::vector<std::string> names = extract_inline_asset_mention_names(message);
  for (auto& name : extract_inline_asset_mention_names(display_text)) names.push_back(std::move(name));
  for (const auto& name : names) {
    const std::string key = mention_key(name);
    bool picked = std::any_of(asset_references.begin(), asset_references.end(), [&](const Json& reference) {
      auto found = reference.is_object() ? reference.find("name") : reference.end();
      return reference.is_object() && found != reference.end() && found->is_string() &&
             mention_key(found->get_ref<const std::string&>()) == key;
    });
    if (picked) continue;
    const store::SubjectRecord* match = nullptr;
    std::size_t matches = 0;
    for (const auto& subject : store.subjects) {
      if (mention_key(subject.name) == key) {
        match = &subject;
        ++matches;
      }
    }
    if (matches == 1) {
      asset_references.push_back(Json{{"type", "asset"}, {"assetId", match->id}, {"name", match->name}});
    }
  }
  return asset_references;
}

}  // namespace vantor::agent::chat
