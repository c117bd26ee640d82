#pragma once

#include <string>
#include <string_view>

// Stand-ins for the shared workspace helpers that logging uses before those helpers
// exist in the tree. They behave as the shared ones are meant to, and callers in
// this folder go through them only, so the swap is one include and one namespace.
namespace vantor::logging::helpers_seam {

// The current time as epoch milliseconds in decimal text ("0" before 1970).
std::string now_iso();

// A text usable as one file name: backslashes become slashes, empty and "." segments
// are dropped, then every "/" and "." becomes "-"; an empty result gives "root".
std::string slug_from_relative_path(std::string_view text);

}  // namespace vantor::logging::helpers_seam
