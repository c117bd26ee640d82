/*
 * Turns one text into an audio file by asking the voice gateway over HTTP, and describes the
 * result as a media asset. synthesize_speech_inner settles the gateway configuration, then the TTS
 * model, then whether the voice fits that model, so a refused request costs no HTTP call. The
 * answer goes through decode_audio_response, whose extension names the file on disk, and the file
 * in turn supplies the asset's type, hash and paths. The subjects in the shared store serve twice,
 * to choose a model and to check the voice.
 */
#include "voice_service/speech.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "helpers/manuscript_package_paths.h"
#include "knowledge/media_asset_import.h"
#include "media_generation/media_sniff.h"
#include "persistence/store_access.h"
#include "platform/stamped_file.h"
#include "persistence/store_reads.h"
#include "store/media_asset_records.h"
#include "voice_service/speech_body.h"
#include "voice_service/subject_voice.h"
#include "voice_service/system_voices.h"
#include "voice_service/voice_config.h"
#include "voice_service/voice_http.h"
#include "voice_service/voice_items.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_files.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"
#include "http_utils/error_details.h"

namespace vantor::voice_service {

namespace {

namespace fs = std::filesystem;

// The TTS model: the request's, else the one the subjects bind the voice to (a failure
// to read them only skips that source), else the configured one.
std::optional<std::string> speech_tts_model(AppState& state, const SpeechRequest& request, std::string_view voice_id,
                                            const VoiceGatewayConfig& config) {
  if (request.controls.model) return request.controls.model;
  // A hydration failure is dropped here because the configured model can still serve;
  // check_subject_voices needs the same subjects later and does report it.
  if (workspace::loaders::ensure_store_hydrated_for_subjects(state)) {
    auto bound = persistence::with_store(state, [&](const store::AppStore& store) {
      return tts_model_for_voice_id_from_subjects(store.subjects, voice_id);
    });
    // Two layers are tested: the store access worked, and some subject binds this voice to a
    // model.
    if (bound && *bound) return **bound;
  }
  // A configured model of blanks alone counts as none, and the caller then fails with the hint to
  // choose one in Settings.
  if (!trim_text(config.tts_model).empty()) return config.tts_model;
  return std::nullopt;
}

// Refuses a voice the subjects tie to another model; a voice no subject decides about
// is accepted.
Result<void> check_subject_voices(AppState& state, std::string_view voice_id, std::string_view tts_model) {
  if (auto loaded = workspace::loaders::ensure_store_hydrated_for_subjects(state); !loaded) return fail(loaded.error());
  // The subjects are copied out, so the loop works on its own list after the store access has
  // ended.
  auto subjects = persistence::with_store(state, [](const store::AppStore& store) { return store.subjects; });
  if (!subjects) return fail(subjects.error());
  const bool cosyvoice = is_cosyvoice_model(tts_model);
  for (const store::SubjectRecord& subject : *subjects) {
    if (!subject.voice) continue;
    const Json& record = *subject.voice;
    if (voice_record_id(record) == voice_id) {
      // Under CosyVoice a record without a target model is refused at once, before its mappings
      // are looked at.
      if (!voice_target_tts_model(record) && cosyvoice) {
        return fail("当前角色音色没有 CosyVoice 映射，请先用 cosyvoice-v3.5-plus-voice-clone 复刻");
      }
      // Only a match ends the search here. On a mismatch the voice may still stand under the
      // record's mappings, or with a later subject, for the current model.
      if (voice_mapping_matches_model(record, tts_model)) return {};
    }
    if (!record.is_object()) continue;
    auto mappings = record.find("voiceMappings");
    if (mappings == record.end() || !mappings->is_object()) continue;
    // The voice id inside each entry is compared, not the key the entry is stored under. The first
    // entry naming the voice decides, and later subjects are not asked.
    for (const Json& entry : *mappings) {
      if (voice_record_id(entry) != voice_id) continue;
      if (voice_mapping_matches_model(entry, tts_model)) return {};
      return fail("音色 " + std::string(voice_id) + " 不属于当前 TTS 模型 " + std::string(tts_model) +
                  "，请切换模型或重新选择音色");
    }
  }
  return {};
}

// One written file under two names: the full path, and the path below the media folder with
// forward slashes, as the asset record stores it.
struct SpeechFile {
  fs::path path;
  std::string relative_path;
};

// Writes the bytes to a new "generated/tts/tts-<ms>.<ext>" file. The id source never
// repeats a value and the file is created exclusively, so two syntheses never share a
// file; a name taken by something else is passed over.
Result<SpeechFile> write_speech_file(const fs::path& media, std::string_view extension, std::string_view bytes) {
  // The name is made by the lambda from the stamp in use, so another stamp gives another name:
  // 1700 with "wav" gives "tts-1700.wav".
  auto file = platform::write_stamped_file(
      media / "generated" / "tts", unique_ms(),
      [&](std::int64_t stamp) { return "tts-" + std::to_string(stamp) + "." + std::string(extension); }, bytes);
  if (!file) return fail(std::move(file.error()));
  return SpeechFile{file->path, "generated/tts/" + file->path.filename().string()};
}

// A title in the request is taken as it stands; otherwise the first 24 characters of the input
// serve, with no mark to show that a longer text was cut.
std::string speech_title(const SpeechRequest& request, std::string_view input) {
  if (request.controls.title) return *request.controls.title;
  const std::string_view head = take_chars(input, 24);
  if (is_blank(head)) return "TTS";
  return std::string(head);
}

}  // namespace

// Each failure returns at once, so the order of the steps fixes what is left behind: no file while
// the request is checked, sent and decoded, and the file alone until the asset is stored.
Result<Json> synthesize_speech_inner(AppState& state, const SpeechRequest& request, bool register_asset,
                                     std::string_view provider_template) {
  const auto& input = request.controls.input;
  if (!input) return fail("voice.speech requires input");
  const auto& voice_id = request.controls.voice_id;
  if (!voice_id) return fail("voice.speech requires voiceId");
  auto config = resolve_voice_config(state, request.gateway);
  if (!config) return fail(config.error());

  auto tts_model = speech_tts_model(state, request, *voice_id, *config);
  if (!tts_model) return fail("TTS model is not configured; choose a TTS model in Settings first");

  // Both names are compared by their normalized keys, not by their exact spelling. A request that
  // names no target model skips this check.
  const auto& expected_model = request.voice_target_tts_model;
  if (expected_model && normalized_model_key(*expected_model) != normalized_model_key(*tts_model)) {
    return fail("音色 " + *voice_id + " 绑定到 TTS 模型 " + *expected_model + "，不能用于当前模型 " + *tts_model);
  }

  if (is_cosyvoice_model(*tts_model)) {
    for (const Json& item : minimax_system_voice_list_items()) {
      if (voice_list_item_id(item) == *voice_id) {
        return fail("cosyvoice-v3.5-plus 不支持系统音色，请选择已复刻到 CosyVoice 的音色");
      }
    }
  }
  if (auto accepted = check_subject_voices(state, *voice_id, *tts_model); !accepted) return fail(accepted.error());

  // With no explicit format and {"format": "wav"} in "audio_setting", "wav" is asked for. This
  // shapes the request only; the file's extension comes from the bytes received.
  std::string response_format = request.controls.response_format
                                    .or_else([&] { return audio_setting_format(request.controls.audio_setting); })
                                    .value_or("mp3");
  // The input, voice id and model are passed as copies, since the title, the asset and the answer
  // need them again below.
  auto body = build_speech_request_body(request, *input, *voice_id, *tts_model, response_format);
  if (!body) return fail(body.error());

  const VoiceHttpClient client{kSpeechTimeoutSecs};
  VoiceRequest http_request = authorized_request(client, "POST", gateway_url(*config, "/audio/speech"), config->api_key);
  set_json_body(http_request, *body);
  auto response = send_voice_request(http_request);
  if (!response) return fail(response.error());
  if (!is_success_status(response->status)) {
    // A gateway may echo the key it was sent in its refusal.
    const std::string body_text = http_utils::without_key(utf8_lossy(response->body), config->api_key);
    return fail(http_utils::answer_error("voice speech failed with HTTP " + http_status_text(response->status) + ": " +
                                             body_text,
                                         static_cast<std::uint16_t>(response->status), body_text));
  }
  // Decoding comes before the media folder is touched, so an answer that is no audio leaves no
  // file.
  auto audio = decode_audio_response(response->body, response->content_type, response_format);
  if (!audio) return fail(audio.error());

  const std::string title = speech_title(request, *input);
  auto media = workspace::media_root(state);
  if (!media) return fail(media.error());
  auto file = write_speech_file(*media, speech_file_extension(audio->extension), audio->bytes);
  if (!file) return fail(file.error());

  // One reading of the clock serves both times, so a new asset starts with equal creation and
  // update times.
  const std::string now = now_rfc3339();
  store::MediaAssetRecord asset;
  asset.id = make_id("media");
  asset.source = "generated";
  asset.source_domain = "voice";
  asset.source_link = "voice:" + *voice_id;
  asset.project_id = request.controls.project_id;
  asset.title = title;
  asset.prompt = *input;
  asset.provider = "voice";
  asset.provider_template = std::string(provider_template);
  asset.model = *tts_model;
  asset.mime_type = workspace::guess_mime_and_kind(file->path).mime_type;
  // A hash that cannot be computed leaves the field unset and does not fail the synthesis.
  if (auto hash = workspace::file_content_hash(file->path)) asset.content_hash = std::move(*hash);
  asset.relative_path = file->relative_path;
  asset.bound_manuscript_path = request.controls.bound_manuscript_path;
  asset.created_at = now;
  asset.updated_at = now;
  asset.absolute_path = file->path.string();
  asset.preview_url = helpers::file_url_for_path(file->path);
  asset.exists = true;

  if (register_asset) {
    // The catalogue is rewritten from the store: a store that has not read the
    // catalogue yet would otherwise drop every asset it lists.
    (void)workspace::loaders::ensure_store_hydrated_for_media(state);
    // The asset must enter the store before the catalogue is written, because the catalogue is
    // made from the store and would lack it otherwise.
    if (auto stored = persistence::prepend_media_asset(state, asset); !stored) return fail(stored.error());
    auto library = knowledge::media_library_access();
    if (!library) return fail(library.error());
    if (auto written = library->persist_media_workspace_catalog(state); !written) return fail(written.error());
  }

  return Json{{"asset", write_record_value(asset)},
              {"path", file->path.string()},
              {"relativePath", file->relative_path},
              {"success", true},
              {"voiceId", *voice_id}};
}

Result<DecodedAudio> decode_audio_response(std::string_view body, const std::optional<std::string>& content_type,
                                           std::string_view /*response_format*/) {
  std::string bytes(body);
  // The type is matched loosely, so "application/json; charset=utf-8" and
  // "application/problem+json" both count as JSON. With no content type the body is taken as raw
  // audio.
  if (content_type && ascii_lower(*content_type).find("json") != std::string::npos) {
    auto parsed = parse_json(body);
    if (!parsed) return fail(parsed.error());
    std::optional<std::string> encoded = first_payload_string(*parsed, {"b64_json", "audio", "audio_base64"});
    // "data" is tried only when the top level gives no text, so a top-level "audio" wins over a
    // nested one.
    if (!encoded && parsed->is_object()) {
      auto data = parsed->find("data");
      if (data != parsed->end()) encoded = first_payload_string(*data, {"b64_json", "audio", "audio_base64"});
    }
    if (!encoded) return fail("speech response JSON did not include audio bytes");
    // Text without its full padding fails: "TWE=" decodes to two bytes, "TWE" is refused.
    auto decoded = decode_base64(*encoded, Base64Padding::required);
    if (!decoded) return fail(decoded.error());
    bytes = std::move(*decoded);
  }
  // The bytes decide, not the content type or the format asked for: gateways answer
  // error pages under a success status and other formats than the one requested.
  auto audio = media_generation::require_media_bytes(bytes, media_generation::SniffedKind::audio, "the speech answer");
  if (!audio) return fail(std::move(audio.error()));
  return DecodedAudio{std::move(bytes), std::string(audio->extension)};
}

std::string speech_file_extension(std::string_view extension) {
  // " WAV " becomes "wav"; "tar.gz" holds a dot and "mpeg4audio" has ten characters, so both
  // become "mp3".
  const std::string candidate = ascii_lower(trim_text(extension));
  const bool usable = !candidate.empty() && candidate.size() <= 8 &&
                      candidate.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos;
  return usable ? candidate : "mp3";
}

}  // namespace vantor::voice_service
