#pragma once

// The channels of the cover template catalogue. Each call that changes the catalogue
// holds the catalogue file's lock from its read to the end of its pruning, so concurrent
// saves neither lose each other's templates nor prune an image another save has just
// stored.

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::library {

// "cover:templates:list": {"success": true, "templates": [public forms, newest first]}.
Result<Json> cover_templates_list(AppState& state);

// "cover:templates:save": the template under "template", or the payload itself, saved over
// the template with its "id" (or added); answers the template and the whole new list.
Result<Json> cover_templates_save(AppState& state, const Json& payload);

// "cover:templates:delete": removes every template with the "templateId"; refuses
// "缺少模板 id" and "模板不存在".
Result<Json> cover_templates_delete(AppState& state, const Json& payload);

// "cover:templates:import-legacy": saves each element of "templates" in turn, all or none.
Result<Json> cover_templates_import_legacy(AppState& state, const Json& payload);

// "cover:save-template-image": stores the "imageSource" under the cover folder (named after
// "fileHint") and answers its "previewUrl" and "relativePath"; refuses "缺少模板图".
Result<Json> cover_save_template_image(AppState& state, const Json& payload);

}  // namespace vantor::library
