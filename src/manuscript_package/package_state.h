#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

// The package state object: what the front end shows of one manuscript package after
// every package operation, built afresh from the package folder's files.
namespace vantor::manuscript_package {

// The state of the package at the folder, or an error text.
Result<Json> get_manuscript_package_state(const std::filesystem::path& package_path);
// The same, with the rich-post page plan the caller has just written in hand instead of
// reading it back (none: read it).
Result<Json> get_manuscript_package_state(const std::filesystem::path& package_path, const Json* richpost_page_plan);

}  // namespace vantor::manuscript_package
