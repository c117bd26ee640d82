#include "app/app_context.h"

#include <stdexcept>

namespace vantor::app {

ApplicationContext build_context(EmbeddedAssetTable assets, const ContextTexts& texts) {
  ApplicationContext context;
  context.config = build_shell_context(texts);
  context.assets = std::make_shared<const AssetSource>(assets);
  ManifestMap manifests = build_permission_manifests();
  auto access = resolve_main_window_access(manifests);
  if (!access) throw std::runtime_error(access.error().message());
  context.authority = std::make_shared<const AccessAuthority>(std::move(manifests), std::move(*access));
  context.default_window_icon = default_window_icon();
  return context;
}

}  // namespace vantor::app
