#include "voice_service/voice_list.h"

#include <unordered_set>
#include <vector>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "voice_service/subject_voice.h"
#include "voice_service/system_voices.h"
#include "voice_service/voice_config.h"
#include "voice_service/voice_delete.h"
#include "voice_service/voice_http.h"
#include "voice_service/voice_items.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::voice_service {

namespace {

// The list being built with the names of the subjects' voices and every id placed.
struct VoiceListBuilder {
  std::vector<Json> voices;
  std::unordered_set<std::string> seen_names;
  std::unordered_set<std::string> seen_ids;

  void append_if_new(Json item) {
    auto voice_id = voice_list_item_id(item);
    if (voice_id && seen_ids.insert(*voice_id).second) voices.push_back(std::move(item));
  }

  Json answer(std::string_view key, Json value) {
    return Json{{std::string(key), std::move(value)}, {"success", true}, {"voices", std::move(voices)}};
  }
};

std::string name_key(std::string_view name) { return ascii_lower(trim_text(name)); }

bool is_system_voice(const Json& item) {
  auto flag = item.find("systemVoice");
  if (flag != item.end() && flag->is_boolean()) {
    if (flag->get<bool>()) return true;
  } else {
    auto older = item.find("system_voice");
    if (older != item.end() && older->is_boolean() && older->get<bool>()) return true;
  }
  return payload_string(item, "source") == "system";
}

// Whether a gateway voice belongs to the effective model.
bool belongs_to_model(const Json& item, std::string_view model) {
  if (trim_text(model).empty()) return true;
  if (!item.is_object()) return false;
  if (is_system_voice(item)) return is_minimax_tts_model(model);
  if (voice_target_tts_model(item)) return voice_mapping_matches_model(item, model);
  const std::string wanted = normalized_model_key(model);
  for (std::string_view key : {"supportedModels", "supported_models", "ttsModels", "tts_models"}) {
    auto models = item.find(key);
    if (models == item.end() || !models->is_array()) continue;
    for (const Json& supported : *models) {
      if (supported.is_string() && normalized_model_key(supported.get<std::string>()) == wanted) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

Result<Json> list_voices(AppState& state, const VoiceListRequest& request) {
  const auto& requested_model = request.model;

  if (auto loaded = workspace::loaders::ensure_store_hydrated_for_subjects(state); !loaded) return fail(loaded.error());
  auto subject_items = persistence::with_store(state, [&](const store::AppStore& store) {
    return subject_voice_items_for_model(store.subjects, requested_model.value_or(""));
  });
  if (!subject_items) return fail(subject_items.error());

  VoiceListBuilder list;
  for (Json& item : *subject_items) {
    if (!voice_list_item_is_usable(item)) continue;
    if (auto name = voice_list_item_name(item)) list.seen_names.insert(name_key(*name));
    list.append_if_new(std::move(item));
  }

  auto config = resolve_voice_config(state, request.gateway);
  if (!config) {
    if (!requested_model || is_minimax_tts_model(*requested_model)) {
      append_minimax_system_voices(list.voices, list.seen_ids);
    }
    return list.answer("configError", config.error().message());
  }

  const std::string model = requested_model ? *requested_model : config->tts_model;
  const bool minimax = is_minimax_tts_model(model);
  const VoiceHttpClient client{kVoiceListTimeoutSecs};
  const std::string url = gateway_url(*config, "/audio/voices") + "?model=" + encode_url_component(model);
  auto response = send_voice_request(authorized_request(client, "GET", url, config->api_key));
  if (!response) {
    if (minimax) append_minimax_system_voices(list.voices, list.seen_ids);
    return list.answer("remoteError", response.error().message());
  }
  const std::string body = utf8_lossy(response->body);
  if (!is_success_status(response->status)) {
    if (minimax) append_minimax_system_voices(list.voices, list.seen_ids);
    return list.answer("remoteError", "voice list failed with HTTP " + http_status_text(response->status) + ": " + body);
  }

  Json raw = voice_body_value(response->body);
  for (Json& item : voice_list_items_from_value(raw)) {
    if (!belongs_to_model(item, model)) continue;
    if (!voice_list_item_is_usable(item)) {
      // A failed or cancelled voice only clutters the gateway; what the deletion
      // answers does not change the list.
      if (auto voice_id = voice_list_item_id(item)) (void)delete_platform_voice(*config, *voice_id);
      continue;
    }
    if (auto name = voice_list_item_name(item); name && list.seen_names.contains(name_key(*name))) continue;
    list.append_if_new(std::move(item));
  }
  if (minimax) append_minimax_system_voices(list.voices, list.seen_ids);
  return list.answer("raw", std::move(raw));
}

Result<Json> get_voice(const AppState& state, const VoiceLookupRequest& request) {
  const auto& voice_id = request.voice_id;
  if (!voice_id) return fail("voice.get requires voiceId");
  auto config = resolve_voice_config(state, request.gateway);
  if (!config) return fail(config.error());
  const VoiceHttpClient client{kVoiceListTimeoutSecs};
  const std::string url = gateway_url(*config, "/audio/voices/" + encode_url_component(*voice_id));
  auto response = send_voice_request(authorized_request(client, "GET", url, config->api_key));
  if (!response) return fail(response.error());
  if (!is_success_status(response->status)) {
    return fail("voice get failed with HTTP " + http_status_text(response->status) + ": " +
                utf8_lossy(response->body));
  }
  return Json{{"success", true}, {"voice", voice_body_value(response->body)}};
}

}  // namespace vantor::voice_service
