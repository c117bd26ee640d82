#include "manuscripts/post_bindings.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_save.h"
#include "manuscripts/request_reading.h"
#include "manuscripts/package_bindings.h"
#include "state/app_state.h"

namespace vantor {

VANTOR_RECORD(manuscripts::PostBindingsRequest, "PostBindingsRequest",
    optional("filePath", &R::file_path), optional("path", &R::path));

VANTOR_RECORD(manuscripts::PostBindingsUpdateRequest, "PostBindingsUpdateRequest",
    optional("filePath", &R::file_path), optional("path", &R::path), defaulted("bindings", &R::bindings));

VANTOR_RECORD(manuscripts::PostVariantRequest, "PostVariantRequest",
    optional("filePath", &R::file_path), optional("path", &R::path), optional("platform", &R::platform));

VANTOR_RECORD(manuscripts::PostVariantSaveRequest, "PostVariantSaveRequest",
    optional("filePath", &R::file_path), optional("path", &R::path), optional("platform", &R::platform),
    defaulted("content", &R::content), optional("baseVersion", &R::base_version));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathRequired = "filePath is required";
constexpr std::string_view kVariantChangedElsewhere = "这个平台版本在你打开后已在别处修改，本次保存没有写入";

// A post package held under its package lock for the whole channel: the check, the
// writes and the state all see one consistent set of files, never a manifest or a
// bindings file another channel is halfway through rewriting.
struct LockedPostPackage {
  fs::path folder;
  std::unique_lock<std::mutex> hold;
};

Result<LockedPostPackage> open_post_package(AppState& state, std::string_view path) {
  auto folder = helpers::resolve_manuscript_path(state, path);
  if (!folder) return fail(std::move(folder.error()));
  LockedPostPackage package{*folder, lock_manuscript_package(*folder)};
  if (auto post = require_post_package(package.folder); !post) return fail(std::move(post.error()));
  return package;
}

}  // namespace

Result<Json> get_post_bindings(AppState& state, const std::optional<std::string>& package_path) {
  const std::optional<std::string> path = normalize_optional_string(package_path);
  if (!path) return refusal(kPathRequired);
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  return Json{{"bindings", read_post_bindings(package->folder)}, {"success", true}};
}

Result<Json> update_post_bindings(AppState& state, const PostBindingsUpdateRequest& request) {
  const std::optional<std::string> path = first_text(request.file_path, request.path);
  if (!path) return refusal(kPathRequired);
  const Json bindings = request.bindings.value ? request.bindings.value->value : default_post_bindings();
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  auto written = write_post_bindings(package->folder, bindings);
  if (!written) return fail(std::move(written.error()));
  auto package_state = manuscript_package::get_manuscript_package_state(package->folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"bindings", std::move(*written)}, {"state", std::move(*package_state)}, {"success", true}};
}

Result<Json> read_post_variant(AppState& state, const PostVariantRequest& request) {
  const std::optional<std::string> path = first_text(request.file_path, request.path);
  auto platform = normalize_post_platform(text_or(request.platform));
  if (!platform) return fail(std::move(platform.error()));
  if (!path) return refusal(kPathRequired);
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  const std::string variant_path = post_variant_path(*platform);
  std::string content = helpers::read_package_text_entry(package->folder, variant_path).value_or("");
  // Names the text read, for the save that replaces it.
  std::string version = manuscript_text_version(content);
  return Json{{"content", std::move(content)},
              {"platform", *platform},
              {"success", true},
              {"variantPath", variant_path},
              {"version", std::move(version)}};
}

Result<Json> save_post_variant(AppState& state, const PostVariantSaveRequest& request) {
  const std::optional<std::string> path = first_text(request.file_path, request.path);
  auto platform = normalize_post_platform(text_or(request.platform));
  if (!platform) return fail(std::move(platform.error()));
  const std::string content = text_or(request.content.value);
  if (!path) return refusal(kPathRequired);
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  const std::string variant_path = post_variant_path(*platform);
  // A caller naming the version its text replaces never overwrites a change made since;
  // the package lock held from here keeps the check and the write one step.
  if (const auto base = normalize_optional_string(request.base_version)) {
    auto current = helpers::read_package_text_entry(package->folder, variant_path);
    if (current && manuscript_text_version(*current) != *base) {
      return text_conflict_answer(std::move(*current), kVariantChangedElsewhere);
    }
  }
  if (auto saved = helpers::write_package_text_entry(package->folder, variant_path, content); !saved) {
    return fail(std::move(saved.error()));
  }
  Json bindings = read_post_bindings(package->folder);
  upsert_post_target(bindings, *platform, variant_path);
  auto written = write_post_bindings(package->folder, bindings);
  if (!written) return fail(std::move(written.error()));
  auto package_state = manuscript_package::get_manuscript_package_state(package->folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"bindings", std::move(*written)},
              {"platform", *platform},
              {"state", std::move(*package_state)},
              {"success", true},
              {"variantPath", variant_path},
              {"version", manuscript_text_version(content)}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> get_post_bindings(const state::AppHandle&, AppState& state, const Json& payload) {
  if (payload.is_string()) {
    const std::string path = read_path_payload(payload);
    return get_post_bindings(state, path);
  }
  return with_request<PostBindingsRequest>(
      payload, [&](const auto& request) { return get_post_bindings(state, first_text(request.file_path, request.path)); });
}

Result<Json> update_post_bindings(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<PostBindingsUpdateRequest>(payload,
                                                 [&](const auto& request) { return update_post_bindings(state, request); });
}

Result<Json> read_post_variant(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<PostVariantRequest>(payload, [&](const auto& request) { return read_post_variant(state, request); });
}

Result<Json> save_post_variant(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<PostVariantSaveRequest>(payload,
                                              [&](const auto& request) { return save_post_variant(state, request); });
}

}  // namespace vantor::manuscripts
