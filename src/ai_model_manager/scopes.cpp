#include "ai_model_manager/scopes.h"

#include <utility>

#include "http_utils/text.h"

namespace vantor::ai_model_manager {

namespace {

using namespace std::string_view_literals;

struct ScopeKeys {
  std::string_view route_name;
  std::span<const std::string_view> models;
  std::span<const std::string_view> endpoints;
  std::span<const std::string_view> api_keys;
};

constexpr std::array kChatModel{"model_name"sv};
constexpr std::array kWanderModel{"model_name_wander"sv};
constexpr std::array kTeamModel{"model_name_chatroom"sv};
constexpr std::array kKnowledgeModel{"model_name_knowledge"sv};
constexpr std::array kKestrixModel{"model_name_kestrix"sv};
constexpr std::array kTranscriptionModel{"transcription_model"sv};
constexpr std::array kTranscriptionEndpoint{"transcription_endpoint"sv};
constexpr std::array kTranscriptionKey{"transcription_key"sv};
constexpr std::array kEmbeddingModel{"embedding_model"sv};
constexpr std::array kEmbeddingEndpoint{"embedding_endpoint"sv};
constexpr std::array kEmbeddingKey{"embedding_key"sv};
constexpr std::array kImageModel{"image_model"sv};
constexpr std::array kImageEndpoint{"image_endpoint"sv};
constexpr std::array kImageKey{"image_api_key"sv};
constexpr std::array kVideoModel{"video_model"sv};
constexpr std::array kVideoEndpoint{"video_endpoint"sv};
constexpr std::array kVideoKey{"video_api_key"sv};
constexpr std::array kVisualIndexModel{"visual_index_model"sv};
constexpr std::array kVisualIndexEndpoint{"visual_index_endpoint"sv};
constexpr std::array kVisualIndexKey{"visual_index_api_key"sv};
constexpr std::array kVideoAnalysisModel{"video_analysis_model"sv};
constexpr std::array kVideoAnalysisEndpoint{"video_analysis_endpoint"sv};
constexpr std::array kVideoAnalysisKey{"video_analysis_api_key"sv};
constexpr std::array kVoiceTtsModel{"voice_tts_model"sv, "tts_model"sv};
constexpr std::array kVoiceCloneModel{"voice_clone_model"sv};
constexpr std::array kVoiceEndpoint{"voice_endpoint"sv, "tts_endpoint"sv};
constexpr std::array kVoiceKey{"voice_api_key"sv, "tts_api_key"sv};

const ScopeKeys& keys_of(AiModelScope scope) {
  static const std::array<ScopeKeys, 13> table{{
      {"chat", kChatModel, {}, {}},
      {"wander", kWanderModel, {}, {}},
      {"team", kTeamModel, {}, {}},
      {"knowledge", kKnowledgeModel, {}, {}},
      {"kestrix", kKestrixModel, {}, {}},
      {"transcription", kTranscriptionModel, kTranscriptionEndpoint, kTranscriptionKey},
      {"embedding", kEmbeddingModel, kEmbeddingEndpoint, kEmbeddingKey},
      {"image", kImageModel, kImageEndpoint, kImageKey},
      {"video", kVideoModel, kVideoEndpoint, kVideoKey},
      {"visualIndex", kVisualIndexModel, kVisualIndexEndpoint, kVisualIndexKey},
      {"videoAnalysis", kVideoAnalysisModel, kVideoAnalysisEndpoint, kVideoAnalysisKey},
      {"voiceTts", kVoiceTtsModel, kVoiceEndpoint, kVoiceKey},
      {"voiceClone", kVoiceCloneModel, kVoiceEndpoint, kVoiceKey},
  }};
  return table[static_cast<std::size_t>(static_cast<AiModelScope::Value>(scope))];
}

}  // namespace

AiModelScope AiModelScope::from_route_scope(std::string_view text) {
  static const std::array<std::pair<std::string_view, Value>, 24> accepted{{
      {"wander", Wander},
      {"team", Team},
      {"chatroom", Team},
      {"advisor-discussion", Team},
      {"knowledge", Knowledge},
      {"kestrix", Kestrix},
      {"transcription", Transcription},
      {"embedding", Embedding},
      {"image", Image},
      {"video", Video},
      {"visualIndex", VisualIndex},
      {"visual_index", VisualIndex},
      {"visual-index", VisualIndex},
      {"videoAnalysis", VideoAnalysis},
      {"video_analysis", VideoAnalysis},
      {"video-analysis", VideoAnalysis},
      {"voiceTts", VoiceTts},
      {"voice_tts", VoiceTts},
      {"voice-tts", VoiceTts},
      {"tts", VoiceTts},
      {"voiceClone", VoiceClone},
      {"voice_clone", VoiceClone},
      {"voice-clone", VoiceClone},
      {"chat", Chat},
  }};
  std::string_view trimmed = http_utils::text::trim(text);
  for (const auto& [name, scope] : accepted) {
    if (trimmed == name) return scope;
  }
  return Chat;
}

std::string_view AiModelScope::route_name() const { return keys_of(*this).route_name; }
std::span<const std::string_view> AiModelScope::older_model_keys() const {
  return keys_of(*this).models;
}
std::span<const std::string_view> AiModelScope::older_endpoint_keys() const {
  return keys_of(*this).endpoints;
}
std::span<const std::string_view> AiModelScope::older_api_key_keys() const {
  return keys_of(*this).api_keys;
}

namespace routes {

AiModelScope scope_for_tool_action(std::string_view action) {
  static const std::array<std::pair<std::string_view, AiModelScope::Value>, 15> table{{
      {"image.generate", AiModelScope::Image},
      {"cover.generate", AiModelScope::Image},
      {"video.generate", AiModelScope::Video},
      {"video.edit", AiModelScope::Video},
      {"media.transcribe", AiModelScope::Transcription},
      {"audio.transcribe", AiModelScope::Transcription},
      {"knowledge.embed", AiModelScope::Embedding},
      {"embedding.compute", AiModelScope::Embedding},
      {"knowledge.visual-index", AiModelScope::VisualIndex},
      {"visual.index", AiModelScope::VisualIndex},
      {"media.analyze-video", AiModelScope::VideoAnalysis},
      {"video.analyze", AiModelScope::VideoAnalysis},
      {"tts.synthesize", AiModelScope::VoiceTts},
      {"voice.speech", AiModelScope::VoiceTts},
      {"voice.clone", AiModelScope::VoiceClone},
  }};
  std::string_view trimmed = http_utils::text::trim(action);
  for (const auto& [name, scope] : table) {
    if (trimmed == name) return scope;
  }
  return AiModelScope::Chat;
}

}  // namespace routes

}  // namespace vantor::ai_model_manager
