#include "ai_model_manager/readiness.h"

#include <nlohmann/json.hpp>

#include "ai_model_manager/connection_checks.h"
#include "ai_model_manager/credentials.h"
#include "http_utils/text.h"

namespace vantor::ai_model_manager::readiness {

namespace text = http_utils::text;

AiReadiness readiness_from_resolved(const Json& settings, const std::optional<AiResolvedRoute>& route) {
  AiReadiness readiness;
  readiness.updated_at = text::now_iso();
  readiness.official_logged_in = credentials::official_logged_in(settings);
  readiness.can_use_official =
      readiness.official_logged_in && credentials::official_plaintext_key(settings).has_value();
  if (!route) {
    readiness.mode = "none";
    readiness.reason = "missing_source";
    return readiness;
  }
  readiness.source_id = route->source_id;
  readiness.source_name = route->source_name;
  readiness.base_url = route->base_url;
  readiness.model = route->model;
  readiness.protocol = route->protocol;

  bool official = route->source.is_object() ? credentials::source_is_official(route->source) : route->is_official;
  if (official) {
    readiness.mode = "official";
    if (!readiness.official_logged_in) {
      readiness.reason = "official_auth_required";
      return readiness;
    }
    if (!readiness.can_use_official) {
      readiness.reason = "missing_api_key";
      return readiness;
    }
  } else {
    readiness.mode = route->is_local || credentials::is_local_base_url(route->base_url) ? "local" : "custom";
  }
  bool has_key = route->api_key && !text::trim(*route->api_key).empty();
  if (text::trim(route->base_url).empty()) {
    readiness.reason = "missing_base_url";
  } else if (!has_key && readiness.mode != "local") {
    readiness.reason = "missing_api_key";
  } else if (text::trim(route->model).empty()) {
    readiness.reason = "missing_model";
  } else {
    readiness.reason = "ready";
    readiness.ready = true;
  }
  readiness.can_use_custom = readiness.ready && readiness.mode != "official";
  // A signed-in cloud route was proven by the sign-in; any other by a passed check.
  readiness.checked =
      readiness.ready && (readiness.mode == "official" || connection_checks::route_checked(settings, *route));
  return readiness;
}

namespace {
Json readiness_json(const AiReadiness& r, std::string_view base_url_key) {
  return Json{{"ready", r.ready},
              {"mode", r.mode},
              {"reason", r.reason},
              {"sourceId", r.source_id},
              {"sourceName", r.source_name},
              {std::string(base_url_key), r.base_url},
              {"model", r.model},
              {"protocol", r.protocol},
              {"officialLoggedIn", r.official_logged_in},
              {"canUseOfficial", r.can_use_official},
              {"canUseCustom", r.can_use_custom},
              {"updatedAt", r.updated_at}};
}
}  // namespace

Json readiness_to_value(const AiReadiness& readiness) {
  Json value = readiness_json(readiness, "baseURL");
  value["checked"] = readiness.checked;
  return value;
}
Json readiness_record_json(const AiReadiness& readiness) { return readiness_json(readiness, "baseUrl"); }

}  // namespace vantor::ai_model_manager::readiness
