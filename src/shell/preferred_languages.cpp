#include "shell/preferred_languages.h"

#include <algorithm>
#include <string_view>

namespace vantor::shell {

namespace {

bool is_tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    // "zh_CN.UTF-8@pinyin": the language and territory come before the codeset and the
    // modifier.
    std::string tag(std::string_view(name).substr(0, name.find_first_of(".@")));
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    if (!std::all_of(tag.begin(), tag.end(), is_tag_character)) continue;
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace vantor::shell
