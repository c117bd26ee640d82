#include "commands/llm_readiness/llm_readiness.h"

#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/legacy_config.h"
#include "ai_model_manager/manager.h"
#include "ai_model_manager/readiness.h"
#include "base/clock.h"
#include "base/payload.h"
#include "commands/system/settings_channels.h"
#include "http_utils/text.h"
#include "platform/atomic_file.h"
#include "provider_runtime/config_runtime.h"
#include "record_io/codec.h"
#include "record_io/request.h"

namespace vantor {

VANTOR_RECORD(commands::llm_readiness::CustomSourceRequest, "CustomSourceRequest",
    optional("baseURL", &R::base_url), optional("apiKey", &R::api_key), optional("presetId", &R::preset_id),
    optional("protocol", &R::protocol), optional("preferredModel", &R::preferred_model),
    optional("name", &R::name));

}  // namespace vantor

namespace vantor::commands::llm_readiness {

namespace text = http_utils::text;
namespace credentials = ai_model_manager::credentials;
using ai_model_manager::AiModelManager;
using ai_model_manager::AiModelScope;

namespace {

Json refusal(std::string_view message) { return Json{{"error", std::string(message)}, {"success", false}}; }

std::string default_model_for(std::string_view protocol) {
  if (protocol == "gemini") return "gemini-1.5-pro";
  if (protocol == "anthropic") return "claude-3-5-sonnet-latest";
  return "gpt-4o";
}

// The saved source as an answer shows it: the key the caller just typed is stored, never
// sent back (answers end up in logs, traces and the model's context).
Json without_key(Json source) {
  if (!source.is_object()) return source;
  for (const char* name : {"apiKey", "key"}) {
    auto key = source.find(name);
    if (key != source.end() && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      *key = std::string(system::kMaskedSecretText);
    }
  }
  return source;
}

// Takes a source the store could not save back out of the settings: each key it changed
// goes back to its value before (or away), unless another change has replaced it since,
// and the model configuration file back to the version kept before it was written (by a
// rename, which a full disk allows), or else written again from the settings as they
// are then.
void put_back_settings(const LlmReadinessContext& context, const Json& before, const Json& saved,
                       platform::KeptFileVersions& kept_file) {
  auto restored =
      context.store.update_settings([&](Json& settings) { take_back_object_change(settings, before, saved); });
  if (kept_file.put_back() || !restored) return;
  (void)ai_model_manager::legacy_config::sync_model_config_file_from(context.store.store_path,
                                                                     context.store.read_settings);
}

Result<Json> configure_custom_source(const state::AppHandle& app, const LlmReadinessContext& context,
                                     const CustomSourceRequest& request) {
  auto input = prepare_custom_source(request);
  if (!input) return input.error();
  // No other write of the model configuration file lands from the version kept here to
  // the store's save, so putting that version back undoes this change and nothing else.
  auto file_held = ai_model_manager::legacy_config::hold_model_config_file();
  const std::array<std::filesystem::path, 1> config_file{
      ai_model_manager::legacy_config::model_config_path(context.store.store_path)};
  auto kept_file = platform::KeptFileVersions::keep(config_file);
  if (!kept_file) return fail(kept_file.error());
  // The source joins the settings as they are, under the store lock: merged into a copy
  // read before, it would take out whatever another change stored meanwhile (another
  // source, a sign-in's tokens).
  Json before;
  Result<Json> saved_source;
  auto stored = context.store.update_settings([&](Json& settings) {
    before = settings;
    saved_source = merge_custom_source_settings(settings, input->id, input->name, input->preset_id, input->base_url,
                                                input->api_key, input->protocol, input->model);
    if (!saved_source) {
      settings = before;
      return;
    }
    ai_model_manager::legacy_config::apply_model_config_to_settings(
        ai_model_manager::legacy_config::settings_to_model_config(settings), settings);
  });
  if (!stored) return fail(stored.error());
  if (!saved_source) return fail(saved_source.error());
  // The model configuration file, then the store saved at once: the source is answered
  // only once both hold it. After the file alone a restart would bring the source back
  // from the file without its key, so a store that cannot be saved takes both back.
  Result<void> saved = ai_model_manager::legacy_config::sync_model_config_file_from(context.store.store_path,
                                                                                   context.store.read_settings);
  if (saved) saved = context.store.persist_store();
  if (!saved) {
    // As the store holds them: storing moves a source's key behind a reference.
    put_back_settings(context, before, *stored, *kept_file);
    return fail(saved.error());
  }
  file_held.unlock();
  if (context.refresh_runtime_warm) {
    for (std::string_view mode : {"wander", "kestrix", "team"}) context.refresh_runtime_warm(mode);
  }
  auto readiness = get_readiness_state(context);
  if (!readiness) return fail(readiness.error());
  app.emit("settings:updated", Json{{"updatedAt", text::now_iso()}, {"source", "llm-readiness-custom-source"}});
  app.emit("llm-readiness:state-changed", *readiness);
  return Json{{"success", true},
              {"source", {{"id", input->id},
                          {"name", input->name},
                          {"presetId", input->preset_id},
                          {"baseURL", input->base_url},
                          {"model", input->model},
                          {"protocol", input->protocol}}},
              {"models", Json::array({Json{{"id", input->model}, {"capabilities", {"chat", "image-prompts"}}}})},
              {"readiness", *readiness},
              {"savedSource", without_key(std::move(*saved_source))}};
}

Result<Json> state_with_event(const state::AppHandle& app, const LlmReadinessContext& context) {
  auto readiness = get_readiness_state(context);
  if (readiness) app.emit("llm-readiness:state-changed", *readiness);
  return readiness;
}

}  // namespace

Result<CustomSourceRequest> read_custom_source_request(const Json& payload) {
  auto request = record_io::read_request<CustomSourceRequest>(payload);
  if (!request) return request;
  for (std::optional<std::string>* text : {&request->base_url, &request->api_key, &request->preset_id,
                                           &request->protocol, &request->preferred_model, &request->name}) {
    *text = normalize_optional_string(std::move(*text));
  }
  return request;
}

std::expected<CustomSourceInput, Json> prepare_custom_source(const CustomSourceRequest& request) {
  CustomSourceInput input;
  input.base_url = credentials::normalize_base_url(request.base_url.value_or(""));
  if (input.base_url.empty()) return std::unexpected(refusal("请先填写 API Base URL"));
  bool local = credentials::is_local_base_url(input.base_url);
  input.api_key = request.api_key.value_or("");
  if (input.api_key.empty() && !local) return std::unexpected(refusal("请先填写 API Key"));
  input.preset_id = request.preset_id.value_or("custom");
  input.protocol = ai_model_manager::infer_protocol(input.base_url, input.preset_id, request.protocol);
  input.model = request.preferred_model.value_or(default_model_for(input.protocol));
  input.id = make_id("ai-source");
  input.name = request.name.value_or(local ? "Local LLM" : "Custom API");
  return input;
}

Result<Json> merge_custom_source_settings(Json& settings, const std::string& source_id, const std::string& name,
                                          const std::string& preset_id, const std::string& base_url,
                                          const std::string& api_key, const std::string& protocol,
                                          const std::string& model) {
  std::vector<Json> sources = ai_model_manager::parse_json_array_setting(settings);
  Json source{{"apiKey", api_key},
              {"baseURL", base_url},
              {"id", source_id},
              {"model", model},
              {"models", Json::array({model})},
              {"modelsMeta", Json::array({Json{{"id", model}, {"capabilities", {"chat"}}}})},
              {"name", name},
              {"presetId", preset_id},
              {"protocol", protocol}};
  bool replaced = false;
  for (Json& existing : sources) {
    if (credentials::trim_json_string(existing, "id") == source_id) {
      existing = source;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    std::string wanted = text::strip_trailing_slashes(text::trim(base_url));
    for (Json& existing : sources) {
      if (credentials::source_is_official(existing)) continue;
      if (text::strip_trailing_slashes(credentials::trim_json_string(existing, "baseURL")) == wanted &&
          credentials::trim_json_string(existing, "apiKey") == api_key) {
        existing = source;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) sources.push_back(source);

  Json routes = ai_model_manager::parse_json_object_setting(settings);
  for (AiModelScope scope : AiModelScope::all()) {
    if (!scope.is_conversational()) continue;
    routes[std::string(scope.route_name())] = Json{{"mode", "custom"}, {"sourceId", source_id}, {"model", model}};
  }
  if (settings.is_object()) {
    settings["ai_sources_json"] = dump_compact(Json(sources));
    settings["default_ai_source_id"] = source_id;
    settings["api_endpoint"] = base_url;
    settings["api_key"] = api_key;
    for (std::string_view key : {"model_name", "model_name_wander", "model_name_chatroom", "model_name_knowledge",
                                 "model_name_kestrix"}) {
      settings[std::string(key)] = model;
    }
    settings["ai_model_routes_json"] = dump_compact(routes);
  }
  return source;
}

Result<Json> get_readiness_state(const LlmReadinessContext& context) {
  auto settings = context.store.read_settings();
  if (!settings) return fail(settings.error());
  auto judge = [](const Json& projected) {
    using namespace ai_model_manager::readiness;
    return readiness_to_value(readiness_from_resolved(projected, AiModelManager::resolve(projected, AiModelScope::Chat)));
  };
  if (!context.with_projected_settings) return judge(*settings);
  return context.with_projected_settings(*settings, judge);
}

ChannelOutcome handle_llm_readiness_channel(const state::AppHandle& app, const LlmReadinessContext& context,
                                            const ChannelCall& call) {
  if (call.channel == "llm-readiness:get-state" || call.channel == "llm-readiness:refresh") {
    // These take no keys: whatever the payload holds is passed over.
    return ChannelOutcome::from(state_with_event(app, context));
  }
  if (call.channel == "llm-readiness:configure-custom-source") {
    // A source's address and key are the user's to set: the agent must not point the
    // stored key, or the chat, at a host of its choosing.
    if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
      return ChannelOutcome::error(kNeedsTheUser);
    }
    auto request = read_custom_source_request(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(configure_custom_source(app, context, *request));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::llm_readiness
