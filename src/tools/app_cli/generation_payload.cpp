/*
 * Merges command-line options and a structured payload into one generation request, and offers
 * small readers for such requests. The merge starts from a copy of the payload, lets options
 * overwrite it, and then fills gaps from older payload keys, so an option beats a current key and
 * a current key beats an older one. Aspect words are translated only after each source of the
 * ratio has had its turn. Refusing endpoint or key overrides is a separate call, which the merge
 * does not make itself.
 */
#include "tools/app_cli/generation_payload.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "media_generation/generation_settings.h"
#include "record_io/codec.h"
#include "tools/app_cli/payload_helpers.h"

namespace vantor {

// Binds the JSON spellings to the struct fields; "videoProjectPath", for one, lands in
// video_project_path. A new field of GenerationMembers needs an entry here, or it stays discarded
// whatever the request holds.
VANTOR_RECORD(tools::app_cli::GenerationMembers, "GenerationMembers",
    defaulted("images", &R::images), defaulted("mode", &R::mode), defaulted("ratio", &R::ratio),
    defaulted("duration", &R::duration), defaulted("seconds", &R::seconds), defaulted("prompt", &R::prompt),
    defaulted("path", &R::path), defaulted("videoProjectPath", &R::video_project_path),
    defaulted("videoProjectId", &R::video_project_id), defaulted("projectId", &R::project_id),
    defaulted("drivingAudio", &R::driving_audio), defaulted("subjectIds", &R::subject_ids),
    defaulted("subjectQuery", &R::subject_query), defaulted("storyboardShots", &R::storyboard_shots),
    defaulted("storyboard", &R::storyboard), defaulted("storyboardMarkdown", &R::storyboard_markdown),
    defaulted("approvedScript", &R::approved_script), defaulted("scriptMarkdown", &R::script_markdown),
    defaulted("script", &R::script));

}  // namespace vantor

namespace vantor::tools::app_cli {

VANTOR_DEFINE_RECORD_IO(GenerationMembers)

GenerationMembers generation_members(const Json& request) {
  if (!request.is_object()) return {};
  auto read = record_io::from_value<GenerationMembers>(Json(request));
  // A failed read is not reported: it gives the same all-discarded result as a request with none
  // of these members.
  return read ? std::move(*read) : GenerationMembers{};
}

std::optional<std::string> generation_member_text(const Json& member) {
  if (!member.is_string()) return std::nullopt;
  return normalize_optional_string(member.get<std::string>());
}

namespace {

// One request key and the option names that can supply its value.
struct TextOptionRow {
  std::string_view key;
  std::initializer_list<std::string_view> names;
};

// The text options after "prompt", in the order they are written. "size" feeds both
// "size" and, last in its list, "resolution".
const std::array<TextOptionRow, 13>& text_option_rows() {
  static const std::array<TextOptionRow, 13> rows{{
      {"title", {"title"}},
      {"provider", {"provider"}},
      {"providerTemplate", {"provider-template", "providerTemplate"}},
      {"model", {"model"}},
      {"aspectRatio", {"aspect-ratio", "aspectRatio"}},
      {"size", {"size"}},
      {"quality", {"quality"}},
      {"projectId", {"project-id", "projectId", "video-project-id", "videoProjectId"}},
      {"generationMode", {"generation-mode", "generationMode", "mode"}},
      {"resolution", {"resolution", "image-resolution", "imageResolution", "size"}},
      {"drivingAudio", {"driving-audio", "audio-url", "drivingAudio"}},
      {"firstClip", {"first-clip", "video-url", "firstClip"}},
      {"subjectQuery", {"subject-query", "query-subjects", "subjectQuery"}},
  }};
  // The table is a function-local static, so it is built once, on first use, and the returned
  // reference stays valid afterwards.
  return rows;
}

// The raw value of the first option name that is present, whatever it holds.
std::optional<Json> first_present_option(const CliArgs& args, std::initializer_list<std::string_view> names) {
  // Presence alone decides: once a name is found, later spellings are not tried, even if the found
  // value turns out to be unusable.
  for (std::string_view name : names) {
    const auto found = args.options.find(std::string(name));
    if (found != args.options.end()) return *found;
  }
  return std::nullopt;
}

std::string joined_positionals(const CliArgs& args) {
  std::string joined;
  for (const std::string& word : args.positionals) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// A JSON integer within the signed 64-bit range, or a text that trimmed is a signed
// decimal integer.
std::optional<std::int64_t> whole_number_value(const Json& value) {
  if (value.is_string()) return parse_i64_decimal(trim_text(value.get_ref<const std::string&>()));
  return json_whole_i64(&value);
}

// Trimmed, full-width colons as ":", ASCII lower case, no white space at all.
std::string normalized_aspect_word(std::string_view word) {
  static constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";
  // Copied piece by piece rather than replaced in place: the text only shrinks, and
  // appending keeps every length the compiler sees plainly in range.
  std::string text;
  // A view into the caller's text that shrinks from the front; each round appends what precedes
  // the next full-width colon, then skips all of that colon's bytes.
  std::string_view rest = trim_text(word);
  for (std::size_t at = rest.find(kFullWidthColon); at != std::string_view::npos; at = rest.find(kFullWidthColon)) {
    text.append(rest.substr(0, at));
    text += ':';
    rest.remove_prefix(at + kFullWidthColon.size());
  }
  text.append(rest);
  const std::string lowered = ascii_lower(text);
  std::string compact;
  // Joining the pieces with nothing between them removes inner white space too, so "Wide Screen"
  // becomes "widescreen" and "16 ： 9" becomes "16:9".
  for (std::string_view piece : split_unicode_white_space(lowered)) compact += piece;
  return compact;
}

}  // namespace

std::optional<std::string> aspect_ratio_for_word(std::string_view word) {
  const std::string text = normalized_aspect_word(word);
  struct ExactRule {
    std::initializer_list<std::string_view> words;
    std::string_view ratio;
  };
  static const std::array<ExactRule, 5> exact{{
      {{"1:1", "square"}, "1:1"},
      {{"3:4", "portrait", "verticalcard"}, "3:4"},
      {{"4:3", "landscape"}, "4:3"},
      {{"9:16", "story", "reels", "shorts"}, "9:16"},
      {{"16:9", "wide", "widescreen"}, "16:9"},
  }};
  // Whole-word rules run first and need equality, so "story" gives 9:16 while "storyboard" matches
  // nothing here.
  for (const ExactRule& rule : exact) {
    for (std::string_view candidate : rule.words) {
      if (text == candidate) return std::string(rule.ratio);
    }
  }
  // Chinese words name a shape inside longer phrases ("小红书封面"), so they match as parts.
  static const std::array<std::pair<std::string_view, std::string_view>, 9> contained{{
      {"正方", "1:1"},
      {"方图", "1:1"},
      {"小红书", "3:4"},
      {"竖图", "3:4"},
      {"竖版", "3:4"},
      {"肖像", "3:4"},
      {"横图", "4:3"},
      {"横版", "4:3"},
      {"风景", "4:3"},
  }};
  // The first part found in table order wins, not the first in the text: a phrase with both "横图"
  // and "小红书" gives 3:4, because "小红书" is listed earlier.
  for (const auto& [part, ratio] : contained) {
    if (text.find(part) != std::string::npos) return std::string(ratio);
  }
  return std::nullopt;
}

Json build_generation_payload(const CliArgs& args, const Json& payload) {
  Json request = payload.is_object() ? payload : Json::object();
  // Read from the payload and not from the request, so the older-key steps below see only what the
  // payload held, never a value written by an option.
  const GenerationMembers members = generation_members(payload);

  if (auto prompt = args.string({"prompt"})) {
    copy_optional_string(request, "prompt", prompt);
  } else if (!args.positionals.empty()) {
    // Loose words on the command line serve as the prompt only when no prompt option was found;
    // they are joined with single spaces.
    copy_optional_string(request, "prompt", joined_positionals(args));
  }
  for (const TextOptionRow& row : text_option_rows()) copy_optional_string(request, row.key, args.string(row.names));

  // Assignment by [] replaces a payload value, which is what gives options their precedence; an
  // option that yields no number or boolean leaves the payload's value alone.
  if (auto count = args.i64({"count"})) request["count"] = *count;
  if (auto seconds = args.i64({"duration", "seconds", "durationSeconds"})) request["durationSeconds"] = *seconds;
  if (auto audio = args.boolean({"audio", "generate-audio", "generateAudio"})) request["generateAudio"] = *audio;

  // The list is replaced as a whole, not merged with the payload's; without a usable option the
  // payload's own list stays.
  if (auto ids = comma_list_value(first_present_option(args, {"subject-ids", "subjectIds"}))) {
    request["subjectIds"] = std::move(*ids);
  }
  if (auto images = comma_list_value(first_present_option(args, {"reference-images", "referenceImages", "images"}))) {
    request["referenceImages"] = std::move(*images);
  }
  // emplace inserts only when the key is missing, so from here on older keys never override an
  // option or a current key. With {"mode": "a", "generationMode": "b"} and no option, "b" stays. A
  // current key that holds null also counts as present.
  if (!members.images.is_discarded()) request.emplace("referenceImages", members.images);
  if (auto mode = generation_member_text(members.mode)) request.emplace("generationMode", *mode);
  if (auto ratio = generation_member_text(members.ratio)) request.emplace("aspectRatio", *ratio);

  // Has to follow the "ratio" step above, so that a word from there is translated as well.
  // "square" becomes "1:1"; a text that names no known shape stays as it was given.
  if (const auto aspect = request.find("aspectRatio"); aspect != request.end() && aspect->is_string()) {
    if (auto ratio = aspect_ratio_for_word(aspect->get_ref<const std::string&>())) *aspect = *ratio;
  }

  // "duration" is tried before "seconds", and one that is no whole number falls through to the
  // next: {"duration": "long", "seconds": " 8 "} gives 8. The loop ends at the first readable
  // number even if durationSeconds was already set.
  for (const Json* given : {&members.duration, &members.seconds}) {
    if (given->is_discarded()) continue;
    if (auto seconds = whole_number_value(*given)) {
      request.emplace("durationSeconds", *seconds);
      break;
    }
  }

  if (!request.contains("projectId")) {
    for (std::string_view key : {"videoProjectId", "video-project-id"}) {
      const auto found = request.find(std::string(key));
      if (found == request.end()) continue;
      // Copied as it is, whatever its type, and the older key remains in the request beside the
      // new one.
      request["projectId"] = *found;
      break;
    }
  }
  return request;
}

Result<void> refuse_agent_endpoint_override(const Json& request) {
  // Meant for the finished request, since members of the payload reach it unchanged and could
  // carry such keys.
  if (media_generation::override_names_endpoint_or_key(&request)) {
    return fail(std::string(media_generation::kAgentEndpointOverride));
  }
  return {};
}

std::vector<std::string> usable_texts(const Json* value, std::size_t limit) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const Json& element : *value) {
    // Tested against the texts kept so far, so skipped elements use up none of the limit: [" a ",
    // "", 3, "b", "c"] with limit 2 gives "a" and "b". A limit of 0 gives an empty list.
    if (texts.size() >= limit) break;
    if (!element.is_string()) continue;
    const std::string_view text = trim_text(element.get_ref<const std::string&>());
    // The view points into the JSON value; emplace_back makes an owned string of it, so the result
    // may outlive that value.
    if (!text.empty()) texts.emplace_back(text);
  }
  return texts;
}

}  // namespace vantor::tools::app_cli
