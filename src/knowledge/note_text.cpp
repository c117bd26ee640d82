#include "knowledge/note_text.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "migration/legacy_import.h"

namespace vantor::knowledge {

std::string truncated_plain_text(std::string_view text, std::size_t limit) {
  std::string joined;
  for (std::string_view word : split_unicode_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  if (char_count(joined) <= limit) return joined;
  std::string cut(take_chars(joined, limit));
  cut += "...";
  return cut;
}

std::vector<std::string> merge_tags_with_text(std::vector<std::string> tags, std::string_view text) {
  std::vector<std::string> merged;
  merged.reserve(tags.size());
  for (const std::string& tag : tags) {
    const std::string_view trimmed = trim_text(tag);
    if (!trimmed.empty()) merged.emplace_back(trimmed);
  }
  for (std::string& tag : migration::extract_tags_from_text(text)) {
    if (std::find(merged.begin(), merged.end(), tag) == merged.end()) merged.push_back(std::move(tag));
  }
  return merged;
}

std::string derive_note_author(const KnowledgeEntryIngestRequest& request, std::string_view kind) {
  if (request.content.author && !is_blank(*request.content.author)) {
    return std::string(trim_text(*request.content.author));
  }
  if (kind == "text-note") return "文本摘录";
  if (source_link_of(request.source)) return "原文链接";
  return "手动导入";
}

std::string note_meta_type(std::string_view kind) {
  if (kind == "text-note") return "text";
  return std::string(kind);
}

}  // namespace vantor::knowledge
