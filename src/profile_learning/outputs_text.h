#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "profile_learning/posts.h"

// Lines and values shared by the Markdown learning files. Missing, null or mistyped JSON
// values never fail here: they read as absent or empty.
namespace vantor::profile_learning::outputs::text {

// The profile's `username` trimmed when it is a text that is not blank, else "未命名账号".
std::string account_name(const Json& profile);

// The profile's `key` trimmed when it is a text that is not blank, else "".
std::string profile_text(const Json& profile, std::string_view key);

// The member `key` of an object value; null when absent or not an object.
const Json* member(const Json* value, std::string_view key);

// The value as stored when it is a text that is not blank; else absent.
std::optional<std::string> non_blank_text(const Json* value);

// The value when it is a text (even an empty one); else `fallback`.
std::string text_or(const Json* value, std::string_view fallback);

// Appends "<prefix><text>" when the value is a text that is not blank (written as stored).
void append_non_blank(std::vector<std::string>& lines, const Json* value, std::string_view prefix);

// "- name：template" of a formula element: its `name` text else "未命名", its `template`
// text else "".
std::string named_template_line(const Json& element);

// The lines joined with "\n" (no final line break), or `fallback` when there are none.
std::string lines_or(const std::vector<std::string>& lines, std::string_view fallback);

// "- 《title》：赞 L / 藏 C / 评 M" for each of the first `limit` posts; the title as
// stored, "未命名内容" when blank.
std::vector<std::string> best_post_lines(const std::vector<NormalizedPost>& posts, std::size_t limit);

// Every line followed by "\n", the last one included.
std::string document(const std::vector<std::string>& lines);

}  // namespace vantor::profile_learning::outputs::text
