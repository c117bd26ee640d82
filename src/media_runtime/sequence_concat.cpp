#include "media_runtime/sequence_concat.h"

#include "base/text_helpers.h"

namespace vantor::media_runtime {

std::string concat_list_line(const std::filesystem::path& path) {
  const std::string text = utf8_lossy(path.string());
  std::string line = "file '";
  line.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\'') {
      line += "'\\''";
    } else {
      line.push_back(c);
    }
  }
  line += "'\n";
  return line;
}

}  // namespace vantor::media_runtime
