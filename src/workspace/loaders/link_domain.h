#pragma once

// The host part of a stored link, shared by the workspace loaders and the knowledge
// importers that record where a note came from.

#include <optional>
#include <string>
#include <string_view>

namespace vantor::workspace::loaders {

// The host of an absolute URL in lower case; none when it does not parse or has no host.
std::optional<std::string> domain_from_link(std::string_view link);

}  // namespace vantor::workspace::loaders
