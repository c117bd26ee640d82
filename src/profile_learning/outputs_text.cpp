#include "profile_learning/outputs_text.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text_helpers.h"

namespace vantor::profile_learning::outputs::text {

std::string account_name(const Json& profile) {
  const std::string name = profile_text(profile, "username");
  return name.empty() ? std::string("未命名账号") : name;
}

std::string profile_text(const Json& profile, std::string_view key) {
  const Json* value = member(&profile, key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(trim_text(value->get_ref<const std::string&>()));
}

const Json* member(const Json* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

std::optional<std::string> non_blank_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& stored = value->get_ref<const std::string&>();
  if (is_blank(stored)) return std::nullopt;
  return stored;
}

std::string text_or(const Json* value, std::string_view fallback) {
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  return value->get<std::string>();
}

void append_non_blank(std::vector<std::string>& lines, const Json* value, std::string_view prefix) {
  if (auto stored = non_blank_text(value)) lines.push_back(fmt::format("{}{}", prefix, *stored));
}

std::string named_template_line(const Json& element) {
  return fmt::format("- {}：{}", text_or(member(&element, "name"), "未命名"), text_or(member(&element, "template"), ""));
}

std::string lines_or(const std::vector<std::string>& lines, std::string_view fallback) {
  if (lines.empty()) return std::string(fallback);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::vector<std::string> best_post_lines(const std::vector<NormalizedPost>& posts, std::size_t limit) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < posts.size() && i < limit; ++i) {
    const NormalizedPost& post = posts[i];
    const std::string_view title = is_blank(post.title) ? std::string_view("未命名内容") : post.title;
    lines.push_back(fmt::format("- 《{}》：赞 {} / 藏 {} / 评 {}", title, post.stats.likes, post.stats.collects,
                                post.stats.comments));
  }
  return lines;
}

std::string document(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace vantor::profile_learning::outputs::text
