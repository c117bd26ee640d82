#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "tools/app_cli/cli_args.h"

// The request object shared by the image and video generation actions.
namespace vantor::tools::app_cli {

// The members of an image or video generation request that the tool itself decides on,
// read once; the request passes on to the generation channel, which reads the rest. Each
// is taken as given; one the request lacks stays discarded.
struct GenerationMembers {
  Json images = Json(Json::value_t::discarded);
  Json mode = Json(Json::value_t::discarded);
  Json ratio = Json(Json::value_t::discarded);
  Json duration = Json(Json::value_t::discarded);
  Json seconds = Json(Json::value_t::discarded);
  Json prompt = Json(Json::value_t::discarded);
  Json path = Json(Json::value_t::discarded);
  Json video_project_path = Json(Json::value_t::discarded);
  Json video_project_id = Json(Json::value_t::discarded);
  Json project_id = Json(Json::value_t::discarded);
  Json driving_audio = Json(Json::value_t::discarded);
  Json subject_ids = Json(Json::value_t::discarded);
  Json subject_query = Json(Json::value_t::discarded);
  // The storyboard, in the order its spellings are tried.
  Json storyboard_shots = Json(Json::value_t::discarded);
  Json storyboard = Json(Json::value_t::discarded);
  Json storyboard_markdown = Json(Json::value_t::discarded);
  Json approved_script = Json(Json::value_t::discarded);
  Json script_markdown = Json(Json::value_t::discarded);
  Json script = Json(Json::value_t::discarded);
};

// The members of a request object; all discarded for anything else.
GenerationMembers generation_members(const Json& request);

// A member as trimmed non-blank text, else nothing.
std::optional<std::string> generation_member_text(const Json& member);

// Folds a command line and a structured payload into one camelCase generation request:
// every member of the payload (when it is an object) plus what the options write, the
// older payload keys ("images", "mode", "ratio", "duration", "seconds", "videoProjectId")
// copied to their current names when those are missing, and aspect words turned into
// ratio texts. Never fails and judges no range; the generation actions do that.
Json build_generation_payload(const CliArgs& args, const Json& payload);

// Every generation action here is the agent's, and the agent never chooses where a
// request goes or with which key: a built request naming an endpoint or a key (any
// spelling the route resolution takes, "baseURL" / "baseUrl" / "base_url", "apiKey" /
// "api_key") is refused with a text saying so, before anything runs.
Result<void> refuse_agent_endpoint_override(const Json& request);

// The ratio text ("1:1", "3:4", "4:3", "9:16", "16:9") that an aspect word names, in
// English or Chinese, ignoring case, white space and full-width colons; nothing for any
// other text.
std::optional<std::string> aspect_ratio_for_word(std::string_view word);

// The first `limit` texts of an array that are not blank, trimmed (reference images,
// clips and paths of a generation request); nothing from a value that is not an array
// or from no value.
std::vector<std::string> usable_texts(const Json* value, std::size_t limit);

}  // namespace vantor::tools::app_cli
