#pragma once

// The one value the desktop shell is created with: the configuration and identity, the
// access authority over plug-in commands, the default window icon and the embedded
// front end. Built once per process at start-up and only read afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "app/shell_context.h"
#include "app/shell_permissions.h"

namespace vantor::app {

struct ApplicationContext {
  ShellContext config;                                     // with the package information
  std::optional<std::vector<std::uint8_t>> app_icon;       // encoded application icon: none
  WindowIcon default_window_icon;                          // refers to read-only pixels
  std::shared_ptr<const AccessAuthority> authority;
  std::shared_ptr<const AssetSource> assets;               // an allocation of its own
  std::optional<std::vector<std::string>> plugin_global_scripts;  // none
};

// Assembles the context around the embedded asset table start-up hands in. Throws when
// a built-in text does not parse (version, development address, window pattern).
ApplicationContext build_context(EmbeddedAssetTable assets, const ContextTexts& texts = {});

}  // namespace vantor::app
