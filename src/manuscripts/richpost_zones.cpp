#include "manuscripts/richpost_zones.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "manuscripts/richpost_incremental.h"
#include "manuscripts/richpost_segment.h"

namespace vantor::manuscripts {

namespace {

using manuscript_package::theme::RichpostThemeSpec;
using manuscript_package::theme::sanitize_richpost_master_name;

Json richpost_text_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

Json richpost_zone_of_ids(const std::vector<std::string>& block_ids, const std::vector<std::string>& asset_ids) {
  return richpost_zone_assignment_with_fragments(block_ids, asset_ids, {});
}

void append_unique(std::vector<std::string>& list, const std::string& id) {
  for (const std::string& present : list) {
    if (present == id) return;
  }
  list.push_back(id);
}

Json richpost_plan_page(std::string_view master, std::vector<std::string> block_ids, std::vector<std::string> asset_ids,
                        Json zones) {
  Json page = Json::object();
  page["master"] = std::string(master);
  page["template"] = "text-stack";
  page["blockIds"] = richpost_text_list(block_ids);
  page["assetIds"] = richpost_text_list(asset_ids);
  page["zones"] = std::move(zones);
  page["styleOverrides"] = Json::object();
  return page;
}

}  // namespace

std::string normalize_richpost_template(std::string_view template_name) {
  const std::string_view trimmed = trim_text(template_name);
  for (const std::string_view known : {"cover", "quote", "ending", "text-image", "image-focus"}) {
    if (trimmed == known) return std::string(known);
  }
  return "text-stack";
}

std::string richpost_master_name_from_template(std::string_view template_name) {
  const std::string normalized = normalize_richpost_template(template_name);
  if (normalized == "cover" || normalized == "ending") return normalized;
  return "body";
}

std::string richpost_master_role(std::string_view master_name, std::string_view template_name) {
  if (const auto cleaned = sanitize_richpost_master_name(master_name)) {
    if (*cleaned == "body" || *cleaned == "cover" || *cleaned == "ending") return *cleaned;
  }
  return richpost_master_name_from_template(template_name);
}

Json richpost_zone_assignment_with_fragments(const std::vector<std::string>& block_ids,
                                             const std::vector<std::string>& asset_ids,
                                             const std::vector<Json>& fragments) {
  Json zone = Json::object();
  if (!block_ids.empty()) zone["blockIds"] = richpost_text_list(block_ids);
  if (!asset_ids.empty()) zone["assetIds"] = richpost_text_list(asset_ids);
  if (!fragments.empty()) zone["fragments"] = Json(fragments);
  return zone;
}

Json build_default_richpost_zones(const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                  std::string_view master_role, std::string_view template_name,
                                  const std::vector<std::string>& block_ids,
                                  const std::vector<std::string>& asset_ids) {
  std::vector<std::string> title_ids;
  std::vector<std::string> body_ids;
  for (const std::string& id : block_ids) {
    const auto found = blocks_by_id.find(id);
    const bool heading = found != blocks_by_id.end() && found->second.kind == "heading";
    if (heading && body_ids.empty()) {
      title_ids.push_back(id);
    } else {
      body_ids.push_back(id);
    }
  }
  // A cover always shows something in its title area.
  if (master_role == "cover" && title_ids.empty() && !body_ids.empty()) {
    title_ids.push_back(body_ids.front());
    body_ids.erase(body_ids.begin());
  }

  Json zones = Json::object();
  if (!title_ids.empty()) zones["title"] = richpost_zone_of_ids(title_ids, {});
  if (!body_ids.empty()) zones["body"] = richpost_zone_of_ids(body_ids, {});
  if (!asset_ids.empty()) {
    if (master_role == "cover" || master_role == "ending") {
      zones["background"] = richpost_zone_of_ids({}, asset_ids);
    } else if (normalize_richpost_template(template_name) == "image-focus") {
      zones["background"] = richpost_zone_of_ids({}, {asset_ids.front()});
      if (asset_ids.size() > 1) {
        zones["media"] = richpost_zone_of_ids({}, std::vector<std::string>(asset_ids.begin() + 1, asset_ids.end()));
      }
    } else {
      zones["media"] = richpost_zone_of_ids({}, asset_ids);
    }
  }
  return zones;
}

std::vector<std::string> richpost_zone_asset_ids(const Json& zones) {
  std::vector<std::string> ids;
  if (!zones.is_object()) return ids;
  static constexpr std::array<const char*, 7> kZoneOrder = {"background", "media",  "footer", "overlay",
                                                            "decoration", "title", "body"};
  for (const char* name : kZoneOrder) {
    const auto zone = zones.find(name);
    if (zone == zones.end() || !zone->is_object()) continue;
    const auto assets = zone->find("assetIds");
    if (assets == zone->end() || !assets->is_array()) continue;
    for (const Json& item : *assets) {
      if (item.is_string()) ids.push_back(item.get<std::string>());
    }
  }
  return ids;
}

Json richpost_default_plan_page(const RichpostAutoPageDraft& draft, std::size_t index, std::size_t page_count,
                                const std::optional<std::string>& asset_id, bool cover_styled) {
  std::string master = "body";
  if (page_count == 1) {
    if (cover_styled) master = "cover";
  } else if (index == 0) {
    master = "cover";
  } else if (index == page_count - 1) {
    master = "ending";
  }
  std::vector<std::string> page_assets;
  if (asset_id) page_assets.push_back(*asset_id);

  std::vector<std::string> block_ids = draft.title_block_ids;
  for (const std::string& id : draft.body_block_ids) append_unique(block_ids, id);
  for (const Json& fragment : draft.fragments) {
    const auto source_id = fragment.find("sourceBlockId");
    if (source_id != fragment.end() && source_id->is_string()) append_unique(block_ids, source_id->get<std::string>());
  }

  Json zones = Json::object();
  if (!draft.title_block_ids.empty()) zones["title"] = richpost_zone_of_ids(draft.title_block_ids, {});
  // The segmenter never leaves whole blocks and fragments on one page; should it, both
  // stay visible rather than one of them silently missing from the page.
  if (!draft.fragments.empty() || !draft.body_block_ids.empty()) {
    zones["body"] = richpost_zone_assignment_with_fragments(draft.body_block_ids, {}, draft.fragments);
  }
  if (!page_assets.empty()) zones["media"] = richpost_zone_of_ids({}, page_assets);
  return richpost_plan_page(master, std::move(block_ids), page_assets, std::move(zones));
}

std::vector<std::string> richpost_plan_asset_ids(const std::optional<PackageBoundAsset>& cover,
                                                 const std::vector<PackageBoundAsset>& images) {
  std::vector<std::string> asset_ids;
  if (cover) asset_ids.push_back(cover->asset_id);
  for (const PackageBoundAsset& image : images) asset_ids.push_back(image.asset_id);
  return asset_ids;
}

Json richpost_empty_plan_page(const std::vector<std::string>& asset_ids) {
  // Nothing to place (no blocks, or page breaks only): one body page, showing the first
  // image when there is one.
  std::vector<std::string> page_assets;
  if (!asset_ids.empty()) page_assets.push_back(asset_ids.front());
  Json zones = build_default_richpost_zones({}, "body", "text-stack", {}, page_assets);
  return richpost_plan_page("body", {}, page_assets, std::move(zones));
}

Json default_richpost_page_plan(std::string_view title, const std::vector<PackageContentBlock>& blocks,
                                const std::optional<PackageBoundAsset>& cover, double font_scale,
                                double line_height_scale, const std::vector<PackageBoundAsset>& images,
                                std::string_view source, const RichpostThemeSpec& theme_record) {
  const std::vector<std::string> asset_ids = richpost_plan_asset_ids(cover, images);
  const RichpostPagination run =
      richpost_default_pagination(blocks, theme_record, font_scale, line_height_scale);
  std::vector<Json> pages;
  const std::size_t page_count = run.drafts.size();
  const bool cover_styled = richpost_theme_is_cover_styled(theme_record);
  for (std::size_t index = 0; index < page_count; ++index) {
    pages.push_back(richpost_default_plan_page(
        *run.drafts[index], index, page_count,
        index < asset_ids.size() ? std::optional<std::string>(asset_ids[index]) : std::nullopt, cover_styled));
  }
  if (pages.empty()) pages.push_back(richpost_empty_plan_page(asset_ids));
  return richpost_page_plan_value(title, source, std::move(pages));
}

RichpostPagination richpost_default_pagination(const std::vector<PackageContentBlock>& blocks,
                                               const RichpostThemeSpec& theme_record, double font_scale,
                                               double line_height_scale) {
  // A first estimate of the page count, then passes until the count settles: which pages
  // are cover and ending changes their room, and with it the count.
  const auto run_for = [&](std::size_t total) {
    return full_richpost_pagination(blocks, theme_record, total, font_scale, line_height_scale);
  };
  std::size_t estimate = std::max<std::size_t>(run_for(1).drafts.size(), 1);
  RichpostPagination run;
  for (int pass = 1; pass <= 4; ++pass) {
    run = run_for(estimate);
    const std::size_t count = std::max<std::size_t>(run.drafts.size(), 1);
    if (count == estimate) break;
    estimate = count;
  }
  return run;
}

const RichpostPagination& richpost_default_pagination(const std::vector<PackageContentBlock>& blocks,
                                                      const RichpostThemeSpec& theme_record, double font_scale,
                                                      double line_height_scale, RichpostPaginationMemo& memo,
                                                      std::uint64_t version) {
  // The passes of the plain form above, each run cut by the memo.
  const auto run_for = [&](std::size_t total) -> const RichpostPagination& {
    return memo.run(blocks, theme_record, total, font_scale, line_height_scale);
  };
  std::size_t estimate = std::max<std::size_t>(run_for(1).drafts.size(), 1);
  const RichpostPagination* run = nullptr;
  for (int pass = 1; pass <= 4; ++pass) {
    run = &run_for(estimate);
    const std::size_t count = std::max<std::size_t>(run->drafts.size(), 1);
    if (count == estimate) break;
    estimate = count;
  }
  memo.settle(version);
  return *run;
}

Json richpost_page_plan_value(std::string_view title, std::string_view source, std::vector<Json> pages) {
  pages = assign_richpost_page_ids(std::move(pages));
  Json plan = Json::object();
  plan["version"] = 1;
  plan["title"] = std::string(title);
  plan["generatedAt"] = now_ms();
  plan["source"] = std::string(source);
  plan["pageCount"] = pages.size();
  plan["pages"] = Json(std::move(pages));
  return plan;
}

std::vector<Json> assign_richpost_page_ids(std::vector<Json> pages) {
  for (std::size_t index = 0; index < pages.size(); ++index) {
    if (pages[index].is_object()) pages[index]["id"] = "page-" + std::to_string(index + 1);
  }
  return pages;
}

}  // namespace vantor::manuscripts
