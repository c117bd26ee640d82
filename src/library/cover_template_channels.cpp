#include "library/cover_template_channels.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/payload.h"
#include "knowledge/meta_file_lock.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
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

// Builds one template over the first template with its id and puts it in that
// template's place, or at the end.
Result<CoverTemplateRecord> save_template_into(AppState& state, std::vector<CoverTemplateRecord>& templates,
                                               const CoverTemplateInput& input, TemplateImageReach reach) {
  auto found = templates.end();
  if (std::optional<std::string> id = normalize_optional_string(input.id)) {
    found = std::find_if(templates.begin(), templates.end(),
                         [&](const CoverTemplateRecord& record) { return record.id == *id; });
  }
  std::optional<CoverTemplateRecord> existing;
  if (found != templates.end()) existing = *found;
  Result<CoverTemplateRecord> record = cover_template_record_from_input(state, input, existing, reach);
  if (!record) return fail(record.error());
  if (found != templates.end()) {
    *found = *record;
  } else {
    templates.push_back(*record);
  }
  return record;
}

// A local image the caller may not have copied in is refused like the channels' other
// refusals, so the caller reads why; any other failed build stays an error.
Result<Json> refused_or_failed(Error error) {
  if (error.is(ErrorKind::refused)) return refusal(error.message());
  return fail(std::move(error));
}

Result<void> write_template_catalog_and_prune(AppState& state, const std::vector<CoverTemplateRecord>& templates) {
  if (auto written = persist_cover_template_catalog(state, templates); !written) return written;
  return prune_cover_template_assets(state, templates);
}

// The save's top level: a template's own keys and, beside them, "template", which holds
// the template's keys instead when it is sent, whatever it holds.
struct CoverTemplateSaveWire : CoverTemplateInput {
  std::optional<Json> nested;
};

struct CoverTemplateDeleteWire {
  std::optional<std::string> template_id;
};

// Each element is a template in the form the save takes at its top level.
struct CoverTemplateImportWire {
  std::optional<std::vector<Json>> templates;
};

struct CoverTemplateImageWire {
  std::optional<std::string> image_source;
  std::optional<std::string> file_hint;
};

}  // namespace

}  // namespace vantor::library

namespace vantor {

namespace {

using library::CoverTemplateInput;

constexpr auto kCoverTemplateInputFields = std::make_tuple(
    record_io::optional("id", &CoverTemplateInput::id), record_io::optional("name", &CoverTemplateInput::name),
    record_io::optional("templateImage", &CoverTemplateInput::template_image),
    record_io::optional("referenceImages", &CoverTemplateInput::reference_images),
    record_io::optional("count", &CoverTemplateInput::count),
    record_io::optional("styleHint", &CoverTemplateInput::style_hint),
    record_io::optional("titleGuide", &CoverTemplateInput::title_guide),
    record_io::defaulted("promptSwitches", &CoverTemplateInput::prompt_switches),
    record_io::optional("model", &CoverTemplateInput::model),
    record_io::optional("quality", &CoverTemplateInput::quality),
    record_io::optional("updatedAt", &CoverTemplateInput::updated_at),
    record_io::optional("prompt", &CoverTemplateInput::prompt),
    record_io::optional("aspectRatio", &CoverTemplateInput::aspect_ratio),
    record_io::optional("size", &CoverTemplateInput::size),
    record_io::optional("projectId", &CoverTemplateInput::project_id),
    record_io::optional("titlePrefix", &CoverTemplateInput::title_prefix));

}  // namespace

VANTOR_RECORD(library::CoverTemplateInput, "CoverTemplateInput", kCoverTemplateInputFields);

VANTOR_RECORD(library::CoverTemplateSaveWire, "CoverTemplateSaveRequest",
    kCoverTemplateInputFields, optional("template", &library::CoverTemplateSaveWire::nested));

VANTOR_RECORD(library::CoverTemplateDeleteWire, "CoverTemplateDeleteRequest",
    optional("templateId", &library::CoverTemplateDeleteWire::template_id));

VANTOR_RECORD(library::CoverTemplateImportWire, "CoverTemplateImportRequest",
    optional("templates", &library::CoverTemplateImportWire::templates));

VANTOR_RECORD(library::CoverTemplateImageWire, "CoverTemplateImageRequest",
    optional("imageSource", &R::image_source), optional("fileHint", &R::file_hint));

}  // namespace vantor

namespace vantor::library {

// The template's keys are read as the payload accessors read keys, so a value of a kind
// its key does not take is missing (a template under "template" that is no object has no
// keys, and so no name).
Result<CoverTemplateSaveRequest> read_cover_template_save_request(const Json& payload) {
  auto wire = record_io::read_payload_request<CoverTemplateSaveWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  if (!wire->nested) return CoverTemplateSaveRequest{static_cast<CoverTemplateInput&&>(std::move(*wire))};
  auto input = record_io::read_payload_request<CoverTemplateInput>(*wire->nested);
  if (!input) return fail(std::move(input.error()));
  return CoverTemplateSaveRequest{std::move(*input)};
}

Result<CoverTemplateDeleteRequest> read_cover_template_delete_request(const Json& payload) {
  auto wire = record_io::read_payload_request<CoverTemplateDeleteWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return CoverTemplateDeleteRequest{normalize_optional_string(std::move(wire->template_id))};
}

Result<CoverTemplateImportRequest> read_cover_template_import_request(const Json& payload) {
  auto wire = record_io::read_payload_request<CoverTemplateImportWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  CoverTemplateImportRequest request;
  for (const Json& element : wire->templates.value_or(std::vector<Json>{})) {
    auto input = record_io::read_payload_request<CoverTemplateInput>(element);
    if (!input) return fail(std::move(input.error()));
    request.templates.push_back(std::move(*input));
  }
  return request;
}

Result<CoverTemplateImageRequest> read_cover_template_image_request(const Json& payload) {
  auto wire = record_io::read_payload_request<CoverTemplateImageWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return CoverTemplateImageRequest{normalize_optional_string(std::move(wire->image_source)),
                                   normalize_optional_string(std::move(wire->file_hint)).value_or("template")};
}

Result<Json> cover_templates_list(AppState& state) {
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  order_templates_newest_first(*templates);
  return Json{{"success", true}, {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_templates_save(AppState& state, const CoverTemplateSaveRequest& request,
                                  TemplateImageReach reach) {
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  Result<CoverTemplateRecord> saved = save_template_into(state, *templates, request.input, reach);
  if (!saved) return refused_or_failed(std::move(saved.error()));
  order_templates_newest_first(*templates);
  if (auto done = write_template_catalog_and_prune(state, *templates); !done) return fail(done.error());
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  return Json{{"success", true},
              {"template", cover_template_public_value(*cover, *saved)},
              {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_templates_delete(AppState& state, const CoverTemplateDeleteRequest& request) {
  const std::optional<std::string>& id = request.template_id;
  if (!id) return refusal("缺少模板 id");
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  if (std::erase_if(*templates, [&](const CoverTemplateRecord& record) { return record.id == *id; }) == 0) {
    return refusal("模板不存在");
  }
  if (auto done = write_template_catalog_and_prune(state, *templates); !done) return fail(done.error());
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  return Json{{"success", true}, {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_templates_import_legacy(AppState& state, const CoverTemplateImportRequest& request,
                                           TemplateImageReach reach) {
  const std::vector<CoverTemplateInput>* legacy = &request.templates;
  if (legacy->empty()) {
    return Json{{"imported", 0}, {"success", true}, {"templates", Json::array()}};
  }
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<std::vector<CoverTemplateRecord>> templates = read_cover_template_catalog(state);
  if (!templates) return fail(templates.error());
  for (const CoverTemplateInput& element : *legacy) {
    if (auto saved = save_template_into(state, *templates, element, reach); !saved) {
      return refused_or_failed(std::move(saved.error()));
    }
  }
  order_templates_newest_first(*templates);
  if (auto done = write_template_catalog_and_prune(state, *templates); !done) return fail(done.error());
  Result<fs::path> cover = workspace::cover_root(state);
  if (!cover) return fail(cover.error());
  return Json{{"imported", legacy->size()}, {"success", true}, {"templates", public_template_list(*cover, *templates)}};
}

Result<Json> cover_save_template_image(AppState& state, const CoverTemplateImageRequest& request,
                                       TemplateImageReach reach) {
  const std::optional<std::string>& source = request.image_source;
  if (!source) return refusal("缺少模板图");
  const std::string& hint = request.file_hint;
  // Not entered in the catalogue: the next save names it, or its pruning removes it.
  Result<knowledge::MetaFileLock> lock = lock_template_catalog(state);
  if (!lock) return fail(lock.error());
  Result<StoredCoverTemplateImage> stored = persist_cover_template_image_source(state, *source, hint, reach);
  if (!stored) return refused_or_failed(std::move(stored.error()));
  return Json{{"previewUrl", std::move(stored->preview_url)},
              {"relativePath", std::move(stored->relative_path)},
              {"success", true}};
}

}  // namespace vantor::library
