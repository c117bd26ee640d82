// src/official_account/account_context.h
//
// What every operation on the cloud account is given, and the steps most operations
// share: taking a private copy of the store's settings and handing it back through the
// official settings update.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::official_account {

struct OfficialAccountContext {
  const state::AppHandle& app;
  AppState& state;
  // The auth generation read just before the operation ran; absent when the runtime
  // could not be read, and then updates are applied without the staleness check.
  std::optional<std::uint64_t> generation;
};

// A deep copy of the store's settings; "状态锁已损坏" when the store lock is broken.
Result<Json> official_working_settings(AppState& state);

// Applies the working copy under `source` with the context's generation (checked only
// when one was read).
Result<void> commit_official_working_settings(const OfficialAccountContext& context, const Json& settings,
                                              std::string_view source,
                                              const std::optional<Json>& data = std::nullopt);

// Starts the one background refresh of the cached account data; false when one runs
// already or the handle is not the application's long-lived one (a refresh outlives
// the call, so it may keep only that handle).
bool start_official_cached_data_refresh(const state::AppHandle& app, AppState& state);

// Takes the working copy, lets `work` change it and build the answer, commits the copy
// under `source` and answers; a failed commit drops the answer.
template <class Work>
Result<Json> with_committed_official_copy(const OfficialAccountContext& context, std::string_view source,
                                          Work&& work) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  Json answer = work(settings);
  auto committed = commit_official_working_settings(context, settings, source);
  if (!committed) return fail(committed.error());
  return answer;
}

// Sends the authenticated request to each path in turn until one is answered (whatever
// its status); the first answer, or nothing when every path failed. Earlier failure
// texts are dropped.
std::optional<Json> first_official_answer(const OfficialAccountContext& context, Json& settings,
                                          std::string_view method, std::initializer_list<std::string_view> paths,
                                          const std::optional<Json>& body = std::nullopt,
                                          bool allow_preflight_refresh = true);

// The JSON object {"error": text, "success": false} of the input checks.
Json official_failure_answer(std::string_view error);

}  // namespace vantor::official_account
