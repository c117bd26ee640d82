#pragma once

#include <filesystem>
#include <string_view>

namespace vantor::commands::manuscripts {

// The export file path with the wanted extension (leading dots of `extension` dropped):
// unchanged when its extension already matches ignoring ASCII case or its file name
// holds a dot; a name without a dot gets "." and the extension; a path without a usable
// (UTF-8) file name, or ending in "..", gets the file name "export.<extension>".
std::filesystem::path ensure_export_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace vantor::commands::manuscripts
