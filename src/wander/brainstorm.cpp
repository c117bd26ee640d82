#include "wander/brainstorm.h"

#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "runtime/warm_cache.h"
#include "wander/enrichment.h"
#include "wander/guided.h"
#include "wander/history.h"
#include "wander/materials.h"
#include "wander/prompt.h"
#include "wander/random_pick.h"
#include "wander/result_format.h"
#include "wander/validation.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/loaders/wander_items.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::wander {

namespace {

constexpr std::size_t kWanderMinimumItems = 3;
constexpr std::size_t kWanderRecentRuns = 5;
constexpr std::string_view kTooFewItems = "可用于漫步的素材不足 3 条，请先采集更多内容。";

std::mutex& wander_hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

WanderHooks& wander_hooks_slot() {
  static WanderHooks hooks;
  return hooks;
}

struct WanderCandidateSnapshot {
  std::set<std::string> excluded_ids;
  std::vector<Json> candidates;
};

// Wander picks from the store's knowledge lists, which the saved state may not hold
// (notes synced or copied into the workspace): they are filled from the workspace
// first, as the knowledge screens do, so a wander right after a start finds the notes
// on disk. A fill that fails leaves the lists as they are, as it does there.
void fill_knowledge_lists(AppState& state) { (void)workspace::loaders::ensure_store_hydrated_for_knowledge(state); }

// The candidates and the recently used ids under one store read; the catalog is read
// after the lock is released.
Result<std::vector<Json>> pick_enriched_random_items(AppState& state, std::size_t minimum) {
  fill_knowledge_lists(state);
  auto snapshot = persistence::with_store(state, [](const store::AppStore& store) {
    return WanderCandidateSnapshot{recent_wander_excluded_ids(store, kWanderRecentRuns),
                                   collect_wander_candidate_items(store)};
  });
  if (!snapshot) return fail(snapshot.error());
  auto enriched = enrich_wander_items_for_index(state, std::move(snapshot->candidates));
  if (!enriched) return fail(enriched.error());
  if (enriched->size() < minimum) return std::vector<Json>{};
  return pick_random_wander_items(std::move(*enriched), snapshot->excluded_ids);
}

Json wander_json_list(const std::vector<Json>& items) {
  Json list = Json::array();
  for (const Json& item : items) list.push_back(item);
  return list;
}

struct WanderProgress {
  const state::AppHandle& app;
  std::string request_id;
  std::string session_id;

  void emit(std::string_view phase, int step, std::string_view title, std::string_view status,
            std::string_view detail) const {
    state::emit_best_effort(app, "wander:progress",
                            Json{{"requestId", request_id},
                                 {"sessionId", session_id},
                                 {"phase", phase},
                                 {"stepIndex", step},
                                 {"totalSteps", 3},
                                 {"title", title},
                                 {"status", status},
                                 {"detail", detail}});
  }
};

}  // namespace

void set_wander_hooks(WanderHooks hooks) {
  std::lock_guard lock(wander_hooks_mutex());
  wander_hooks_slot() = std::move(hooks);
}

WanderHooks installed_wander_hooks() {
  std::lock_guard lock(wander_hooks_mutex());
  return wander_hooks_slot();
}

Result<Json> wander_get_random(AppState& state) {
  auto picked = pick_enriched_random_items(state, kWanderMinimumItems);
  if (!picked) return fail(picked.error());
  return wander_json_list(*picked);
}

Result<Json> wander_get_guided_items(AppState& state, const GuidedWanderRequest& request) {
  fill_knowledge_lists(state);
  WanderCatalogReader catalog(state);
  // Resolving the catalog folder may read the store, so it happens before the lock.
  catalog.open();
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return compose_guided_wander_items_for_state(catalog, store, request);
  });
}

Result<Json> wander_brainstorm(const state::AppHandle& app, AppState& state, WanderBrainstormRequest request,
                               const WanderHooks& hooks) {
  const std::uint64_t t0 = static_cast<std::uint64_t>(now_ms());
  std::string request_id = request.options.request_id.value_or(make_id("wander-request"));
  log_timing_event(state, "wander", request_id, "request-received", t0,
                   fmt::format("inputItems={}", request.items.size()));

  std::vector<Json> items;
  if (request.items.empty()) {
    auto picked = pick_enriched_random_items(state, 0);
    if (!picked) return fail(picked.error());
    items = std::move(*picked);
  } else {
    auto enriched = enrich_wander_items_for_index(state, std::move(request.items));
    if (!enriched) return fail(enriched.error());
    items = std::move(*enriched);
  }
  if (items.size() < kWanderMinimumItems) {
    return Json{{"error", kTooFewItems}, {"historyId", nullptr}, {"items", Json::array()}, {"result", nullptr}};
  }

  const std::uint64_t t1 = static_cast<std::uint64_t>(now_ms());
  auto warm = runtime::ensure_runtime_warm_entry(state, "wander");
  if (!warm) return fail(warm.error());
  log_timing_event(state, "wander", request_id, "load-settings", t1, fmt::format("warmedAt={}", warm->warmed_at));

  const bool multi_choice = request.options.multi_choice;
  WanderProgress progress{app, request_id, "session_wander_" + helpers::slug_from_relative_path(request_id)};
  const std::string& session_id = progress.session_id;

  progress.emit("collect", 1, "选择随机素材", "completed", fmt::format("已装载 {} 条随机素材。", items.size()));
  const std::uint64_t t2 = static_cast<std::uint64_t>(now_ms());
  progress.emit("context", 2, "构建上下文", "running", "正在预读本轮素材...");
  log_timing_event(state, "wander", request_id, "material-context-ready", t2,
                   fmt::format("inputItems={}", items.size()));
  progress.emit("context", 2, "构建上下文", "completed", "本轮素材与宿主预读摘录已准备完成。");

  // Material is pre-read only inside the workspace; without one, nothing is read. The
  // store folder a workspace may hold is neither read nor named to the model.
  auto workspace = workspace::workspace_root(state);
  std::filesystem::path workspace_folder = workspace ? *workspace : std::filesystem::path();
  const auto hidden = workspace ? workspace::private_app_folder_inside(state, *workspace) : std::nullopt;
  std::string items_text = workspace::loaders::build_wander_items_text(items);
  std::string material_bundle = build_wander_material_bundle(items, workspace_folder, hidden);
  std::string materials_guide = build_wander_materials_guide(items, hidden);
  std::string prompt = build_wander_task_prompt(items_text, material_bundle, materials_guide, multi_choice);
  log_timing_event(state, "wander", request_id, "prompt-ready", t2, fmt::format("promptChars={}", char_count(prompt)));

  const std::uint64_t t3 = static_cast<std::uint64_t>(now_ms());
  if (auto prepared = wander_session_prepare_step(state, session_id, request_id, items_text, material_bundle);
      !prepared) {
    return fail(prepared.error());
  }
  log_timing_event(state, "wander", request_id, "session-ready", t3, "sessionId=" + session_id);

  progress.emit("generate", 3, "生成选题", "running", "正在启动漫步 Agent，并基于已读取的关键素材生成最终选题。");
  const std::uint64_t t4 = static_cast<std::uint64_t>(now_ms());
  if (!warm->metadata) return fail("wander model config missing");
  Result<std::string> answer = hooks.generate_response
                                   ? hooks.generate_response(app, state, session_id, *warm->metadata, prompt)
                                   : Result<std::string>(fail(kWanderTurnUnavailable));
  if (!answer) {
    append_debug_log_state(state, fmt::format("[runtime][wander][{}] wander-runtime-failed | {}", session_id,
                                              answer.error()));
    return fail(answer.error());
  }
  append_debug_log_state(state, fmt::format("[runtime][wander][{}] single-pass-succeeded", session_id));
  log_timing_event(state, "wander", request_id, "execution-finished", t4,
                   fmt::format("responseChars={}", char_count(*answer)));

  const std::uint64_t t5 = static_cast<std::uint64_t>(now_ms());
  Json parsed = parse_wander_json_payload(*answer).value_or(Json{{"content_direction", *answer}});
  Json result = normalize_wander_result(parsed, multi_choice);
  log_timing_event(state, "wander", request_id, "result-parsed", t5);
  std::string result_text = dump_compact(result);
  Json issues = collect_wander_validation_issues(result, multi_choice);

  if (!issues.empty()) {
    std::string summary = summarize_wander_validation_issues(issues);
    if (auto saved = wander_validation_failure_save_step(state, session_id, summary, issues, result, result_text);
        !saved) {
      return fail(saved.error());
    }
    progress.emit("complete", 3, "校验候选", "error", summary);
    return Json{{"error", summary},
                {"historyId", nullptr},
                {"items", wander_json_list(items)},
                {"result", result_text},
                {"validationIssues", issues}};
  }

  std::string history_id = make_id("wander");
  const std::uint64_t t6 = static_cast<std::uint64_t>(now_ms());
  if (auto saved = wander_result_save_step(state, session_id, prompt, *answer, result_text, history_id, items);
      !saved) {
    return fail(saved.error());
  }
  log_timing_event(state, "wander", request_id, "history-saved", t6, "historyId=" + history_id);
  progress.emit("complete", 3, "保存结果", "completed", "漫步完成，结果已写入历史记录。");
  log_timing_event(state, "wander", request_id, "request-complete", t0, "sessionId=" + session_id);
  return Json{{"historyId", history_id}, {"items", wander_json_list(items)}, {"result", result_text}};
}

}  // namespace vantor::wander
