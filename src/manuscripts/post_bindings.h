#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "record_io/record_io.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Post bindings and platform variants of post packages. Each channel reads its payload
// once into its request (a key it does not take, or a value of the wrong kind, is refused
// naming the field; null counts as absent); texts are trimmed and a blank one counts as
// none. The package is named by "filePath", else "path".
namespace vantor::manuscripts {

// "manuscripts:get-post-bindings" (also a payload that is the path itself).
struct PostBindingsRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
};
// "manuscripts:update-post-bindings": the whole bindings document; the default one when
// none is given. Bindings that are no object are refused, rather than the default
// written over the post's own.
struct PostBindingsUpdateRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
  Sent<record_io::JsonObject> bindings;
};
// "manuscripts:read-post-variant": the platform's text.
struct PostVariantRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
  std::optional<std::string> platform;
};
// "manuscripts:save-post-variant": the platform's text and the version it replaces (a
// text changed since is kept). A text that is no text is refused, rather than saved as
// the empty text over the platform's own.
struct PostVariantSaveRequest {
  std::optional<std::string> file_path;
  std::optional<std::string> path;
  std::optional<std::string> platform;
  Sent<std::string> content;
  std::optional<std::string> base_version;
};

Result<Json> get_post_bindings(AppState& state, const std::optional<std::string>& package_path);
Result<Json> update_post_bindings(AppState& state, const PostBindingsUpdateRequest& request);
Result<Json> read_post_variant(AppState& state, const PostVariantRequest& request);
Result<Json> save_post_variant(AppState& state, const PostVariantSaveRequest& request);

// The channels, each reading its payload into its request.
Result<Json> get_post_bindings(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_post_bindings(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> read_post_variant(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> save_post_variant(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::manuscripts
