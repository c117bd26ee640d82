#include "brand_workspace/ai_index.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "brand_workspace/paths.h"
#include "platform/atomic_file.h"
#include "state/app_state.h"

namespace vantor::brand_workspace {

namespace {

namespace fs = std::filesystem;

std::string header(std::string_view title, const std::string& generated_at) {
  return fmt::format(
      "{}\n\n<!-- generated: true; readOnly: true; canonicalSource: brand-workspace.sqlite -->\n\n生成时间：{}\n\n", title,
      generated_at);
}

std::string described(const std::optional<std::string>& text) {
  const std::string_view trimmed = text ? trim_text(*text) : std::string_view();
  return trimmed.empty() ? std::string("未填写") : std::string(trimmed);
}

void append_images(std::string& out, const std::vector<BrandWorkspaceAssetRef>& images, std::string_view indent) {
  for (const BrandWorkspaceAssetRef& image : images) {
    out += fmt::format("{}- {}: {}\n", indent, image.role, image.path);
  }
}

void append_owned_images(std::string& out, const std::map<std::string, std::vector<BrandWorkspaceAssetRef>>& by_owner,
                         const std::string& owner_id) {
  auto found = by_owner.find(owner_id);
  if (found != by_owner.end()) append_images(out, found->second, "  ");
}

std::string page_version(const BrandWorkspaceProductDetailPage& page) {
  std::vector<std::string_view> parts;
  for (const std::string& part : {std::cref(page.market), std::cref(page.locale)}) {
    if (!trim_text(part).empty()) parts.push_back(part);
  }
  if (parts.empty()) return "默认版本";
  return fmt::format("{}", fmt::join(parts, " / "));
}

std::string brand_file_name(const std::string& id) { return "brand_" + id + ".md"; }

// Files of an older index format that the Markdown files replace.
Result<void> remove_obsolete_files(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / "brands.index.json", ignored);
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return fail(os_error(error));
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.starts_with("brand_") && name.ends_with(".context.json")) fs::remove(entries->path(), ignored);
  }
  if (error) return fail(os_error(error));
  return {};
}

Result<void> write_file(const fs::path& folder, const std::string& name, const std::string& text) {
  auto target = path_inside(folder, name);
  if (!target) return fail(target.error());
  // Regenerated on every change, so a file lost to a power cut is rebuilt by the next
  // operation; flushing is enough.
  return platform::replace_file_atomically(*target, text, platform::Durability::flushed);
}

}  // namespace

std::string brand_index_line(const BrandWorkspaceBrandBundle& bundle) {
  return fmt::format("- [{}]({})：{} 个商品\n", bundle.brand.name, brand_file_name(bundle.brand.id),
                     bundle.products.size());
}

std::string brand_file_text(const BrandWorkspaceBrandBundle& bundle, const std::string& generated_at) {
  std::string out = header("# 品牌：" + bundle.brand.name, generated_at);
  out += "## 品牌描述\n\n";
  out += described(bundle.brand.description) + "\n\n";
  out += "## 品牌图片\n\n";
  if (bundle.assets.empty()) out += "- 未绑定\n";
  append_images(out, bundle.assets, "");
  out += "\n";
  for (const BrandWorkspaceProductBundle& product : bundle.products) {
    out += fmt::format("## 商品：{}\n\n", product.product.name);
    out += "### 商品描述\n\n";
    out += described(product.product.description) + "\n\n";
    out += "### 商品图片\n\n";
    if (product.assets.empty()) out += "- 未绑定\n";
    append_images(out, product.assets, "");
    out += "\n### SKU\n\n";
    if (product.skus.empty()) out += "- 未创建 SKU\n";
    for (const BrandWorkspaceSku& sku : product.skus) {
      const std::string_view variant = trim_text(sku.variant_text);
      out += variant.empty() ? fmt::format("- {}\n", sku.name) : fmt::format("- {}：{}\n", sku.name, variant);
      append_owned_images(out, product.sku_assets, sku.id);
    }
    out += "\n### 商品详情图\n\n";
    if (product.detail_pages.empty()) out += "- 未创建详情图版本\n";
    for (const BrandWorkspaceProductDetailPage& page : product.detail_pages) {
      out += fmt::format("- platformId: {}; version: {}\n", page.platform, page_version(page));
      append_owned_images(out, product.detail_page_assets, page.id);
    }
    out += "\n";
  }
  return out;
}

Result<void> rebuild_ai_index_with_connection(SQLite::Database& db, const AppState& state) {
  auto root = brand_workspace_root(state);
  if (!root) return fail(root.error());
  const fs::path folder = *root / kAiIndexFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  auto brands = select_brands(db);
  if (!brands) return fail(brands.error());
  const std::string generated_at = now_iso();
  if (auto removed = remove_obsolete_files(folder); !removed) return removed;
  std::string index = header("# 品牌资产索引", generated_at);
  for (BrandWorkspaceBrand& brand : *brands) {
    auto bundle = brand_bundle(db, std::move(brand));
    if (!bundle) return fail(bundle.error());
    index += brand_index_line(*bundle);
    // An id that cannot be a file name (saved before ids were checked, or written
    // outside the program) is listed but gets no file, so it cannot stop every rebuild.
    if (!is_safe_entity_id(bundle->brand.id)) continue;
    if (auto written = write_file(folder, brand_file_name(bundle->brand.id), brand_file_text(*bundle, generated_at));
        !written) {
      return written;
    }
  }
  return write_file(folder, kIndexFileName, index);
}

}  // namespace vantor::brand_workspace
