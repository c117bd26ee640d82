/*
 * Gives logging a decimal time stamp and flattens a relative path into a single file name.
 */
#include "logging/helpers_seam.h"

#include <algorithm>
#include <vector>

#include "clock.h"

namespace vantor::logging::helpers_seam {

std::string now_iso() { return std::to_string(std::max<std::int64_t>(now_ms(), 0)); }

std::string slug_from_relative_path(std::string_view text) {
  std::string normalized(text);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  std::string joined;
  std::size_t start = 0;
  // The bound includes the end, so an empty text or a trailing slash yields one last empty
  // segment, which is skipped. For example ".\src\a.cpp" gives "src/a.cpp", then "src-a-cpp".
  while (start <= normalized.size()) {
    std::size_t end = normalized.find('/', start);
    if (end == std::string::npos) end = normalized.size();
    std::string_view segment(normalized.data() + start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!joined.empty()) joined.push_back('/');
      joined.append(segment);
    }
    start = end + 1;
  }
  for (char& c : joined) {
    if (c == '/' || c == '.') c = '-';
  }
  return joined.empty() ? "root" : joined;
}

}  // namespace vantor::logging::helpers_seam
