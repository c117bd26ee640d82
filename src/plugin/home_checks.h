#pragma once

// The checks of a manifest's home block and of its interface's default prompts.

#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "plugin/manifest.h"

namespace vantor::plugin {

// One of the twelve home data source names, compared exactly.
bool is_known_plugin_home_source(std::string_view name);

// A short author text: after collapsing white-space runs to one space it must not be
// empty ("<label> must not be empty") and must hold at most `max_chars` characters
// ("<label> must be at most <max> chars").
Result<void> validate_short_plugin_text(std::string_view text, std::string_view label, std::size_t max_chars);

// The interface's defaultPrompt: a string or an array of at most 3 strings, each 1 to
// 128 characters after collapsing.
Result<void> validate_default_prompts(const Json& value);

// The home block: the "ui.home" capability when it has entries, at most 12 entries per
// list, ids, kinds, data sources, targets, titles, labels and prompts.
Result<void> validate_plugin_home(const RawOrveltPluginManifest& manifest);

}  // namespace vantor::plugin
