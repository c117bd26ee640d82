#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

// Opening a folder or file to hand it to the confinement program so that what is bound
// is exactly what was looked at: the path is walked from "/" one name at a time, each
// opened without following a link (O_PATH | O_NOFOLLOW), and a link met on the way is
// followed by reading the link that was opened. No swap of a name for a link between
// the look and the bind can change the result, because the bind uses the descriptor.
namespace vantor::platform::checked_path {

struct CheckedPath {
  process::SharedFd fd;   // an O_PATH descriptor of what the path named
  std::string real_path;  // its place with every link resolved
  bool is_directory = false;
};

// The walk of absolute `path`. A link that lies inside one of `untrusted_folders` (real
// paths: folders a command may change) may lead elsewhere inside them, but when the
// walk followed such a link and ends outside all of them it answers nothing: that link
// is a redirection the command could have planted. Nothing as well when a name on the
// way is missing, a link chain goes on past 40 links, or the path is not absolute.
std::optional<CheckedPath> open_checked(const std::string& path, const std::vector<std::string>& untrusted_folders);

// Whether `path` is `folder` or lies inside it (both absolute, no trailing slash but "/").
bool is_same_or_inside(const std::string& path, const std::string& folder);

}  // namespace vantor::platform::checked_path
