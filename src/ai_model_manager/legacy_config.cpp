#include "ai_model_manager/legacy_config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/manager.h"
#include "ai_model_manager/protocol_inference.h"
#include "http_utils/text.h"
#include "platform/atomic_file.h"
#include "platform/damaged_file.h"

namespace vantor::ai_model_manager::legacy_config {

namespace text = http_utils::text;
using text::payload_string;

namespace {

// Scope name and older model key of every per-scope setting, in table order.
constexpr std::pair<std::string_view, std::string_view> kScopeModelKeys[] = {
    {"wander", "model_name_wander"},          {"team", "model_name_chatroom"},
    {"knowledge", "model_name_knowledge"},    {"kestrix", "model_name_kestrix"},
    {"transcription", "transcription_model"}, {"embedding", "embedding_model"},
    {"image", "image_model"},                 {"video", "video_model"},
    {"visualIndex", "visual_index_model"},    {"videoAnalysis", "video_analysis_model"},
    {"voiceTts", "voice_tts_model"},          {"voiceClone", "voice_clone_model"},
};

// Serialises writers of the file in this process. Recursive, so that a change holding the
// file can write it through the same functions as everyone else.
std::recursive_mutex file_mutex;

std::string first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = payload_string(object, key)) return *value;
  }
  return "";
}

std::string id_of(const Json& source) {
  if (!source.is_object()) return "";
  auto it = source.find("id");
  if (it == source.end() || !it->is_string()) return "";
  return text::trim_copy(it->get_ref<const std::string&>());
}

Json derived_routes(const Json& settings, const std::string& default_source_id) {
  Json routes = Json::object();
  std::string chat_model = payload_string(settings, "model_name").value_or("");
  routes["chat"] = default_route(default_source_id, chat_model);
  for (auto [scope, key] : {std::pair<std::string_view, std::string_view>{"wander", "model_name_wander"},
                            {"team", "model_name_chatroom"},
                            {"knowledge", "model_name_knowledge"},
                            {"kestrix", "model_name_kestrix"}}) {
    routes[std::string(scope)] = default_route(default_source_id, payload_string(settings, key).value_or(chat_model));
  }
  for (std::size_t i = 4; i < std::size(kScopeModelKeys); ++i) {
    auto [scope, key] = kScopeModelKeys[i];
    if (auto model = payload_string(settings, key)) routes[std::string(scope)] = default_route(default_source_id, *model);
  }
  return routes;
}

std::optional<std::string> nonblank_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = text::trim_copy(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The file holds keys: the shared writer creates its temporary sibling exclusively with
// mode 0600 under a name no other writer uses, syncs it and renames it over the target,
// so the file is never readable by others and a crash leaves the old or the new one whole.
Result<void> write_file_atomically(const std::filesystem::path& folder, const std::filesystem::path& target,
                                   const std::string& contents) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  return platform::replace_file_atomically(target, contents, platform::Durability::synced);
}

// Whether a provider list read from the file still carries a key: the file is meant to
// name sources only, yet older versions wrote their keys into it.
bool providers_hold_a_secret(const Json& providers) {
  for (const Json& provider : providers) {
    if (!provider.is_object()) continue;
    for (std::string_view key : {"apiKey", "key", "api_key"}) {
      auto it = provider.find(key);
      if (it == provider.end() || it->is_null()) continue;
      if (it->is_string() && text::trim(it->get_ref<const std::string&>()).empty()) continue;
      return true;
    }
  }
  return false;
}

}  // namespace

std::filesystem::path model_config_path(const std::filesystem::path& store_path) {
  std::filesystem::path folder = store_path.parent_path();
  if (folder.empty()) folder = ".";
  return folder / kModelConfigFileName;
}

Json default_route(std::string_view source_id, std::string_view model) {
  return Json{{"mode", source_id.empty() ? "inherit" : "custom"},
              {"sourceId", std::string(source_id)},
              {"model", std::string(model)}};
}

std::optional<std::string> route_model(const Json& routes, std::string_view scope_name) {
  if (!routes.is_object()) return std::nullopt;
  auto it = routes.find(scope_name);
  if (it == routes.end()) return std::nullopt;
  std::string model = ai_model_manager::route_model(*it);
  if (model.empty()) return std::nullopt;
  return model;
}

Json provider_without_secrets(const Json& source) { return credentials::source_without_secrets(source); }

std::string clone_model_for_voice_tts_model(std::string_view tts_model, std::string_view configured_clone) {
  std::string lowered = text::ascii_lower(text::trim(tts_model));
  if (text::contains(lowered, "cosyvoice")) return "cosyvoice-v3.5-plus-voice-clone";
  if (lowered.starts_with("speech-") || lowered.starts_with("speech_") || text::contains(lowered, "minimax")) {
    return "minimax-voice-clone";
  }
  std::string configured = text::trim_copy(configured_clone);
  if (!configured.empty()) return configured;
  return "cosyvoice-v3.5-plus-voice-clone";
}

void normalize_voice_model_routes_with_priority(Json& routes, const Json& settings, bool routes_first) {
  std::optional<std::string> tts;
  if (routes_first) {
    tts = route_model(routes, "voiceTts");
    if (!tts) tts = payload_string(settings, "voice_tts_model");
  } else {
    tts = payload_string(settings, "voice_tts_model");
    if (!tts) tts = route_model(routes, "voiceTts");
  }
  if (!tts) tts = payload_string(settings, "tts_model");
  if (!tts || text::trim(*tts).empty()) return;

  std::optional<std::string> configured_clone;
  if (routes_first) {
    configured_clone = route_model(routes, "voiceClone");
    if (!configured_clone) configured_clone = payload_string(settings, "voice_clone_model");
  } else {
    configured_clone = payload_string(settings, "voice_clone_model");
    if (!configured_clone) configured_clone = route_model(routes, "voiceClone");
  }
  std::string clone = clone_model_for_voice_tts_model(*tts, configured_clone.value_or(""));
  if (!routes.is_object()) return;
  for (auto [scope, model] : {std::pair<std::string_view, std::string>{"voiceTts", *tts}, {"voiceClone", clone}}) {
    auto it = routes.find(scope);
    if (it == routes.end()) {
      routes[std::string(scope)] = default_route("", "");
      it = routes.find(scope);
    }
    if (it->is_object()) (*it)["model"] = model;
  }
}

Json settings_to_model_config(const Json& settings) {
  std::string default_source_id = payload_string(settings, "default_ai_source_id").value_or("");
  std::vector<Json> sources = parse_json_array_setting(settings);
  if (sources.empty()) {
    auto endpoint = payload_string(settings, "api_endpoint");
    auto model = payload_string(settings, "model_name");
    if (endpoint || model) {
      sources.push_back(Json{{"id", default_source_id.empty() ? std::string("default") : default_source_id},
                             {"name", "Default"},
                             {"presetId", "custom"},
                             {"baseURL", endpoint.value_or("")},
                             {"protocol", ai_model_manager::infer_protocol(endpoint.value_or(""))},
                             {"model", model.value_or("")}});
    }
  }
  Json routes = parse_json_object_setting(settings);
  if (routes.empty()) routes = derived_routes(settings, default_source_id);
  normalize_voice_model_routes_with_priority(routes, settings, false);

  Json providers = Json::array();
  for (const Json& source : sources) providers.push_back(provider_without_secrets(source));
  return Json{{"version", 1},
              {"updatedAt", text::now_iso()},
              {"metadata", {{"defaultModelsInitializedAt", payload_string(settings, "ai_model_defaults_initialized_at").value_or("")}}},
              {"defaults", {{"sourceId", default_source_id}}},
              {"providers", std::move(providers)},
              {"routes", std::move(routes)},
              {"modelOverrides", Json::object()}};
}

void apply_model_config_to_settings(const Json& document, Json& settings) {
  Json providers = Json::array();
  if (document.is_object()) {
    auto it = document.find("providers");
    if (it != document.end() && it->is_array()) providers = *it;
  }
  // Keys stay in the settings; the document only names the sources.
  std::map<std::string, std::string> keys;
  for (const Json& source : parse_json_array_setting(settings)) {
    std::string id = id_of(source);
    std::string key = first_text(source, {"apiKey", "key", "api_key"});
    if (!id.empty() && !key.empty()) keys[id] = key;
  }
  for (Json& provider : providers) {
    if (!provider.is_object()) continue;
    auto found = keys.find(id_of(provider));
    if (found != keys.end()) provider["apiKey"] = found->second;
  }

  Json routes = Json::object();
  if (document.is_object()) {
    if (auto it = document.find("routes"); it != document.end()) routes = *it;
  }
  normalize_voice_model_routes_with_priority(routes, settings, true);

  std::string default_source_id;
  if (document.is_object()) {
    if (auto defaults = document.find("defaults"); defaults != document.end() && defaults->is_object()) {
      if (auto id = defaults->find("sourceId"); id != defaults->end()) {
        default_source_id = nonblank_string(*id).value_or("");
      }
    }
  }
  if (default_source_id.empty() && routes.is_object()) {
    if (auto chat = routes.find("chat"); chat != routes.end() && chat->is_object()) {
      auto id = chat->find("sourceId");
      if (id == chat->end()) id = chat->find("source_id");
      if (id != chat->end()) default_source_id = nonblank_string(*id).value_or("");
    }
  }
  if (default_source_id.empty() && !providers.empty()) default_source_id = id_of(providers.front());

  if (!settings.is_object()) return;
  settings["ai_sources_json"] = dump_compact(providers);
  settings["ai_model_routes_json"] = dump_compact(routes);
  settings["default_ai_source_id"] = default_source_id;
  if (document.is_object()) {
    if (auto metadata = document.find("metadata"); metadata != document.end() && metadata->is_object()) {
      if (auto stamp = metadata->find("defaultModelsInitializedAt"); stamp != metadata->end()) {
        if (auto value = nonblank_string(*stamp)) settings["ai_model_defaults_initialized_at"] = *value;
      }
    }
  }

  const Json* default_source = nullptr;
  for (const Json& provider : providers) {
    if (id_of(provider) == default_source_id) {
      default_source = &provider;
      break;
    }
  }
  if (!default_source && !providers.empty()) default_source = &providers.front();
  if (default_source) {
    settings["api_endpoint"] = first_text(*default_source, {"baseURL", "baseUrl"});
    settings["api_key"] = first_text(*default_source, {"apiKey", "key", "api_key"});
    auto chat_model = route_model(routes, "chat");
    settings["model_name"] = chat_model ? *chat_model : first_text(*default_source, {"model", "modelName"});
  }
  for (auto [scope, key] : kScopeModelKeys) {
    if (auto model = route_model(routes, scope)) settings[std::string(key)] = *model;
  }
  auto tts = payload_string(settings, "voice_tts_model");
  if (!tts) tts = payload_string(settings, "tts_model");
  if (tts) {
    std::string configured;
    if (auto it = settings.find("voice_clone_model"); it != settings.end() && it->is_string()) configured = it->get<std::string>();
    std::string clone = clone_model_for_voice_tts_model(*tts, configured);
    settings["voice_tts_model"] = *tts;
    settings["tts_model"] = *tts;
    settings["voice_clone_model"] = clone;
  }
}

Result<void> sync_model_config_file(const std::filesystem::path& store_path, const Json& settings) {
  std::filesystem::path target = model_config_path(store_path);
  std::string contents = dump_pretty(settings_to_model_config(settings)) + "\n";
  std::lock_guard lock(file_mutex);
  {
    std::ifstream existing(target, std::ios::binary);
    if (existing) {
      std::ostringstream current;
      current << existing.rdbuf();
      if (current.str() == contents) return {};
    }
  }
  return write_file_atomically(target.parent_path(), target, contents);
}

Result<void> sync_model_config_file_from(const std::filesystem::path& store_path,
                                         const std::function<Result<Json>()>& current) {
  std::lock_guard lock(file_mutex);
  auto settings = current();
  if (!settings) return fail(settings.error());
  return sync_model_config_file(store_path, *settings);
}

std::unique_lock<std::recursive_mutex> hold_model_config_file() { return std::unique_lock(file_mutex); }

Result<void> load_model_config_into_settings(const std::filesystem::path& store_path, Json& settings) {
  std::filesystem::path target = model_config_path(store_path);
  std::error_code error;
  auto file_status = std::filesystem::status(target, error);
  if (error || !std::filesystem::exists(file_status)) return fail(target.string() + " does not exist");
  std::ifstream file(target, std::ios::binary);
  if (!file) return fail(std::strerror(errno));
  std::ostringstream contents;
  contents << file.rdbuf();
  file.close();
  auto document = parse_json(contents.str());
  std::string damage;
  if (!document) {
    damage = document.error().message();
  } else if (!document->is_object()) {
    damage = "model-config.json must be a JSON object";
  } else if (auto providers = document->find("providers"); providers == document->end() || !providers->is_array()) {
    damage = "model-config.json providers must be an array";
  } else if (auto routes = document->find("routes"); routes == document->end() || !routes->is_object()) {
    damage = "model-config.json routes must be an object";
  }
  if (!damage.empty()) {
    // The settings hold the same sources and routes: the file is set aside and made
    // anew from them, rather than written over unseen.
    auto aside = platform::set_damaged_file_aside(target, platform::SetAside::move);
    auto rebuilt = sync_model_config_file(store_path, settings);
    platform::DamagedFileNotice notice;
    notice.file = target.string();
    notice.reason = aside ? damage : damage + "; setting it aside failed: " + aside.error().message();
    if (aside) notice.aside = aside->string();
    notice.outcome = rebuilt ? "rebuilt from the model settings"
                             : "rebuilding it from the model settings failed: " + rebuilt.error().message();
    platform::report_damaged_file(std::move(notice));
    // Start-up still notes the load as failed: the settings were not changed by it.
    return fail(damage);
  }
  auto providers = document->find("providers");
  apply_model_config_to_settings(*document, settings);
  if (providers_hold_a_secret(*providers)) return sync_model_config_file(store_path, settings);
  return {};
}

}  // namespace vantor::ai_model_manager::legacy_config

namespace vantor::ai_model_manager {

Result<void> AiModelManager::apply_settings_patch(const std::filesystem::path& store_path, Json& settings) {
  Json document = legacy_config::settings_to_model_config(settings);
  legacy_config::apply_model_config_to_settings(document, settings);
  return legacy_config::sync_model_config_file(store_path, settings);
}

}  // namespace vantor::ai_model_manager
