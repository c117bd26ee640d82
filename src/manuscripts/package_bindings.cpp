#include "manuscripts/package_bindings.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/manuscript_package_paths.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBindingsEntry = "bindings.json";
constexpr std::string_view kManifestEntry = "manifest.json";

bool is_platform_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

Json default_post_bindings() {
  return Json{{"inspirations", Json::array()},
              {"media", Json::array()},
              {"publishedPosts", Json::array()},
              {"sources", Json::array()},
              {"targets", Json::array()}};
}

Json read_post_bindings(const fs::path& package_folder) {
  return helpers::read_package_json_entry_or(package_folder, kBindingsEntry, default_post_bindings());
}

Result<Json> write_post_bindings(const fs::path& package_folder, const Json& bindings) {
  if (auto written = helpers::write_package_json_entry(package_folder, kBindingsEntry, bindings); !written) {
    return fail(std::move(written.error()));
  }
  // A missing or damaged manifest is left as it is: stamping a stand-in object would
  // replace the user's manifest with a bare time stamp.
  Json manifest = helpers::read_package_json_entry_or(package_folder, kManifestEntry, Json());
  if (manifest.is_object()) {
    manifest["updatedAt"] = now_i64();
    if (auto written = helpers::write_package_json_entry(package_folder, kManifestEntry, manifest); !written) {
      return fail(std::move(written.error()));
    }
  }
  return bindings;
}

void upsert_post_target(Json& bindings, std::string_view platform, std::string_view variant_path) {
  if (!bindings.is_object()) bindings = default_post_bindings();
  Json& targets = bindings["targets"];
  if (!targets.is_array()) targets = Json::array();
  for (Json& target : targets) {
    if (!target.is_object()) continue;
    const auto found = target.find("platform");
    if (found == target.end() || !found->is_string() || found->get_ref<const std::string&>() != platform) continue;
    target["variantPath"] = variant_path;
    if (!target.contains("status")) target["status"] = "draft";
    return;
  }
  targets.push_back(Json{{"platform", platform}, {"status", "draft"}, {"variantPath", variant_path}});
}

Result<void> require_post_package(const fs::path& package_folder) {
  if (!helpers::is_manuscript_package_path(package_folder)) return fail("Not a manuscript package");
  const Json manifest = helpers::read_package_json_entry_or(package_folder, kManifestEntry, Json::object());
  const Json* kind = nullptr;
  if (manifest.is_object()) {
    auto found = manifest.find("kind");
    if (found == manifest.end()) found = manifest.find("packageKind");
    if (found != manifest.end()) kind = &*found;
  }
  if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != "post") {
    return fail("Only post packages are supported");
  }
  return {};
}

Result<std::string> normalize_post_platform(std::string_view platform) {
  // Letters and digits of every script stay in the key: a creator's platforms are named
  // in Chinese ("小红书", "抖音"), and folding them to "-" refused such a name outright and
  // gave "小红书 v2" and "抖音 v2" one key, so one platform's text replaced the other's.
  // Everything else (ASCII punctuation, "/", ".", white space, bytes that are no UTF-8)
  // still folds to one "-", so a key stays one safe file name.
  const std::string_view text = trim_text(platform);
  std::string key;
  bool in_separator_run = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_char_length(text, at);
    const std::string_view character = text.substr(at, length);
    at += length;
    bool kept = length == 1 && is_platform_char(character[0]);
    if (length > 1) {
      char32_t code_point = static_cast<unsigned char>(character[0]) & (0xFF >> (length + 1));
      for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (character[i] & 0x3F);
      kept = is_unicode_letter_or_number(code_point) || is_unicode_combining_mark(code_point);
    }
    if (kept && length == 1) {
      const char c = character[0];
      key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      in_separator_run = false;
    } else if (kept) {
      key += character;
      in_separator_run = false;
    } else if (!in_separator_run) {
      key += '-';
      in_separator_run = true;
    }
  }
  const std::size_t first = key.find_first_not_of('-');
  if (first == std::string::npos) return fail("platform is required");
  const std::size_t last = key.find_last_not_of('-');
  return key.substr(first, last - first + 1);
}

std::string post_variant_path(std::string_view platform) { return "variants/" + std::string(platform) + ".md"; }

}  // namespace vantor::manuscripts
