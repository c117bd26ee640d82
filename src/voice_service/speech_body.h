#pragma once

// The JSON body of a speech request and the small payload and SSML readers it is built
// with.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor::voice_service {

// The body of the POST to "/audio/speech": "model", "input", "voice_id",
// "response_format" and "return_audio_binary" true, the payload's "audio_setting"
// object copied whole, and its non-empty "voice_setting" object with "voice_id" added
// when missing (its "emotion" left out for CosyVoice models, which take none). The
// per-model checks and further settings (SSML, speed, pitch, emotion, language
// hints) are not part of this build; nothing fails yet.
Result<Json> build_speech_request_body(const Json& payload, std::string input, std::string voice_id,
                                       std::string model, std::string response_format);

// Stores under `field` in `target` the base payload's object under `field` (empty when
// missing or not an object) with every member of the overlay's object under `field`
// set over it, only when the result is not empty.
void merge_object_field(Json& target, const Json& base, const Json& overlay, std::string_view field);

// The number under `first`, else under `second`, of the payload's "voice_setting"
// object, as a double; a non-number under `first` falls through to `second`.
std::optional<double> nested_payload_f64_alias(const Json& payload, std::string_view first, std::string_view second);

// The string "format" of the payload's "audio_setting" object, unchanged (not trimmed,
// empty allowed).
std::optional<std::string> nested_payload_string_alias(const Json& payload);

// The value of an attribute in the text of one tag: the first place where the name
// (ASCII case ignored) is directly followed by "=" (what precedes the name is not
// looked at), then after white space a quoted value up to the same quote (or the end),
// else the text up to white space, "/" or ">". Absent when the name is not found or
// nothing follows the "=".
std::optional<std::string> xml_attr_value(std::string_view tag, std::string_view name);

}  // namespace vantor::voice_service
