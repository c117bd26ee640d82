/*
 * Builds theme objects from a manifest, with a fixed built-in theme as fallback. Both public
 * functions go through the same snapshot check, so the state and the catalog agree on whether a
 * snapshot counts. The folder argument is unnamed and unused: results depend on the manifest
 * alone.
 */
#include "manuscript_package/richpost_theme.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text_helpers.h"
#include "manuscript_package/package_json.h"

namespace vantor::manuscript_package {

using json_values::text_member;

namespace {

Json builtin_theme_state() {
  return Json{{"description", "青蓝渐变背景配合浅色玻璃纸张卡片，适合清爽、观点型、留白感较强的图文。"},
              {"id", kBuiltinRichpostThemeIdLegacy},
              {"label", "薄荷清透"},
              {"source", "builtin"}};
}

// The manifest's snapshot of its chosen theme, as a theme state; nothing when the
// manifest chooses no theme or keeps no usable snapshot of it.
std::optional<Json> snapshot_theme_state(const Json& manifest) {
  const auto chosen = text_member(manifest, "richpostThemeId");
  const Json* snapshot = json_member(&manifest, "richpostThemeSnapshot");
  if (snapshot == nullptr || !snapshot->is_object()) return std::nullopt;
  const auto id = text_member(*snapshot, "id");
  if (!id || is_blank(*id)) return std::nullopt;
  // Ids are compared trimmed, so " a " still matches "a". A snapshot of another theme than the
  // chosen one is refused, while a missing or blank choice lets the snapshot stand by itself.
  if (chosen && !is_blank(*chosen) && trim_text(*chosen) != trim_text(*id)) return std::nullopt;
  return Json{{"description", text_member(*snapshot, "description").value_or("")},
              {"id", std::string(trim_text(*id))},
              {"label", text_member(*snapshot, "label").value_or(std::string(trim_text(*id)))},
              {"source", text_member(*snapshot, "source").value_or("custom")}};
}

}  // namespace

Json richpost_theme_state_value(const std::filesystem::path&, const Json& manifest) {
  return snapshot_theme_state(manifest).value_or(builtin_theme_state());
}

Json richpost_theme_catalog_value_for_manifest(const std::filesystem::path&, const Json& manifest) {
  std::vector<Json> themes{builtin_theme_state()};
  // A snapshot carrying the built-in id is left out here, which keeps the ids in the list unique.
  if (auto snapshot = snapshot_theme_state(manifest); snapshot && (*snapshot)["id"] != kBuiltinRichpostThemeIdLegacy) {
    themes.push_back(std::move(*snapshot));
  }
  std::stable_sort(themes.begin(), themes.end(), [](const Json& a, const Json& b) {
    // Taking the id by string reference needs it to be a JSON string, which both theme builders
    // above guarantee.
    return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
  });
  return Json(themes);
}

}  // namespace vantor::manuscript_package
