#include "manuscripts/richpost_pages.h"

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "helpers/json_files.h"
#include "helpers/manuscript_package_paths.h"
#include "helpers/relative_paths.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/content_save.h"
#include "manuscripts/html_sync.h"
#include "manuscripts/package_assets.h"
#include "manuscripts/richpost_page_plan.h"
#include "manuscripts/richpost_typography.h"
#include "state/app_state.h"
#include "workspace/local_files.h"

namespace vantor {

VANTOR_RECORD(manuscripts::RichpostPackageRequest, "RichpostPackageRequest",
    optional("filePath", &R::file_path), optional("path", &R::path));

VANTOR_RECORD(manuscripts::RichpostPlanApplyRequest, "RichpostPlanApplyRequest",
    optional("filePath", &R::file_path), optional("path", &R::path), optional("plan", &R::plan),
    optional("baseVersion", &R::base_version));

VANTOR_RECORD(manuscripts::RichpostRenderRequest, "RichpostRenderRequest",
    optional("filePath", &R::file_path), optional("path", &R::path), optional("fontScale", &R::font_scale),
    optional("lineHeightScale", &R::line_height_scale));

}  // namespace vantor

namespace vantor::manuscripts {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPagePlanChangedElsewhere = "图文的分页在你打开后已在别处修改，本次分页没有应用";

// The stored page plan as text, "" when there is none yet: what a load of the plan file
// reads, and so what a caller's version names.
std::string stored_page_plan_text(const fs::path& package_folder) {
  return manuscript_text_at(package_folder / "richpost-page-plan.json");
}

// A folder that passed the rich-post package check, or the refusal that ends the call.
struct RichpostPackage {
  std::optional<Json> refusal;
  fs::path folder;
  std::string name;
};

std::string package_name_of(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  std::string name = normal.filename().string();
  if (name.empty()) name = normal.parent_path().filename().string();
  return name.empty() || !is_valid_utf8(name) ? std::string("Untitled") : name;
}

// `plan` is the plan a caller must give, when it must give one.
Result<RichpostPackage> check_richpost_package(AppState& state, const std::optional<std::string>& file_path,
                                               const std::optional<std::string>& path,
                                               const std::optional<record_io::JsonObject>* plan = nullptr) {
  const std::optional<std::string> named = first_text(file_path, path);
  if (!named) return RichpostPackage{refusal("filePath is required"), {}, {}};
  if (plan != nullptr && !*plan) return RichpostPackage{refusal("plan is required"), {}, {}};
  auto folder = helpers::resolve_manuscript_path(state, *named);
  if (!folder) return fail(std::move(folder.error()));
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return RichpostPackage{refusal("Not a manuscript package"), {}, {}};
  std::string name = package_name_of(*folder);
  if (helpers::get_package_kind_from_manifest(*folder) != "post") {
    return RichpostPackage{refusal("Only richpost packages support page plans"), {}, {}};
  }
  return RichpostPackage{std::nullopt, std::move(*folder), std::move(name)};
}

Json read_richpost_manifest(const fs::path& folder) { return helpers::read_json_value_or(folder / "manifest.json", Json::object()); }

// What a page plan is built from: the title, the content blocks and the bound images.
struct RichpostPlanInputs {
  std::string title;
  std::vector<PackageContentBlock> blocks;
  PackageBoundAssets assets;
};

Result<RichpostPlanInputs> read_plan_inputs(AppState& state, const RichpostPackage& package) {
  const Json manifest = read_richpost_manifest(package.folder);
  RichpostPlanInputs inputs;
  const Json* title = json_member(&manifest, "title");
  inputs.title = title != nullptr && title->is_string() && !is_blank(title->get_ref<const std::string&>())
                     ? title->get<std::string>()
                     : helpers::title_from_relative_path(package.name);
  const std::string entry = workspace::read_file_bytes(helpers::package_entry_path(package.folder, manifest)).value_or("");
  inputs.blocks = build_package_content_blocks(package.folder / "content-map.json", entry);
  auto assets = collect_package_bound_assets(state, package.folder);
  if (!assets) return fail(std::move(assets.error()));
  inputs.assets = std::move(*assets);
  return inputs;
}

}  // namespace

Result<Json> generate_richpost_page_plan(AppState& state, const RichpostPackageRequest& request) {
  auto package = check_richpost_package(state, request.file_path, request.path);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  auto inputs = read_plan_inputs(state, *package);
  if (!inputs) return fail(std::move(inputs.error()));
  return generate_richpost_page_plan();
}

Result<Json> apply_richpost_page_plan(AppState& state, const RichpostPlanApplyRequest& request) {
  auto package = check_richpost_package(state, request.file_path, request.path, &request.plan);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  const auto guard = lock_manuscript_package(package->folder);
  // A caller naming the version of the plan it changed never replaces a plan written
  // since (by another window, or a save of the text); the package lock keeps the check
  // and the write one step.
  if (const auto base = normalize_optional_string(request.base_version)) {
    std::string current = stored_page_plan_text(package->folder);
    if (manuscript_text_version(current) != *base) {
      return text_conflict_answer(std::move(current), kPagePlanChangedElsewhere);
    }
  }
  // The applied plan replaces the pages a save would take over.
  forget_richpost_sync_memo(package->folder);
  auto inputs = read_plan_inputs(state, *package);
  if (!inputs) return fail(std::move(inputs.error()));
  auto package_state =
      persist_richpost_page_plan(package->folder, inputs->title, inputs->blocks, inputs->assets.cover,
                                 inputs->assets.images, request.plan->value, "ui-corrected");
  if (!package_state) return fail(std::move(package_state.error()));
  // The plan as normalised and stored, not as received; its version from the same read,
  // so the two never describe different texts.
  const std::string stored_text = stored_page_plan_text(package->folder);
  auto stored = parse_json(stored_text);
  return Json{{"plan", stored ? std::move(*stored) : Json::object()},
              {"planVersion", manuscript_text_version(stored_text)},
              {"state", std::move(*package_state)},
              {"success", true}};
}

Result<Json> render_richpost_pages(AppState& state, const RichpostRenderRequest& request) {
  auto package = check_richpost_package(state, request.file_path, request.path);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);

  const std::optional<double>& font_scale = request.font_scale;
  const std::optional<double>& line_height_scale = request.line_height_scale;
  // One lock for the new scales and the pages cut with them.
  const auto guard = lock_manuscript_package(package->folder);
  if (font_scale || line_height_scale) {
    Json manifest = read_richpost_manifest(package->folder);
    const RichpostTypographySettings current = richpost_typography_settings_from_manifest(manifest);
    write_richpost_typography_settings_to_manifest(
        manifest, bounded_richpost_scale(font_scale.value_or(current.font_scale), kRichpostFontScaleMax),
        bounded_richpost_scale(line_height_scale.value_or(current.line_height_scale), kRichpostLineHeightScaleMax));
    if (manifest.is_object()) manifest["updatedAt"] = now_i64();
    if (auto written = helpers::write_json_value(package->folder / "manifest.json", manifest); !written) {
      return fail(std::move(written.error()));
    }
  }
  // An explicit render does the whole sync from the files again.
  auto package_state = sync_manuscript_package_html_assets_locked(state, package->folder, package->name, std::nullopt,
                                                                  RichpostSyncMode::full);
  if (!package_state) return fail(std::move(package_state.error()));
  return Json{{"state", std::move(*package_state)}, {"success", true}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> generate_richpost_page_plan(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostPackageRequest>(
      payload, [&](const auto& request) { return generate_richpost_page_plan(state, request); });
}

Result<Json> apply_richpost_page_plan(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostPlanApplyRequest>(
      payload, [&](const auto& request) { return apply_richpost_page_plan(state, request); });
}

Result<Json> render_richpost_pages(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<RichpostRenderRequest>(payload,
                                             [&](const auto& request) { return render_richpost_pages(state, request); });
}

}  // namespace vantor::manuscripts
