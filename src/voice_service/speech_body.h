#pragma once

// The JSON body of a speech request and the small setting and SSML readers it is built
// with.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "voice_service/requests.h"

namespace vantor::voice_service {

// The body of the POST to "/audio/speech" for one model family. Every body holds
// "model", "input", "voice_id", "response_format" and "return_audio_binary" true; the
// request adds the style prompt (not for MiniMax), language hints, speed (0.5 to 2),
// pitch (-12 to 12), emotion (one of the provider's nine; not for CosyVoice),
// add-silence, the sync/async flags, "audio_setting" with its loose keys,
// "voice_setting" (with "voice_id" added when missing), the language boost and last the
// "extra" entries, which never replace a key already set. A CosyVoice text is first
// checked as restricted SSML. The first failing check is the error; no partial body.
Result<Json> build_speech_request_body(const SpeechRequest& request, std::string input, std::string voice_id,
                                       std::string model, std::string response_format);

// Checks one attribute of a `<speak ...>` start tag: nothing to say when it is absent or
// a number within [lower, upper]; else the error text naming the attribute, the bounds
// and the value as read.
Result<void> validate_cosyvoice_speak_attr(std::string_view tag, std::string_view name, double lower,
                                           double upper);

// The base's members with every member of the overlay set over them (an object that is
// not there counts as empty); nothing when the result is empty.
std::optional<Json> merged_setting(const std::optional<Json>& base, const std::optional<Json>& overlay);

// The number under `first`, else under `second`, of a "voice_setting" object, as a
// double; a non-number under `first` falls through to `second`.
std::optional<double> voice_setting_number(const std::optional<Json>& voice_setting, std::string_view first,
                                           std::string_view second);

// The string "format" of an "audio_setting" object, unchanged (not trimmed, empty
// allowed).
std::optional<std::string> audio_setting_format(const std::optional<Json>& audio_setting);

// The value of an attribute in the text of one tag: the first place where the name
// (ASCII case ignored) is directly followed by "=" (what precedes the name is not
// looked at), then after white space a quoted value up to the same quote (or the end),
// else the text up to white space, "/" or ">". Absent when the name is not found or
// nothing follows the "=".
std::optional<std::string> xml_attr_value(std::string_view tag, std::string_view name);

}  // namespace vantor::voice_service
