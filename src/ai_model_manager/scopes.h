// src/ai_model_manager/scopes.h
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantor::ai_model_manager {

// The thirteen kinds of model call. Each has a route name (its key in
// `ai_model_routes_json` and its text everywhere else) and older single-value
// settings keys that route resolution still honours.
class AiModelScope {
 public:
  enum Value : std::uint8_t {
    Chat,
    Wander,
    Team,
    Knowledge,
    Kestrix,
    Transcription,
    Embedding,
    Image,
    Video,
    VisualIndex,
    VideoAnalysis,
    VoiceTts,
    VoiceClone,
  };

  constexpr AiModelScope(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // Every scope, in scope order.
  static constexpr std::array<AiModelScope, 13> all() {
    return {Chat,     Wander, Team,  Knowledge,   Kestrix,       Transcription, Embedding,
            Image,    Video,  VisualIndex, VideoAnalysis, VoiceTts, VoiceClone};
  }

  // The scope a text names once trimmed; letter case counts and every text that names
  // no other scope (the empty text included) is chat.
  static AiModelScope from_route_scope(std::string_view text);

  std::string_view route_name() const;
  // chat, wander, team, knowledge and kestrix: they fall back to their source's model
  // and have no endpoint or key settings of their own.
  bool is_conversational() const { return value_ <= Kestrix; }
  // Older model keys, tried in order.
  std::span<const std::string_view> older_model_keys() const;
  // Older endpoint keys tried before `api_endpoint` (none for conversational scopes).
  std::span<const std::string_view> older_endpoint_keys() const;
  // Older API-key keys tried before `api_key`.
  std::span<const std::string_view> older_api_key_keys() const;

 private:
  Value value_;
};

namespace routes {

// The scope whose route serves a tool action (trimmed, compared exactly); chat for
// every action the table does not name.
AiModelScope scope_for_tool_action(std::string_view action);

}  // namespace routes

}  // namespace vantor::ai_model_manager
