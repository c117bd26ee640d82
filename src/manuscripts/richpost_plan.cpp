#include "manuscripts/richpost_plan.h"

#include <array>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "manuscript_package/theme/layout_tokens.h"
#include "manuscripts/richpost_segment.h"
#include "manuscripts/richpost_zones.h"

namespace vantor::manuscripts {

namespace {

using manuscript_package::theme::sanitize_richpost_master_name;

// What a plan may refer to: the placeable blocks and the package's images.
struct RichpostPlanContext {
  std::map<std::string, PackageContentBlock> blocks_by_id;
  std::set<std::string> known_asset_ids;
  // Blocks already placed somewhere: a block keeps the first place that lists it.
  std::set<std::string> claimed;
};

const Json* member_of(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The trimmed text ids of a list that `known` accepts, in order, repeats kept; anything
// but a list reads as no ids.
template <typename Known>
std::vector<std::string> read_richpost_id_list(const Json* list, Known known) {
  std::vector<std::string> ids;
  if (list == nullptr || !list->is_array()) return ids;
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    std::string id(trim_text(item.get_ref<const std::string&>()));
    if (known(id)) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> read_block_ids(const Json* list, const RichpostPlanContext& context) {
  return read_richpost_id_list(list, [&](const std::string& id) { return context.blocks_by_id.contains(id); });
}

std::vector<std::string> read_asset_ids(const Json* list, const RichpostPlanContext& context) {
  return read_richpost_id_list(list, [&](const std::string& id) { return context.known_asset_ids.contains(id); });
}

// Keeps the ids not yet placed elsewhere and marks them placed.
std::vector<std::string> claim_block_ids(const std::vector<std::string>& ids, RichpostPlanContext& context) {
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    if (context.claimed.insert(id).second) kept.push_back(id);
  }
  return kept;
}

// The zones a page element names explicitly, cleaned; an empty object when none survives.
Json read_explicit_zones(const Json* zones, RichpostPlanContext& context) {
  Json stored = Json::object();
  if (zones == nullptr || !zones->is_object()) return stored;
  // Entries come in byte order of their keys, which decides which zone keeps a block
  // listed twice.
  for (const auto& [key, value] : zones->items()) {
    const auto name = sanitize_richpost_master_name(key);
    if (!name) continue;
    const std::vector<std::string> block_ids = claim_block_ids(read_block_ids(member_of(value, "blockIds"), context), context);
    const std::vector<std::string> asset_ids = read_asset_ids(member_of(value, "assetIds"), context);
    std::vector<Json> fragments;
    if (const Json* list = member_of(value, "fragments"); list != nullptr && list->is_array()) {
      for (const Json& item : *list) {
        if (!item.is_object()) continue;
        if (auto fragment = normalize_richpost_zone_fragment(item, context.blocks_by_id, context.claimed)) {
          fragments.push_back(std::move(*fragment));
        }
      }
    }
    if (block_ids.empty() && asset_ids.empty() && fragments.empty()) continue;
    stored[*name] = richpost_zone_assignment_with_fragments(block_ids, asset_ids, fragments);
  }
  return stored;
}

// The blocks a page shows, gathered from its standard zones in reading order.
Json richpost_page_block_ids(const Json& zones) {
  static constexpr std::array<const char*, 7> kZoneOrder = {"title",      "body",    "media",     "footer",
                                                            "background", "overlay", "decoration"};
  Json ids = Json::array();
  std::set<std::string> seen;
  const auto add = [&](const Json& id) {
    if (id.is_string() && seen.insert(id.get<std::string>()).second) ids.push_back(id);
  };
  for (const char* name : kZoneOrder) {
    const Json* zone = member_of(zones, name);
    if (zone == nullptr) continue;
    if (const Json* blocks = member_of(*zone, "blockIds"); blocks != nullptr && blocks->is_array()) {
      for (const Json& id : *blocks) add(id);
    }
    if (const Json* fragments = member_of(*zone, "fragments"); fragments != nullptr && fragments->is_array()) {
      for (const Json& fragment : *fragments) {
        if (const Json* id = member_of(fragment, "sourceBlockId")) add(*id);
      }
    }
  }
  return ids;
}

// One stored page made clean; nothing when it ends up showing no block and no image.
std::optional<Json> normalize_richpost_page(const Json& element, RichpostPlanContext& context) {
  const Json* template_value = member_of(element, "template");
  const std::string template_name = normalize_richpost_template(
      template_value != nullptr && template_value->is_string() ? template_value->get_ref<const std::string&>()
                                                               : std::string_view("text-stack"));
  std::optional<std::string> master;
  if (const Json* value = member_of(element, "master"); value != nullptr && value->is_string()) {
    master = sanitize_richpost_master_name(value->get_ref<const std::string&>());
  }
  if (!master) master = richpost_master_name_from_template(template_name);

  const std::vector<std::string> page_block_ids = read_block_ids(member_of(element, "blockIds"), context);
  const std::vector<std::string> page_asset_ids = read_asset_ids(member_of(element, "assetIds"), context);
  const std::string role = richpost_master_role(*master, template_name);

  Json zones = read_explicit_zones(member_of(element, "zones"), context);
  if (zones.empty()) {
    zones = build_default_richpost_zones(context.blocks_by_id, role, template_name,
                                         claim_block_ids(page_block_ids, context), page_asset_ids);
  }

  Json block_ids = richpost_page_block_ids(zones);
  std::vector<std::string> asset_ids = richpost_zone_asset_ids(zones);
  if (block_ids.empty() && asset_ids.empty()) return std::nullopt;

  Json style_overrides = Json::object();
  const Json* overrides = member_of(element, "styleOverrides");
  manuscript_package::theme::merge_richpost_css_var_object(
      style_overrides, overrides != nullptr && overrides->is_object() ? overrides : nullptr);

  Json page = Json::object();
  page["master"] = *master;
  page["template"] = template_name;
  page["blockIds"] = std::move(block_ids);
  page["assetIds"] = Json(std::move(asset_ids));
  page["zones"] = std::move(zones);
  page["styleOverrides"] = std::move(style_overrides);
  return page;
}

// A page of the overflow plan, reduced to the keys a stored page carries.
Json richpost_overflow_page(const Json& element) {
  static const std::array<std::pair<const char*, Json>, 6> kDefaults = {{
      {"master", "body"},
      {"template", "text-stack"},
      {"blockIds", Json::array()},
      {"assetIds", Json::array()},
      {"zones", Json::object()},
      {"styleOverrides", Json::object()},
  }};
  Json page = Json::object();
  for (const auto& [key, fallback] : kDefaults) {
    const Json* value = member_of(element, key);
    page[key] = value != nullptr ? *value : fallback;
  }
  return page;
}

}  // namespace

Json normalize_richpost_page_plan(const Json& plan, std::string_view title,
                                  const std::vector<PackageContentBlock>& blocks, double font_scale,
                                  double line_height_scale, const std::optional<PackageBoundAsset>& cover,
                                  const std::vector<PackageBoundAsset>& images, std::string_view source,
                                  const manuscript_package::theme::RichpostThemeSpec& theme_record) {
  RichpostPlanContext context;
  for (const PackageContentBlock& block : blocks) {
    if (block.kind != "page-break") context.blocks_by_id.emplace(block.id, block);
  }
  for (const PackageBoundAsset& asset : richpost_asset_records(cover, images)) {
    context.known_asset_ids.insert(asset.asset_id);
  }

  std::vector<Json> pages;
  if (const Json* stored_pages = member_of(plan, "pages"); stored_pages != nullptr && stored_pages->is_array()) {
    for (const Json& element : *stored_pages) {
      if (!element.is_object()) continue;
      if (auto page = normalize_richpost_page(element, context)) pages.push_back(std::move(*page));
    }
  }

  // Blocks that no page places go on pages of their own after the last one, with the
  // images no page shows yet.
  std::vector<PackageContentBlock> unassigned;
  for (const PackageContentBlock& block : blocks) {
    if (block.kind != "page-break" && !context.claimed.contains(block.id)) unassigned.push_back(block);
  }
  if (!unassigned.empty()) {
    std::set<std::string> used_assets;
    for (const Json& page : pages) {
      const Json* zones = member_of(page, "zones");
      if (zones == nullptr) continue;
      for (std::string& id : richpost_zone_asset_ids(*zones)) used_assets.insert(std::move(id));
    }
    std::vector<PackageBoundAsset> spare_images;
    for (const PackageBoundAsset& image : images) {
      if (!used_assets.contains(image.asset_id)) spare_images.push_back(image);
    }
    const Json overflow = default_richpost_page_plan(title, unassigned, std::nullopt, font_scale, line_height_scale,
                                                     spare_images, "system-overflow", theme_record);
    if (const Json* overflow_pages = member_of(overflow, "pages"); overflow_pages != nullptr && overflow_pages->is_array()) {
      for (const Json& element : *overflow_pages) pages.push_back(richpost_overflow_page(element));
    }
  }

  if (pages.empty()) {
    return default_richpost_page_plan(title, blocks, cover, font_scale, line_height_scale, images, source, theme_record);
  }
  return richpost_page_plan_value(title, source, std::move(pages));
}

std::optional<Json> normalize_richpost_default_plan_page(const Json& page,
                                                        const std::vector<const PackageContentBlock*>& page_blocks,
                                                        const std::vector<std::string>& asset_ids,
                                                        const std::set<std::string>& placed_before) {
  RichpostPlanContext context;
  for (const PackageContentBlock* block : page_blocks) {
    if (block->kind != "page-break") context.blocks_by_id.emplace(block->id, *block);
  }
  context.known_asset_ids.insert(asset_ids.begin(), asset_ids.end());
  context.claimed = placed_before;
  return normalize_richpost_page(page, context);
}

std::vector<PackageBoundAsset> richpost_asset_records(const std::optional<PackageBoundAsset>& cover,
                                                      const std::vector<PackageBoundAsset>& images) {
  std::vector<PackageBoundAsset> records;
  if (cover) records.push_back(*cover);
  records.insert(records.end(), images.begin(), images.end());
  return records;
}

}  // namespace vantor::manuscripts
