#include "voice_service/requests.h"

#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/text_helpers.h"
#include "record_io/request.h"

namespace vantor::voice_service {

namespace {

// A value stored as it comes, null included: only a missing key leaves it out.
struct StoredValue {
  bool given = false;
  Json value;
};

bool read_request_value(const Json& value, StoredValue& out, std::string_view, std::string&) {
  out.given = true;
  out.value = value;
  return true;
}

std::optional<std::string> first_text(std::initializer_list<const std::optional<std::string>*> values) {
  for (const auto* value : values) {
    if (!*value) continue;
    auto trimmed = trim_text(**value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// The requests that name a gateway carry its keys beside their own, at the top level.
struct LookupWire : VoiceGatewayFields {
  std::optional<std::string> voice_id_camel;
  std::optional<std::string> voice_id_snake;
  std::optional<std::string> id;
  std::optional<std::string> voice_id_kebab;
};

struct BindWire {
  std::optional<std::string> owner_asset_id;
  std::optional<std::string> asset_id;
  std::optional<std::string> subject_id;
  std::optional<std::string> id;
  std::optional<std::string> owner_asset_id_kebab;
  std::optional<std::string> asset_id_kebab;
  std::optional<std::string> voice_id_camel;
  std::optional<std::string> voice_id_snake;
  std::optional<std::string> voice;
  std::optional<std::string> voice_id_kebab;
  std::optional<std::string> status;
  StoredValue name, language, clone_model, target_tts_model_camel, target_tts_model_snake, tts_model_camel,
      tts_model_snake, provider, sample_file_key, sample_file_path;
};

// The clone request's own keys beside the gateway's.
struct CloneWire : VoiceGatewayFields {
  std::optional<std::string> sample_path, sample_file_path, file_path, path, voice_path;
  std::optional<std::string> owner_asset_id, asset_id, subject_id;
  std::optional<std::string> sample_file_key_camel, sample_file_key_snake;
  std::optional<std::string> name, language;
  std::optional<std::string> target_tts_model_camel, target_tts_model_snake;
  std::optional<bool> write_back_camel, write_back_snake;
  std::optional<std::string> job_id;
  std::optional<bool> runtime_bypass, wait_for_completion;
  std::optional<std::int64_t> timeout_ms;
  // Read by the job queue, or recorded by the subject clone.
  std::optional<std::string> source, priority, project_id, manuscript_path, video_project_path, session_id,
      owner_session_id, tool_call_id, sample_source;
  // The workflow tool's spellings, already copied under the channel's keys.
  Json tool_sample_path, tool_file_path, tool_owner_asset_id, tool_asset_id, tool_sample_file_key;
};

}  // namespace

}  // namespace vantor::voice_service

namespace vantor {

namespace {

using VoiceGatewayRecord = voice_service::VoiceGatewayFields;

// The gateway's keys in the order the resolution looks at them, for the requests that
// carry them beside their own.
constexpr auto kGatewayFields = std::make_tuple(
    record_io::optional("baseURL", &VoiceGatewayRecord::base_url_upper),
    record_io::optional("baseUrl", &VoiceGatewayRecord::base_url_camel),
    record_io::optional("base_url", &VoiceGatewayRecord::base_url_snake),
    record_io::optional("endpoint", &VoiceGatewayRecord::endpoint),
    record_io::optional("apiKey", &VoiceGatewayRecord::api_key_camel),
    record_io::optional("api_key", &VoiceGatewayRecord::api_key_snake),
    record_io::optional("cloneModel", &VoiceGatewayRecord::clone_model_camel),
    record_io::optional("clone_model", &VoiceGatewayRecord::clone_model_snake),
    record_io::optional("ttsModel", &VoiceGatewayRecord::tts_model_camel),
    record_io::optional("tts_model", &VoiceGatewayRecord::tts_model_snake),
    record_io::optional("voiceTtsModel", &VoiceGatewayRecord::voice_tts_model_camel),
    record_io::optional("voice_tts_model", &VoiceGatewayRecord::voice_tts_model_snake),
    record_io::optional("presetId", &VoiceGatewayRecord::preset_id_camel),
    record_io::optional("preset_id", &VoiceGatewayRecord::preset_id_snake),
    record_io::optional("sourceId", &VoiceGatewayRecord::source_id_camel),
    record_io::optional("source_id", &VoiceGatewayRecord::source_id_snake),
    record_io::optional("modelName", &VoiceGatewayRecord::model_name_camel),
    record_io::optional("model_name", &VoiceGatewayRecord::model_name_snake),
    record_io::optional("model", &VoiceGatewayRecord::model),
    record_io::optional("protocol", &VoiceGatewayRecord::protocol),
    record_io::optional("reasoningEffort", &VoiceGatewayRecord::reasoning_effort_camel),
    record_io::optional("reasoning_effort", &VoiceGatewayRecord::reasoning_effort_snake),
    record_io::optional("providerTemplate", &VoiceGatewayRecord::provider_template_camel),
    record_io::optional("provider_template", &VoiceGatewayRecord::provider_template_snake),
    record_io::optional("provider", &VoiceGatewayRecord::provider));

}  // namespace

template <>
struct record_io::Schema<voice_service::VoiceGatewayFields> {
  static constexpr std::string_view name = "VoiceListRequest";
  static constexpr auto fields = kGatewayFields;
};

template <>
struct record_io::Schema<voice_service::LookupWire> {
  using R = voice_service::LookupWire;
  static constexpr std::string_view name = "VoiceLookupRequest";
  static constexpr auto fields =
      std::tuple_cat(std::make_tuple(optional("voiceId", &R::voice_id_camel), optional("voice_id", &R::voice_id_snake),
                                     optional("id", &R::id), optional("voice-id", &R::voice_id_kebab)),
                     kGatewayFields);
};

template <>
struct record_io::Schema<voice_service::BindWire> {
  using R = voice_service::BindWire;
  static constexpr std::string_view name = "VoiceBindRequest";
  static constexpr auto fields = std::make_tuple(
      optional("ownerAssetId", &R::owner_asset_id), optional("assetId", &R::asset_id),
      optional("subjectId", &R::subject_id), optional("id", &R::id),
      optional("owner-asset-id", &R::owner_asset_id_kebab), optional("asset-id", &R::asset_id_kebab),
      optional("voiceId", &R::voice_id_camel), optional("voice_id", &R::voice_id_snake), optional("voice", &R::voice),
      optional("voice-id", &R::voice_id_kebab), optional("status", &R::status), defaulted("name", &R::name),
      defaulted("language", &R::language), defaulted("cloneModel", &R::clone_model),
      defaulted("targetTtsModel", &R::target_tts_model_camel),
      defaulted("target_tts_model", &R::target_tts_model_snake), defaulted("ttsModel", &R::tts_model_camel),
      defaulted("tts_model", &R::tts_model_snake), defaulted("provider", &R::provider),
      defaulted("sampleFileKey", &R::sample_file_key), defaulted("sampleFilePath", &R::sample_file_path));
};

template <>
struct record_io::Schema<voice_service::CloneWire> {
  using R = voice_service::CloneWire;
  static constexpr std::string_view name = "VoiceCloneRequest";
  static constexpr auto fields = std::tuple_cat(
      std::make_tuple(
          optional("samplePath", &R::sample_path), optional("sampleFilePath", &R::sample_file_path),
          optional("filePath", &R::file_path), optional("path", &R::path), optional("voicePath", &R::voice_path),
          optional("ownerAssetId", &R::owner_asset_id), optional("assetId", &R::asset_id),
          optional("subjectId", &R::subject_id), optional("sampleFileKey", &R::sample_file_key_camel),
          optional("sample_file_key", &R::sample_file_key_snake), optional("name", &R::name),
          optional("language", &R::language), optional("targetTtsModel", &R::target_tts_model_camel),
          optional("target_tts_model", &R::target_tts_model_snake), optional("writeBack", &R::write_back_camel),
          optional("write_back", &R::write_back_snake), optional("jobId", &R::job_id),
          optional("runtimeBypass", &R::runtime_bypass), optional("waitForCompletion", &R::wait_for_completion),
          optional("timeoutMs", &R::timeout_ms), optional("source", &R::source), optional("priority", &R::priority),
          optional("projectId", &R::project_id), optional("manuscriptPath", &R::manuscript_path),
          optional("videoProjectPath", &R::video_project_path), optional("sessionId", &R::session_id),
          optional("ownerSessionId", &R::owner_session_id), optional("toolCallId", &R::tool_call_id),
          optional("sampleSource", &R::sample_source), defaulted("sample-path", &R::tool_sample_path),
          defaulted("file-path", &R::tool_file_path), defaulted("owner-asset-id", &R::tool_owner_asset_id),
          defaulted("asset-id", &R::tool_asset_id), defaulted("sample-file-key", &R::tool_sample_file_key)),
      kGatewayFields);
};

}  // namespace vantor

namespace vantor::voice_service {

namespace {

// A channel called without a payload asks with none of its fields.
template <class R>
Result<R> read_voice_request(const Json& payload) {
  if (payload.is_null()) return R{};
  return record_io::read_request<R>(payload);
}

}  // namespace

Json VoiceGatewayFields::as_object() const {
  Json object = Json::object();
  auto put = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& field = std::get<I>(kGatewayFields);
          if (const auto& value = this->*(field.member)) object[std::string(field.key)] = *value;
        }(),
        ...);
  };
  put(std::make_index_sequence<std::tuple_size_v<decltype(kGatewayFields)>>{});
  return object;
}

VoiceGatewayFields voice_gateway_fields_of(const Json& object) {
  VoiceGatewayFields gateway;
  if (!object.is_object()) return gateway;
  auto take = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& field = std::get<I>(kGatewayFields);
          auto found = object.find(field.key);
          if (found != object.end() && found->is_string()) gateway.*(field.member) = found->template get<std::string>();
        }(),
        ...);
  };
  take(std::make_index_sequence<std::tuple_size_v<decltype(kGatewayFields)>>{});
  return gateway;
}

Result<VoiceCloneRequest> read_voice_clone_request(const Json& payload) {
  auto wire = read_voice_request<CloneWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  VoiceCloneRequest request;
  request.sample_path =
      first_text({&wire->sample_path, &wire->sample_file_path, &wire->file_path, &wire->path, &wire->voice_path});
  request.queued_sample_path = first_text({&wire->sample_path, &wire->sample_file_path});
  request.owner_id = first_text({&wire->owner_asset_id, &wire->asset_id, &wire->subject_id});
  request.sample_file_key = first_text({&wire->sample_file_key_camel, &wire->sample_file_key_snake});
  request.name = first_text({&wire->name});
  request.language = first_text({&wire->language});
  request.target_tts_model = first_text({&wire->target_tts_model_camel, &wire->target_tts_model_snake,
                                         &wire->tts_model_camel, &wire->tts_model_snake});
  request.write_back = wire->write_back_camel ? wire->write_back_camel : wire->write_back_snake;
  request.job_id = first_text({&wire->job_id});
  request.runtime_bypass = wire->runtime_bypass.value_or(false);
  request.wait_for_completion = wire->wait_for_completion.value_or(false);
  if (wire->timeout_ms && *wire->timeout_ms >= 0) request.timeout_ms = static_cast<std::uint64_t>(*wire->timeout_ms);
  const std::pair<std::string_view, const std::optional<std::string>*> models[] = {
      {"model", &wire->model},
      {"targetTtsModel", &wire->target_tts_model_camel},
      {"target_tts_model", &wire->target_tts_model_snake},
      {"ttsModel", &wire->tts_model_camel},
      {"tts_model", &wire->tts_model_snake},
  };
  for (const auto& [key, value] : models) {
    if (*value) request.queued_models[std::string(key)] = **value;
  }
  request.gateway = static_cast<const VoiceGatewayFields&>(*wire);
  return request;
}

Result<VoiceLookupRequest> read_voice_lookup_request(const Json& payload) {
  auto wire = read_voice_request<LookupWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  auto voice_id = first_text({&wire->voice_id_camel, &wire->voice_id_snake, &wire->id, &wire->voice_id_kebab});
  return VoiceLookupRequest{std::move(voice_id), static_cast<const VoiceGatewayFields&>(*wire)};
}

Result<VoiceListRequest> read_voice_list_request(const Json& payload) {
  auto gateway = read_voice_request<VoiceGatewayFields>(payload);
  if (!gateway) return fail(std::move(gateway.error()));
  auto model = first_text({&gateway->model, &gateway->tts_model_camel, &gateway->tts_model_snake});
  return VoiceListRequest{std::move(model), std::move(*gateway)};
}

Result<VoiceBindRequest> read_voice_bind_request(const Json& payload) {
  auto wire = read_voice_request<BindWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  VoiceBindRequest request;
  request.subject_id = first_text({&wire->owner_asset_id, &wire->asset_id, &wire->subject_id, &wire->id,
                                   &wire->owner_asset_id_kebab, &wire->asset_id_kebab});
  request.voice_id = first_text({&wire->voice_id_camel, &wire->voice_id_snake, &wire->voice, &wire->voice_id_kebab});
  request.status = first_text({&wire->status});
  const std::pair<std::string_view, const StoredValue*> stored[] = {
      {"name", &wire->name},
      {"language", &wire->language},
      {"cloneModel", &wire->clone_model},
      {"targetTtsModel", &wire->target_tts_model_camel},
      {"target_tts_model", &wire->target_tts_model_snake},
      {"ttsModel", &wire->tts_model_camel},
      {"tts_model", &wire->tts_model_snake},
      {"provider", &wire->provider},
      {"sampleFileKey", &wire->sample_file_key},
      {"sampleFilePath", &wire->sample_file_path},
  };
  for (const auto& [key, value] : stored) {
    if (value->given) request.record_fields[std::string(key)] = value->value;
  }
  return request;
}

}  // namespace vantor::voice_service
