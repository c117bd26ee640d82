// src/official_support/video_analysis.h
//
// One video, carried inline as Base64, with a system and a user prompt to a
// multimodal chat model: Gemini generateContent for the protocol "gemini" exactly,
// OpenAI-compatible chat completions for every other name. Blocks its thread (120 s
// per attempt); applies no size limit of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::official_support {

inline constexpr std::uint64_t kVideoAnalysisTimeoutSecs = 120;

// The answer text exactly as produced, never blank; "Video Analysis Agent returned an
// empty response" when the answer holds no text.
Result<std::string> invoke_video_analysis_by_protocol(std::string_view protocol, std::string_view base_url,
                                                      const std::optional<std::string>& api_key,
                                                      std::string_view model, std::string_view system_prompt,
                                                      std::string_view user_prompt, std::string_view mime_type,
                                                      std::string_view video_base64);

// A chat message's content: a string as it is; an array's parts joined (each part's
// "text", or its "content" when it has no "text", kept only when a string); anything
// else the empty text.
std::string openai_chat_message_content(const Json& content);

}  // namespace vantor::official_support
