/*
 * Serves the image commands: it routes the words after image to generation, to a view of the image
 * settings, or to the history of stored images. The history is not kept here; it is the media:list
 * answer filtered to image assets on each call, and looking up one asset searches that same
 * filtered list. Failed channel calls are handed back unchanged.
 */
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"
#include "tools/app_cli/image_generation.h"

namespace vantor::tools::app_cli {

namespace {

// The setting's value as stored, or null when it is missing.
Json copied_setting(const Json& settings, std::string_view key) {
  const Json* value = settings.is_object() ? json_member(&settings, key) : nullptr;
  return value == nullptr ? Json() : *value;
}

// Key settings are only tested for presence, so no key ever reaches an answer.
bool has_key_setting(const Json& settings, std::string_view key) {
  const Json* value = settings.is_object() ? json_member(&settings, key) : nullptr;
  // A blank key counts as no key.
  return value != nullptr && value->is_string() && !is_blank(value->get_ref<const std::string&>());
}

}  // namespace

Result<Json> AppCliExecutor::handle_image(const Words& words, const Json& payload) const {
  if (words.empty()) return help_response("image");
  // The first word exists here because the empty case has returned. Parsing comes before the verb
  // is checked, so a parse error is reported ahead of an unsupported action.
  auto args = parse_cli_args(Words(words.begin() + 1, words.end()));
  if (!args) return fail(std::move(args.error()));
  const std::string& verb = words.front();
  if (verb == "generate") return handle_image_generate(*args, payload);
  if (verb == "providers" || verb == "models") return image_settings_view();
  if (verb != "history") return fail("unsupported image action: " + verb);

  const std::string history_action = words.size() > 1 ? words[1] : "list";
  if (history_action == "list") return generated_media_history();
  if (history_action != "get") return fail("unsupported image history action: " + history_action);
  // Parsed again from behind get, so that get itself is not taken for the id: image history get a1
  // leaves only a1. The offset of two is in range because history_action can be get only if a
  // second word exists.
  auto get_args = parse_cli_args(Words(words.begin() + 2, words.end()));
  if (!get_args) return fail(std::move(get_args.error()));
  // The --id option wins over --asset-id, and a bare word counts only when neither is given.
  auto id = get_args->string({"id"});
  if (!id) id = get_args->string({"asset-id"});
  if (!id && !get_args->positionals.empty()) id = get_args->positionals.front();
  if (!id) return fail("image history get requires --id");
  return generated_media_history_get(*id);
}

Result<Json> AppCliExecutor::generated_media_history() const {
  auto listed = call_channel("media:list", Json::object());
  if (!listed) return listed;
  Json images = Json::array();
  if (const Json* assets = json_member(&*listed, "assets"); assets != nullptr && assets->is_array()) {
    for (const Json& asset : *assets) {
      if (media_matches_kind(asset, "image")) images.push_back(asset);
    }
  }
  return Json{{"success", true}, {"assets", std::move(images)}};
}

// An unknown id is a normal answer with success false and a null asset, not a failure. Ids of
// videos or other media end there too, since the search covers images only.
Result<Json> AppCliExecutor::generated_media_history_get(std::string_view id) const {
  auto history = generated_media_history();
  if (!history) return history;
  for (const Json& asset : (*history)["assets"]) {
    const Json* asset_id = json_member(&asset, "id");
    if (asset_id != nullptr && asset_id->is_string() && asset_id->get_ref<const std::string&>() == id) {
      return Json{{"success", true}, {"asset", asset}};
    }
  }
  return Json{{"success", false}, {"asset", nullptr}};
}

Result<Json> AppCliExecutor::image_settings_view() const {
  auto settings = call_channel("db:get-settings", Json::object());
  if (!settings) return settings;
  // Settings that are missing appear as null members, so the shape stays fixed. visualIndexEnabled
  // is a constant here and does not depend on the stored settings.
  return Json{{"imageProvider", copied_setting(*settings, "image_provider")},
              {"imageProviderTemplate", copied_setting(*settings, "image_provider_template")},
              {"imageModel", copied_setting(*settings, "image_model")},
              {"imageEndpoint", copied_setting(*settings, "image_endpoint")},
              {"hasImageApiKey", has_key_setting(*settings, "image_api_key")},
              {"visualIndexEnabled", true},
              {"visualIndexProvider", copied_setting(*settings, "visual_index_provider")},
              {"visualIndexModel", copied_setting(*settings, "visual_index_model")},
              {"visualIndexEndpoint", copied_setting(*settings, "visual_index_endpoint")},
              {"hasVisualIndexApiKey", has_key_setting(*settings, "visual_index_api_key")}};
}

}  // namespace vantor::tools::app_cli
