#include "library/cover_generation.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/settings_projection.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/manuscript_package_paths.h"
#include "http_utils/error_details.h"
#include "library/media_catalog.h"
#include "media_generation/generation_settings.h"
#include "media_generation/image_generation.h"
#include "media_generation/media_transfer.h"
#include "media_generation/openai_images.h"
#include "media_generation/response_readers.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "runtime/work_items.h"
#include "state/app_state.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCoverAspectRatio = "3:4";
constexpr std::string_view kPlaceholderAccent = "#F2B544";
constexpr std::size_t kPlaceholderSubtitleChars = 48;
constexpr std::string_view kMissingProviderError = "封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。";
constexpr std::string_view kConfiguredSummary = "Vantor 已通过已配置图片 endpoint 生成封面。";
constexpr std::string_view kPlaceholderSummary =
    "Vantor 已保存封面生成请求；当前缺少图片 endpoint 配置，仅生成了本地占位方案。";

// A switch counts as given only when it is a JSON boolean.
std::optional<bool> prompt_switch(const Json& payload, std::string_view key) {
  const Json* value = json_member(json_member(&payload, "promptSwitches"), key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) text += separator;
    text += parts[index];
  }
  return text;
}

// "{type}：{text}" for each title object with a non-blank text.
std::vector<std::string> title_items(const Json& titles) {
  std::vector<std::string> items;
  if (!titles.is_array()) return items;
  for (const Json& title : titles) {
    if (!title.is_object()) continue;
    const auto text = payload_string(title, "text");
    if (!text) continue;
    items.push_back(fmt::format("{}：{}", payload_string(title, "type").value_or("main"), *text));
  }
  return items;
}

// The fields every cover of one request shares.
struct CoverRequest {
  std::int64_t count = 1;
  std::optional<std::string> template_name;
  std::optional<std::string> provider;
  std::optional<std::string> provider_template;
  std::optional<std::string> model;
  std::optional<std::string> quality;
  std::string prompt;
  bool allow_placeholder = false;
};

CoverRequest read_cover_request(const Json& payload) {
  CoverRequest request;
  // "count" follows the image request's own rule: an integer clamped to 1..4, else 1.
  request.count = media_generation::requested_image_count(payload);
  request.template_name = payload_string(payload, "templateName");
  request.provider = payload_string(payload, "provider");
  request.provider_template = payload_string(payload, "providerTemplate");
  request.model = payload_string(payload, "model");
  request.quality = payload_string(payload, "quality");
  const Json* titles = json_member(&payload, "titles");
  request.prompt = build_cover_generation_prompt(payload, titles && titles->is_array() ? *titles : Json::array());
  const Json* fallback = json_member(&payload, "allowPlaceholderFallback");
  request.allow_placeholder = fallback && fallback->is_boolean() && fallback->get<bool>();
  return request;
}

CoverAssetRecord cover_record(const CoverRequest& request, std::string title, const std::string& relative_path,
                              const fs::path& full_path) {
  CoverAssetRecord record;
  record.id = make_id("cover");
  record.title = std::move(title);
  record.template_name = request.template_name;
  record.prompt = request.prompt;
  // Only what the request named is stored, not what the settings resolved to.
  record.provider = request.provider;
  record.provider_template = request.provider_template;
  record.model = request.model;
  record.aspect_ratio = std::string(kCoverAspectRatio);
  record.quality = request.quality;
  record.relative_path = relative_path;
  record.preview_url = helpers::file_url_for_path(full_path);
  record.exists = true;
  record.updated_at = now_iso();
  return record;
}

Result<void> write_placeholder(const CoverRequest& request, const fs::path& full_path, const std::string& title) {
  return write_placeholder_svg(full_path, title, take_chars(request.prompt, kPlaceholderSubtitleChars),
                               kPlaceholderAccent);
}

// Makes one cover's file through the provider; with the placeholder allowed, a failed
// request or write becomes a placeholder card instead of the request's error.
Result<void> generate_one_cover(AppState& state, const CoverRequest& request, const Json& payload,
                                const media_generation::ImageGenerationSettings& settings, const fs::path& full_path,
                                const std::string& title) {
  const std::string& model = request.model ? *request.model : settings.model;
  const std::string& provider = request.provider ? *request.provider : settings.provider;
  const std::string& provider_template =
      request.provider_template ? *request.provider_template : settings.provider_template;
  const std::string endpoint = http_utils::redact_url_key_param(settings.endpoint);
  append_debug_log_state(state, fmt::format("[cover-gen] request:start endpoint={} provider={} template={} model={} title={}",
                                            endpoint, provider, provider_template, model, title));
  const Json image_request = build_cover_generation_request_payload(payload, request.prompt);
  auto reply = media_generation::run_image_generation_request(settings.endpoint, settings.api_key, model, provider,
                                                              provider_template, image_request);
  if (!reply) {
    append_debug_log_state(state,
                           fmt::format("[cover-gen] request:error endpoint={} provider={} template={} model={} error={}",
                                       endpoint, provider, provider_template, model, reply.error()));
    if (!request.allow_placeholder) return fail(fmt::format("封面生成请求失败：{}", reply.error()));
    return write_placeholder(request, full_path, title);
  }
  auto written = media_generation::write_generated_image_asset(
      full_path, media_generation::extract_first_media_result(*reply), settings.endpoint);
  if (!written) {
    append_debug_log_state(state, fmt::format("[cover-gen] asset:write-error path={} error={}", full_path.string(),
                                              written.error()));
    if (!request.allow_placeholder) return fail(fmt::format("封面生成结果写入失败：{}", written.error()));
    return write_placeholder(request, full_path, title);
  }
  append_debug_log_state(state, fmt::format("[cover-gen] request:ok path={} provider={} template={} model={}",
                                            full_path.string(), provider, provider_template, model));
  return {};
}

// The stored settings as the signed-in account's runtime sees them (its live session and
// cached cloud data): what the image provider's settings are resolved from.
Result<Json> projected_settings(AppState& state) {
  auto settings = persistence::with_store(state, [](const AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  return auth::runtime_slot(state).with(
      [&](const auth::AuthRuntimeState& runtime) { return auth::project_settings_for_runtime(*settings, runtime); },
      auth::kAuthRuntimePoisoned);
}

}  // namespace

std::string build_cover_generation_prompt(const Json& payload, const Json& titles) {
  std::vector<std::string> lines{
      "你要生成一张适合中文内容平台信息流点击的封面图。",
      "画面比例固定为 3:4，标题区域必须清晰、可读、适合直接作为封面文案。",
      "不要出现提示词原文、排版说明、水印、AI 字样或调试文字。",
  };
  const bool has_template = payload_string(payload, "templateImage").has_value();
  const bool has_base = payload_string(payload, "baseImage").has_value();
  if (has_template && has_base) {
    lines.emplace_back("参考图顺序必须按以下规则理解：图1是我想学习的封面图风格，图2是需要被改造成封面的底图。");
    lines.emplace_back("请保留图2的核心主体、真实内容和空间关系，把图2做成和图1一样风格的中文封面图。");
  } else if (has_template) {
    lines.emplace_back(
        "当前只提供了 1 张参考图：图1是封面风格参考，请学习它的构图、标题层级、字体气质、色彩氛围和信息密度，但不要照抄具体文案。");
    lines.emplace_back("请根据用户给出的标题或标题方向重新生成一张完整中文封面。");
  } else if (has_base) {
    lines.emplace_back("当前只提供了 1 张参考图：图1是需要被改造成封面的底图。");
    lines.emplace_back("请保留图1的核心主体、真实内容和空间关系，在此基础上补足封面级标题排版、视觉焦点和信息流点击感。");
  } else {
    lines.emplace_back("当前没有参考图，请直接根据标题、标题方向和风格要求生成一张完整中文封面。");
    lines.emplace_back("画面需要有明确主体、清晰视觉焦点和适合信息流点击的封面构图。");
  }
  if (auto template_name = payload_string(payload, "templateName")) {
    lines.push_back(fmt::format("当前使用模板：{}。", *template_name));
  }
  if (payload_string(payload, "titleMode") == "prompt") {
    lines.emplace_back(
        "标题生成方式：用户不直接给标题，你需要先判断最适合写在封面上的主标题、副标题、角标或标签词，再把它们自然排进画面。");
    if (auto title_prompt = payload_string(payload, "titlePrompt")) {
      lines.push_back(fmt::format("用户给你的标题方向与要求：{}", *title_prompt));
      lines.emplace_back("不要整段照抄上面的说明，要提炼成短句、强记忆点、适合封面点击的中文文案。");
    }
  } else if (const auto items = title_items(titles); !items.empty()) {
    lines.push_back("标题生成方式：优先使用并忠实体现以下标题组，不要随意偏离核心信息。" + joined(items, " / "));
  }
  if (auto guide = payload_string(payload, "titleGuide")) lines.push_back(fmt::format("标题风格参考：{}", *guide));
  if (auto hint = payload_string(payload, "styleHint")) lines.push_back(fmt::format("模板风格参考：{}", *hint));

  std::vector<std::string> constraints;
  if (has_template) {
    if (prompt_switch(payload, "learnTypography") != false) {
      constraints.emplace_back("尽量学习模板图的标题字体、字重、描边、阴影和排版节奏");
    }
    if (prompt_switch(payload, "learnColorMood") != false) {
      constraints.emplace_back("尽量学习模板图的主辅色与整体色彩氛围");
    }
  }
  if (prompt_switch(payload, "beautifyFace") == true) constraints.emplace_back("人物允许轻度自然美颜，但不能失真");
  if (prompt_switch(payload, "replaceBackground") == true) {
    constraints.emplace_back("允许在不破坏主体的前提下重绘或替换背景");
  }
  if (!constraints.empty()) lines.push_back(fmt::format("额外生成约束：{}。", joined(constraints, "；")));
  return joined(lines, "\n");
}

Json build_cover_generation_request_payload(const Json& payload, const std::string& prompt) {
  std::vector<std::string> references;
  const auto add = [&references](std::optional<std::string> image) {
    // A repeat right after its twin adds nothing; one further away stays.
    if (image && (references.empty() || references.back() != *image)) references.push_back(std::move(*image));
  };
  add(payload_string(payload, "templateImage"));
  add(payload_string(payload, "baseImage"));
  if (const Json* others = json_member(&payload, "referenceImages"); others && others->is_array()) {
    for (const Json& image : *others) add(payload_value_as_string(image));
  }
  constexpr std::size_t kKept = media_generation::kMaxReferenceImages;
  if (references.size() > kKept) references.resize(kKept);

  const auto quality = payload_string(payload, "quality");
  Json request = {{"prompt", prompt},
                  {"count", 1},
                  {"quality", quality ? Json(*quality) : Json(nullptr)},
                  {"aspectRatio", std::string(kCoverAspectRatio)}};
  if (!references.empty()) {
    request["generationMode"] = "reference-guided";
    request["referenceImages"] = references;
  }
  return request;
}

Result<Json> generate_covers(const state::AppHandle&, AppState& state, const Json& payload) {
  const CoverRequest request = read_cover_request(payload);

  auto projected = projected_settings(state);
  if (!projected) return fail(projected.error());
  // A stored key goes only to the origin it was saved with.
  if (auto checked = media_generation::check_request_endpoint(*projected, payload.is_object() ? &payload : nullptr,
                                                              media_generation::GenerationEndpointKind::image);
      !checked) {
    return fail(checked.error());
  }
  const auto image_settings = media_generation::resolve_image_generation_settings_with_override(*projected, &payload);

  std::vector<CoverAssetRecord> records;
  for (std::int64_t index = 1; index <= request.count; ++index) {
    // unique_ms keeps two requests in the same millisecond from writing the same file.
    const std::string file_name = fmt::format("cover-{}-{}.png", unique_ms(), index);
    const std::string relative_path = "generated/" + file_name;
    auto root = cover_root(state);
    if (!root) return fail(root.error());
    const fs::path full_path = *root / "generated" / file_name;
    std::string title = request.template_name.value_or("Cover");
    if (request.count > 1) title += fmt::format(" {}", index);

    if (!image_settings) {
      if (!request.allow_placeholder) {
        append_debug_log_state(state, fmt::format("[cover-gen] missing provider config title={}", title));
        return fail(std::string(kMissingProviderError));
      }
      if (auto written = write_placeholder(request, full_path, title); !written) return fail(written.error());
    } else if (auto made = generate_one_cover(state, request, payload, *image_settings, full_path, title); !made) {
      return fail(made.error());
    }
    records.push_back(cover_record(request, std::move(title), relative_path, full_path));
  }

  WorkItemRecord work_item =
      create_work_item("cover-generation", request.template_name.value_or("封面生成"),
                       std::string(image_settings ? kConfiguredSummary : kPlaceholderSummary), request.prompt, Json(), 2);
  auto recorded = persistence::with_store_mut(state, [&](AppStore& store) {
    store.cover_assets.insert(store.cover_assets.end(), records.begin(), records.end());
    store.work_items.push_back(std::move(work_item));
  });
  if (!recorded) return fail(recorded.error());
  if (auto catalogue = persist_cover_workspace_catalog(state); !catalogue) return fail(catalogue.error());

  Json assets = Json::array();
  for (const CoverAssetRecord& record : records) assets.push_back(record_io::to_value(record));
  return Json{{"assets", std::move(assets)}, {"success", true}};
}

}  // namespace vantor::library
