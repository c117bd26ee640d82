#include "library/cover_template_channels.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/payload.h"
#include "knowledge/meta_file_lock.h"
#include "library/cover_templates.h"
#include "library/refusal.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::library {

namespace fs = std::filesystem;

namespace {

// Newest "updatedAt" first, compared as text; equal times keep their order.
void order_templates_newest_first(std::vector<CoverTemplateRecord>& templates) {
  std::stable_sort(templates.begin(), templates.end(),
                   [](const CoverTemplateRecord& a, const CoverTemplateRecord& b) { return a.updated_at > b.updated_at; });
}

Json public_template_list(const fs::path& cover, const std::vector<CoverTemplateRecord>& templates) {
  Json list = Json::array();
  for (const CoverTemplateRecord& record : templates) list.push_back(cover_template_public_value(cover, record));
  return list;
}

// The lock of the catalogue file, which also guards the template images: held from the
// catalogue's read until its pruning is done.
Result<knowledge::MetaFileLock> lock_template_catalog(AppState& state) {
  Result<fs::path> templates = cover_templates_root(state);
  if (!templates) return fail(templates.error());
  return Result<knowledge::MetaFileLock>(std::in_place, *templates / "catalog.json");
}

// Builds one template payload over the first template with its "id" and puts it in that
// template's place, or at the end.
Result<CoverTemplateRecord> save_template_into(AppState& state, std::vector<CoverTemplateRecord>& templates,
                                      const Json& template_payload) {
  auto found = templates.end();
  if (std::optional<std::string> id = payload_string(template_payload, "id")) {
    found = std::find_if(templates.begin(), templates.end(),
                         [&](const CoverTemplateRecord& record) { return record.id == *id; });
  }
  std::optional<CoverTemplateRecord> existing;
  if (found != templates.end()) existing = *found;
  Result<CoverTemplateRecord> record = cover_template_record_from_payload(state, template_payload, existing);
  if (!record) return fail(record.error());
  if (found != templates.end()) {
    *found = *record;
  } else {
    templates.push_back(*record);
  }
  return record;
}

Result<void> write_template_catalog_and_prune(AppState& state, const std::vector<CoverTemplateRecord>& templates) {
  if (auto written = persist_cover_template_catalog(state, templates); !written) return written;
  return prune_cover_template_assets(state, templates);
}

}  // namespace

Result<Json> cover_templates_list(AppState& state) {
  Result<fs::path> cover = cover_root(state);
  if (!cover) return fail(cover.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  order_templates_newest_first(*templates);
  return Json{{"success", true}, {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_templates_save(AppState& state, const Json& payload) {
  const Json template_payload = payload_field(payload, "template").value_or(payload);
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  Result<CoverTemplateRecord> saved = save_template_into(state, *templates, template_payload);
  if (!saved) return fail(saved.error());
  order_templates_newest_first(*templates);
  if (auto done = write_template_catalog_and_prune(state, *templates); !done) return fail(done.error());
  Result<fs::path> cover = cover_root(state);
  if (!cover) return fail(cover.error());
  return Json{{"success", true},
              {"template", cover_template_public_value(*cover, *saved)},
              {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_templates_delete(AppState& state, const Json& payload) {
  std::optional<std::string> id = payload_string(payload, "templateId");
  if (!id) return refusal("缺少模板 id");
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  if (std::erase_if(*templates, [&](const CoverTemplateRecord& record) { return record.id == *id; }) == 0) {
    return refusal("模板不存在");
  }
  if (auto done = write_template_catalog_and_prune(state, *templates); !done) return fail(done.error());
  Result<fs::path> cover = cover_root(state);
  if (!cover) return fail(cover.error());
  return Json{{"success", true}, {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_templates_import_legacy(AppState& state, const Json& payload) {
  std::optional<Json> legacy = payload_field(payload, "templates");
  if (!legacy || !legacy->is_array() || legacy->empty()) {
    return Json{{"imported", 0}, {"success", true}, {"templates", Json::array()}};
  }
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  for (const Json& element : *legacy) {
    if (auto saved = save_template_into(state, *templates, element); !saved) return fail(saved.error());
  }
  order_templates_newest_first(*templates);
  if (auto done = write_template_catalog_and_prune(state, *templates); !done) return fail(done.error());
  Result<fs::path> cover = cover_root(state);
  if (!cover) return fail(cover.error());
  return Json{{"imported", legacy->size()}, {"success", true}, {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_save_template_image(AppState& state, const Json& payload) {
  std::optional<std::string> source = payload_string(payload, "imageSource");
  if (!source) return refusal("缺少模板图");
  const std::string hint = payload_string(payload, "fileHint").value_or("template");
  // Not entered in the catalogue: the next save names it, or its pruning removes it.
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<StoredCoverTemplateImage> stored = persist_cover_template_image_source(state, *source, hint);
  if (!stored) return fail(stored.error());
  return Json{{"previewUrl", std::move(stored->preview_url)},
              {"relativePath", std::move(stored->relative_path)},
              {"success", true}};
}

}  // namespace vantor::library
