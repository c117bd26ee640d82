/*
 * Recovers a JSON answer from model text and reshapes it into one fixed result layout. Parsing and
 * normalising are separate steps: the parser yields any JSON value it can find or nothing, and the
 * normaliser accepts any such value and fills gaps with empty strings and default connections.
 * Before reshaping, an answer nested as text inside the direction field is unwrapped by means of
 * the same parser. Lookups return pointers into the value being read, so the source values have to
 * outlive them.
 */
#include "wander/result_format.h"

#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::wander {

namespace {

std::optional<Json> parse_wander_text_as_json(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The longer opening fence has to go first, as removing the bare one would leave the word "json"
// before the object. Closing fences are found only at the very end, so the caller trims the text
// beforehand.
std::string_view strip_wander_code_fences(std::string_view text) {
  while (text.starts_with("```json")) text.remove_prefix(7);
  while (text.starts_with("```")) text.remove_prefix(3);
  while (text.ends_with("```")) text.remove_suffix(3);
  return trim_text(text);
}

// Gives null for a missing key and for a value that is not an object, which lets callers chain
// lookups without checking kinds. A member holding JSON null still gives a pointer. The pointer is
// valid only while the value lives unchanged.
const Json* wander_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::string trimmed_string_or_empty(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return std::string(trim_text(value->get_ref<const std::string&>()));
}

// The snake_case key wins whenever present; the camelCase twin is read only without it.
std::string wander_frame_member(const Json& frame, std::string_view snake, std::string_view camel) {
  if (const Json* value = wander_member(frame, snake)) return trimmed_string_or_empty(value);
  if (!camel.empty()) return trimmed_string_or_empty(wander_member(frame, camel));
  return {};
}

// Accepts integers and decimal strings such as " 2 ". A fraction, even 2.0, counts as no value and
// is skipped by the caller.
std::optional<std::int64_t> wander_connection_value(const Json& element) {
  if (element.is_number_integer()) {
    // Numbers beyond the signed range are held at its maximum. A plain conversion could make them
    // negative, and the later clamp would then give 1 instead of 3.
    if (element.is_number_unsigned()) {
      auto value = element.get<std::uint64_t>();
      return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }
    return element.get<std::int64_t>();
  }
  if (element.is_string()) return parse_i64_decimal(trim_text(element.get_ref<const std::string&>()));
  return std::nullopt;
}

Json wander_connections(const Json& value) {
  const Json* source = nullptr;
  const Json* topic = wander_member(value, "topic");
  // A connections key inside the topic decides even when its value is not a list, and the result
  // is then [1]. The top-level key is read only when the topic has none.
  if (topic != nullptr && topic->is_object() && topic->contains("connections")) {
    source = &topic->at("connections");
  } else {
    source = wander_member(value, "connections");
  }
  Json connections = Json::array();
  if (source == nullptr || !source->is_array()) {
    connections.push_back(1);
    return connections;
  }
  for (const Json& element : *source) {
    auto parsed = wander_connection_value(element);
    if (!parsed) continue;
    // Clamps to 1..3 and keeps the first of equal results in order of appearance: [0,"2",7,2]
    // becomes [1,2,3].
    std::int64_t number = *parsed <= 0 ? 1 : (*parsed >= 3 ? 3 : *parsed);
    bool seen = false;
    for (const Json& kept : connections) seen = seen || kept.get<std::int64_t>() == number;
    if (!seen) connections.push_back(number);
  }
  // A list without one usable element also ends as [1], so the result is never empty.
  if (connections.empty()) connections.push_back(1);
  return connections;
}

Json wander_thinking_process(const Json& working) {
  Json notes = Json::array();
  const Json* source = wander_member(working, "thinking_process");
  if (source == nullptr || !source->is_array()) return notes;
  // Keeps the first six notes that have text. Blank ones and other kinds are passed over and do
  // not count towards the six.
  for (const Json& element : *source) {
    if (!element.is_string()) continue;
    std::string_view note = trim_text(element.get_ref<const std::string&>());
    if (note.empty()) continue;
    notes.push_back(std::string(note));
    if (notes.size() == 6) break;
  }
  return notes;
}

// The whole answer put as JSON text into "content_direction": the working value is
// rebuilt from that inner answer; otherwise the value itself is used.
Json unwrap_nested_wander_answer(const Json& value) {
  const Json* direction = wander_member(value, "content_direction");
  if (direction == nullptr || !direction->is_string()) return value;
  auto inner = parse_wander_json_payload(direction->get_ref<const std::string&>());
  // Only an inner value with a topic counts as a nested answer. Ordinary prose, or JSON without
  // that key, leaves the outer value as it is. One level is unwrapped, not more.
  if (!inner || wander_member(*inner, "topic") == nullptr) return value;

  Json working = Json::object();
  const Json* outer_thinking = wander_member(value, "thinking_process");
  // Outer notes win only when they are a non-empty list, so an empty outer list does not hide the
  // inner ones.
  if (outer_thinking != nullptr && outer_thinking->is_array() && !outer_thinking->empty()) {
    working["thinking_process"] = *outer_thinking;
  } else if (const Json* inner_thinking = wander_member(*inner, "thinking_process")) {
    working["thinking_process"] = *inner_thinking;
  } else {
    working["thinking_process"] = Json::array();
  }
  const Json* inner_direction = wander_member(*inner, "content_direction");
  // Without an inner direction the outer string is kept, which is then the nested JSON text
  // itself.
  working["content_direction"] = inner_direction != nullptr ? *inner_direction : *direction;
  const Json* frame = nullptr;
  const Json& inner_value = *inner;
  using FrameSource = std::pair<const Json*, std::string_view>;
  // The inner answer is searched in both spellings before the outer one. The first key present
  // ends the search, whatever its value.
  for (auto [source, key] : {FrameSource{&inner_value, "direction_frame"}, FrameSource{&inner_value, "directionFrame"},
                             FrameSource{&value, "direction_frame"}, FrameSource{&value, "directionFrame"}}) {
    frame = wander_member(*source, key);
    if (frame != nullptr) break;
  }
  working["direction_frame"] = frame != nullptr ? *frame : Json::object();
  working["topic"] = (*inner)["topic"];
  // Here the outer value comes first, the reverse of the frame search. With no options on either
  // side the key stays absent, which the multiple-choice path relies on for its fallback.
  if (const Json* options = wander_member(value, "options")) {
    working["options"] = *options;
  } else if (const Json* inner_options = wander_member(*inner, "options")) {
    working["options"] = *inner_options;
  }
  return working;
}

}  // namespace

// Tries ever looser readings and returns the first that parses: the whole text, the text without
// fences, then the part from the first opening to the last closing brace. A result need not be an
// object, since "42" parses at the first attempt.
std::optional<Json> parse_wander_json_payload(std::string_view answer) {
  std::string_view trimmed = trim_text(answer);
  if (trimmed.empty()) return std::nullopt;
  if (auto whole = parse_wander_text_as_json(trimmed)) return whole;
  std::string_view stripped = strip_wander_code_fences(trimmed);
  if (auto unfenced = parse_wander_text_as_json(stripped)) return unfenced;
  auto open = stripped.find('{');
  auto close = stripped.rfind('}');
  // Covers text with no braces and text where the last closing brace stands before the first
  // opening one. For 'Answer: {"a":1} done' the slice is '{"a":1}'.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return std::nullopt;
  }
  return parse_wander_text_as_json(stripped.substr(open, close - open + 1));
}

Json normalize_wander_option(const Json& value) {
  std::string title;
  const Json* topic = wander_member(value, "topic");
  const Json* topic_title = topic != nullptr ? wander_member(*topic, "title") : nullptr;
  // A blank or non-string topic title falls back to the top-level title, and to an empty string
  // when that is unusable too.
  if (topic_title != nullptr && topic_title->is_string() && !is_blank(topic_title->get_ref<const std::string&>())) {
    title = trimmed_string_or_empty(topic_title);
  } else {
    title = trimmed_string_or_empty(wander_member(value, "title"));
  }

  const Json* frame_source = wander_member(value, "direction_frame");
  if (frame_source == nullptr) frame_source = wander_member(value, "directionFrame");
  // Named so that the reference below can bind to it for the rest of the function without copying
  // a frame.
  const Json empty_frame = Json::object();
  const Json& frame = frame_source != nullptr && frame_source->is_object() ? *frame_source : empty_frame;
  std::string target_reader = wander_frame_member(frame, "target_reader", "targetReader");
  std::string core_tension = wander_frame_member(frame, "core_tension", "coreTension");
  std::string angle = wander_frame_member(frame, "angle", "");
  std::string material_entry = wander_frame_member(frame, "material_entry", "materialEntry");

  std::string content_direction;
  const Json* direction = nullptr;
  // The first key holding a string ends the search even if that string is blank. A blank one leads
  // to the composed sentence below, not to the next key.
  for (std::string_view key : {"content_direction", "direction", "contentDirection"}) {
    const Json* candidate = wander_member(value, key);
    if (candidate != nullptr && candidate->is_string()) {
      direction = candidate;
      break;
    }
  }
  if (direction != nullptr && !is_blank(direction->get_ref<const std::string&>())) {
    content_direction = trimmed_string_or_empty(direction);
  } else if (!target_reader.empty() && !core_tension.empty() && !angle.empty() && !material_entry.empty()) {
    // Composed only when all four frame parts have text, so the sentence has no gaps. Otherwise
    // the direction stays empty.
    content_direction = fmt::format("面向{}，围绕「{}」展开；叙事角度是{}；素材切口是{}。", target_reader,
                                    core_tension, angle, material_entry);
  }

  // The frame strings are moved out here, so anything that needs them, like the sentence above,
  // has to come before.
  return Json{{"content_direction", std::move(content_direction)},
              {"direction_frame",
               {{"target_reader", std::move(target_reader)},
                {"core_tension", std::move(core_tension)},
                {"angle", std::move(angle)},
                {"material_entry", std::move(material_entry)}}},
              {"topic", {{"connections", wander_connections(value)}, {"title", std::move(title)}}}};
}

// Single choice returns one flat option plus the notes. Multiple choice returns a list of options
// and repeats the first one at the top level, so a reader of the flat fields finds them in both
// modes.
Json normalize_wander_result(const Json& value, bool multi_choice) {
  Json working = unwrap_nested_wander_answer(value);
  Json thinking = wander_thinking_process(working);
  if (!multi_choice) {
    Json option = normalize_wander_option(working);
    option["thinking_process"] = std::move(thinking);
    return option;
  }
  const Json* candidates = wander_member(working, "options");
  // The other key is tried when options is missing or not a list. An empty options list is kept
  // and leads to the fallback below.
  if (candidates == nullptr || !candidates->is_array()) candidates = wander_member(working, "choices");
  Json options = Json::array();
  if (candidates != nullptr && candidates->is_array()) {
    for (const Json& candidate : *candidates) {
      // Later candidates are dropped, while a shorter list is not padded. A candidate that is no
      // object still takes a place, with empty texts and connections [1].
      if (options.size() == 3) break;
      options.push_back(normalize_wander_option(candidate));
    }
  }
  // An answer in single-choice form thus becomes a list of one, and index 0 exists for the copies
  // below.
  if (options.empty()) options.push_back(normalize_wander_option(working));
  Json result = Json::object();
  // These copies must be made before the list is moved into the result.
  result["content_direction"] = options[0]["content_direction"];
  result["direction_frame"] = options[0]["direction_frame"];
  result["topic"] = options[0]["topic"];
  result["options"] = std::move(options);
  result["selected_index"] = 0;
  result["thinking_process"] = std::move(thinking);
  return result;
}

}  // namespace vantor::wander
