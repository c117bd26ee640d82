#include "manuscripts/post_bindings.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "helpers/manuscript_package_paths.h"
#include "manuscript_package/package_state.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_save.h"
#include "manuscripts/package_bindings.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathRequired = "filePath is required";
constexpr std::string_view kVariantChangedElsewhere = "这个平台版本在你打开后已在别处修改，本次保存没有写入";

std::optional<std::string> payload_package_path(const Json& payload) {
  if (auto path = payload_string(payload, "filePath")) return path;
  return payload_string(payload, "path");
}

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

Result<Json> get_post_bindings(const state::AppHandle&, AppState& state, const Json& payload) {
  std::optional<std::string> path = payload_package_path(payload);
  if (!path) path = payload_value_as_string(payload);
  if (!path) return refusal(kPathRequired);
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  return Json{{"bindings", read_post_bindings(package->folder)}, {"success", true}};
}

Result<Json> update_post_bindings(const state::AppHandle&, AppState& state, const Json& payload) {
  const std::optional<std::string> path = payload_package_path(payload);
  if (!path) return refusal(kPathRequired);
  const Json bindings = payload_field(payload, "bindings").value_or(default_post_bindings());
  if (!bindings.is_object()) return refusal("bindings must be an object");
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  auto written = write_post_bindings(package->folder, bindings);
  if (!written) return fail(std::move(written.error()));
  auto package_state = manuscript_package::get_manuscript_package_state(package->folder);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"bindings", std::move(*written)}, {"state", std::move(*package_state)}, {"success", true}};
}

Result<Json> read_post_variant(const state::AppHandle&, AppState& state, const Json& payload) {
  const std::optional<std::string> path = payload_package_path(payload);
  auto platform = normalize_post_platform(payload_string(payload, "platform").value_or(""));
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

Result<Json> save_post_variant(const state::AppHandle&, AppState& state, const Json& payload) {
  const std::optional<std::string> path = payload_package_path(payload);
  auto platform = normalize_post_platform(payload_string(payload, "platform").value_or(""));
  if (!platform) return fail(std::move(platform.error()));
  const std::string content = payload_string(payload, "content").value_or("");
  if (!path) return refusal(kPathRequired);
  auto package = open_post_package(state, *path);
  if (!package) return fail(std::move(package.error()));
  const std::string variant_path = post_variant_path(*platform);
  // A caller naming the version its text replaces never overwrites a change made since;
  // the package lock held from here keeps the check and the write one step.
  if (const auto base = payload_string(payload, "baseVersion"); base && !base->empty()) {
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

}  // namespace vantor::manuscripts
