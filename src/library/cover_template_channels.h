#pragma once

// The channels of the cover template catalogue. Each call that changes the catalogue
// holds the catalogue file's lock from its read to the end of its pruning, so concurrent
// saves neither lose each other's templates nor prune an image another save has just
// stored.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "library/cover_templates.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// "cover:templates:list": {"success": true, "templates": [public forms, newest first]}.
Result<Json> cover_templates_list(AppState& state);

// The requests of the channels below, each read once from its channel payload. A
// template's keys are "id", "name", "templateImage", "referenceImages" (a list of
// texts), "count" (a whole number), "styleHint", "titleGuide", "promptSwitches" (any
// value), "model", "quality", "updatedAt", "prompt", "aspectRatio", "size", "projectId"
// and "titlePrefix"; null counts as absent, except under "promptSwitches", where it
// clears the stored switches. A value of a kind its key does not take counts as missing.

// "cover:templates:save": the template under "template" (an object), else the payload's
// own template keys.
struct CoverTemplateSaveRequest {
  CoverTemplateInput input;
};
Result<CoverTemplateSaveRequest> read_cover_template_save_request(const Json& payload);

// "cover:templates:delete": {templateId} (trimmed; none when missing or blank).
struct CoverTemplateDeleteRequest {
  std::optional<std::string> template_id;
};
Result<CoverTemplateDeleteRequest> read_cover_template_delete_request(const Json& payload);

// "cover:templates:import-legacy": {templates}, a list of templates (none when missing).
struct CoverTemplateImportRequest {
  std::vector<CoverTemplateInput> templates;
};
Result<CoverTemplateImportRequest> read_cover_template_import_request(const Json& payload);

// "cover:save-template-image": {imageSource, fileHint} (trimmed; the hint "template" when
// missing or blank).
struct CoverTemplateImageRequest {
  std::optional<std::string> image_source;
  std::string file_hint;
};
Result<CoverTemplateImageRequest> read_cover_template_image_request(const Json& payload);

// The calls below that store images take the reach of their caller: a local file it may
// not copy in is refused ({"error": "只能使用工作区内的文件作为模板图", "success": false})
// and the catalogue is left as it was.

// Saves the template over the template with its id (or adds it); answers the template
// and the whole new list.
Result<Json> cover_templates_save(AppState& state, const CoverTemplateSaveRequest& request,
                                  TemplateImageReach reach);

// Removes every template with the id; refuses "缺少模板 id" and "模板不存在".
Result<Json> cover_templates_delete(AppState& state, const CoverTemplateDeleteRequest& request);

// Saves each template in turn, all or none; no template answers an empty list.
Result<Json> cover_templates_import_legacy(AppState& state, const CoverTemplateImportRequest& request,
                                           TemplateImageReach reach);

// Stores the image source under the cover folder (named after the hint) and answers its
// "previewUrl" and "relativePath"; refuses "缺少模板图".
Result<Json> cover_save_template_image(AppState& state, const CoverTemplateImageRequest& request,
                                       TemplateImageReach reach);

}  // namespace vantor::library
