#include "runtime/warm_cache.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/store_access.h"
#include "provider_runtime/config_runtime.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::runtime {

namespace {

Result<std::string> current_fingerprint(AppState& state) {
  auto settings =
      persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  // A workspace that cannot be resolved still gives a stable fingerprint.
  auto root = workspace::workspace_root(state);
  std::filesystem::path folder = root ? *root : std::filesystem::path(".");
  return provider_runtime::runtime_warm_settings_fingerprint(*settings, folder);
}

std::int64_t now_or_zero() { return std::max<std::int64_t>(now_ms(), 0); }

std::mutex context_builder_mutex;
WarmContextBuilder context_builder;

WarmContextBuilder installed_context_builder() {
  std::lock_guard lock(context_builder_mutex);
  return context_builder;
}

runtime_records::RuntimeWarmEntry build_entry(AppState& state, const WarmContextBuilder& build, const std::string& mode) {
  // Built afresh: a lookup that may answer from the cache would keep a stale entry.
  auto [prompt, summary] = build(state, mode);
  runtime_records::RuntimeWarmEntry entry;
  entry.runtime_mode = mode;
  entry.context_prompt = std::move(prompt);
  entry.context_summary = std::move(summary);
  if (mode == "wander") entry.metadata = Json{{"runtimeMode", "wander"}};
  entry.warmed_at = now_or_zero();
  return entry;
}

}  // namespace

WarmContextBuilder install_warm_context_builder(WarmContextBuilder builder) {
  std::lock_guard lock(context_builder_mutex);
  std::swap(context_builder, builder);
  return builder;
}

Result<void> refresh_runtime_warm_state(AppState& state, const std::vector<std::string>& modes) {
  auto fingerprint = current_fingerprint(state);
  if (!fingerprint) return fail(fingerprint.error());
  const WarmContextBuilder build = installed_context_builder();
  if (!build) return fail(std::string(kWarmContextBuilderMissing));
  std::vector<runtime_records::RuntimeWarmEntry> built;
  built.reserve(modes.size());
  for (const std::string& mode : modes) built.push_back(build_entry(state, build, mode));
  return state.runtime_warm_state.with(
      [&](runtime_records::RuntimeWarmState& cache) {
        cache.settings_fingerprint = std::move(*fingerprint);
        cache.refreshed_at = now_or_zero();
        for (auto& entry : built) {
          std::string key = entry.runtime_mode;
          cache.entries.insert_or_assign(std::move(key), std::move(entry));
        }
      },
      kWarmLockPoisoned);
}

Result<runtime_records::RuntimeWarmEntry> ensure_runtime_warm_entry(AppState& state,
                                                          const std::string& runtime_mode) {
  auto fingerprint = current_fingerprint(state);
  if (!fingerprint) return fail(fingerprint.error());
  auto cached = state.runtime_warm_state.with(
      [&](const runtime_records::RuntimeWarmState& cache) -> std::optional<runtime_records::RuntimeWarmEntry> {
        if (cache.settings_fingerprint != *fingerprint || cache.entries.empty()) return std::nullopt;
        auto found = cache.entries.find(runtime_mode);
        if (found == cache.entries.end()) return std::nullopt;
        return found->second;
      },
      kWarmLockPoisoned);
  if (!cached) return fail(cached.error());
  if (*cached) return std::move(**cached);

  if (auto refreshed = refresh_runtime_warm_state(state, {runtime_mode}); !refreshed) {
    return fail(refreshed.error());
  }
  auto rebuilt = state.runtime_warm_state.with(
      [&](const runtime_records::RuntimeWarmState& cache) -> std::optional<runtime_records::RuntimeWarmEntry> {
        auto found = cache.entries.find(runtime_mode);
        if (found == cache.entries.end()) return std::nullopt;
        return found->second;
      },
      kWarmLockPoisoned);
  if (!rebuilt) return fail(rebuilt.error());
  if (!*rebuilt) return fail(fmt::format("未找到预热的 runtime: {}", runtime_mode));
  return std::move(**rebuilt);
}

}  // namespace vantor::runtime
