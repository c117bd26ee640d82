#include "shell/navigation_policy.h"

namespace vantor::shell {

namespace {

bool within_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) &&
         (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
          uri[origin.size()] == '#');
}

bool starts_with_lower(std::string_view uri, std::string_view prefix) {
  if (uri.size() < prefix.size()) return false;
  for (std::size_t at = 0; at < prefix.size(); ++at) {
    char c = uri[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[at]) return false;
  }
  return true;
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool user_gesture) {
  if (within_origin(uri, "vantor://app") || within_origin(uri, "vantor-asset://asset") || uri == "about:blank") {
    return NavigationVerdict::stay;
  }
  if (user_gesture && (starts_with_lower(uri, "https://") || starts_with_lower(uri, "http://"))) {
    return NavigationVerdict::open_in_browser;
  }
  return NavigationVerdict::refuse;
}

}  // namespace vantor::shell
