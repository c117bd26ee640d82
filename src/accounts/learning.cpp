#include "accounts/learning.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "accounts/batches.h"
#include "accounts/views.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "memory/mutations.h"
#include "profile_learning/account_files.h"
#include "profile_learning/run.h"
#include "workspace/json_util.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

bool is_failed_status(const Json& post) {
  auto it = post.find("transcriptionStatus");
  return it != post.end() && it->is_string() && equals_ignore_ascii_case(it->get_ref<const std::string&>(), "failed");
}

std::string candidate_text(const Json& candidate, const char* key) {
  auto it = candidate.find(key);
  return it != candidate.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The hash a memory made from this candidate carries in its source, so a later sync
// finds it instead of adding the same memory again.
std::string candidate_hash(std::string_view account_id, const Json& candidate) {
  return short_hash(std::string(account_id) + ":" + candidate_text(candidate, "kind") + ":" +
                    candidate_text(candidate, "text"));
}

// Adds one long-term memory for the candidate as the memory channel's add does: the
// record and its history entry in the store, then the memory files, the maintenance
// status and the index under the memory folder's lock. The maintenance pass that a
// channel add may start is left to the memory channel.
Result<std::string> add_candidate_memory(AppState& state, std::string_view account_id, const Json& candidate,
                                         const std::string& hash) {
  memory::MemoryAddRequest request;
  request.content = candidate_text(candidate, "text");
  request.type = candidate_text(candidate, "kind");
  if (request.type.empty()) request.type = "general";
  request.scope = candidate_text(candidate, "scope");
  if (request.scope.empty()) request.scope = "space";
  request.source = Json{{"accountId", std::string(account_id)}, {"candidateHash", hash}, {"kind", "account_import"}};
  Json payload = Json::object();
  if (auto it = candidate.find("confidence"); it != candidate.end() && it->is_number()) payload["confidence"] = *it;
  // The account sync never starts a maintenance pass: that waits for a model.
  auto added = memory::add_memory(state, std::move(request), payload);
  if (!added) return fail(added.error());
  return added->record.id;
}

}  // namespace

Result<void> validate_request_platform(const std::optional<std::string>& request_platform,
                                       std::string_view account_platform) {
  if (!request_platform) return {};
  auto platform = normalize_platform(*request_platform);
  if (!platform) return fail(platform.error());
  if (*platform != account_platform) return fail("请求平台与账号档案平台不一致");
  return {};
}

Result<void> update_import_state_counts(const fs::path& account_dir, const std::optional<std::string>& session_id,
                                        std::int64_t post_count, std::string_view time,
                                        const std::optional<Json>& extra_fields) {
  const fs::path file = account_dir / "import-state.json";
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  auto read = profile_learning::read_existing_json(file);
  if (!read) return fail(read.error());
  if (!*read) return {};
  Json state = std::move(**read);
  if (!state.is_object()) return fail("import-state.json 结构无效");
  std::optional<std::string> target = session_id;
  if (!target) {
    if (auto it = state.find("activeSessionId"); it != state.end() && it->is_string()) target = it->get<std::string>();
  }
  if (auto sessions = state.find("sessions"); sessions != state.end() && sessions->is_array()) {
    for (Json& entry : *sessions) {
      if (!entry.is_object()) continue;
      if (target) {
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != *target) continue;
      }
      entry["importedPostCount"] = post_count;
      entry["updatedAt"] = std::string(time);
      if (extra_fields && extra_fields->is_object()) {
        for (auto& [key, value] : extra_fields->items()) entry[key] = value;
      }
    }
  }
  return profile_learning::write_json_replacing(file, state);
}

Result<void> save_learning_stamps(AppState& state, const std::vector<AccountSummary>& refreshed) {
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  auto lock = lock_accounts_root(*root);
  auto catalog = load_catalog_for_state(state);
  if (!catalog) return fail(catalog.error());
  for (const AccountSummary& stamped : refreshed) {
    if (!stamped.last_learned_at) continue;
    for (AccountSummary& entry : catalog->accounts) {
      if (entry.id != stamped.id) continue;
      if (entry.last_learned_at && *entry.last_learned_at >= *stamped.last_learned_at) break;
      entry.last_learned_at = stamped.last_learned_at;
      entry.updated_at = std::max(entry.updated_at, stamped.updated_at);
      break;
    }
  }
  return save_catalog_for_state(state, *catalog);
}

Result<void> refresh_account_learning_artifacts(const fs::path& account_dir, AppState& state) {
  auto report = profile_learning::refresh_own_account_profile(account_dir, 1, state);
  if (!report) return fail(report.error());
  return {};
}

Result<std::int64_t> sync_account_memory_candidates(AppState& state, const fs::path& account_dir) {
  const std::string account_id = account_dir.filename().string();
  const fs::path file = account_dir / "memory-candidates.json";
  // Read the candidates, add the missing memories, then mark them in the file as it
  // stands at that moment (the learning run may have rewritten it meanwhile).
  auto read = profile_learning::read_existing_json(file);
  if (!read) return fail(read.error());
  if (!*read || !(*read)->is_object()) return std::int64_t{0};
  const Json* candidates = json_member(&**read, "candidates");
  if (!candidates || !candidates->is_array()) return std::int64_t{0};

  std::vector<std::pair<std::string, std::string>> synced;  // hash, memory id
  std::int64_t added = 0;
  for (const Json& candidate : *candidates) {
    if (!candidate.is_object() || candidate_text(candidate, "text").empty()) continue;
    const std::string hash = candidate_hash(account_id, candidate);
    auto existing = find_active_memory_by_candidate_hash(state, hash);
    if (!existing) return fail(existing.error());
    std::string memory_id;
    if (*existing) {
      memory_id = **existing;
    } else {
      auto id = add_candidate_memory(state, account_id, candidate, hash);
      if (!id) return fail(id.error());
      memory_id = *id;
      ++added;
    }
    synced.emplace_back(hash, memory_id);
  }
  if (synced.empty()) return added;

  const std::string time = now_iso();
  auto lock = profile_learning::lock_account_files(account_dir);
  auto current = profile_learning::read_existing_json(file);
  if (!current) return fail(current.error());
  if (!*current || !(*current)->is_object()) return added;
  Json document = std::move(**current);
  if (auto list = document.find("candidates"); list != document.end() && list->is_array()) {
    for (Json& candidate : *list) {
      if (!candidate.is_object()) continue;
      const std::string hash = candidate_hash(account_id, candidate);
      auto match = std::ranges::find(synced, hash, &std::pair<std::string, std::string>::first);
      if (match == synced.end()) continue;
      candidate["candidateHash"] = hash;
      candidate["memoryId"] = match->second;
      candidate["status"] = "synced";
      candidate["syncedAt"] = time;
    }
  }
  if (auto written = profile_learning::write_json_replacing(file, document); !written) return fail(written.error());
  return added;
}

Result<void> write_account_learning_state(const fs::path& account_dir, const AccountLearningRefresh& refresh,
                                          std::string_view time) {
  Json value = {
      {"schemaVersion", 1},
      {"status", refresh.status},
      {"syncedMemoryCount", refresh.synced_memory_count},
      {"pendingVideoTranscriptions", refresh.pending_video_transcriptions},
      {"failedVideoTranscriptions", refresh.failed_video_transcriptions},
      {"updatedAt", std::string(time)},
  };
  return profile_learning::write_json_replacing(account_dir / "learning-state.json", value);
}

Result<AccountLearningRefresh> refresh_account_learning_if_ready(AppState& state, const fs::path& account_dir,
                                                                 std::vector<AccountSummary>& accounts,
                                                                 std::string_view account_id, std::string_view time) {
  AccountLearningRefresh refresh;
  for (const fs::path& file : json_files_in_dir(account_dir / "posts")) {
    auto post = json_util::read_json_value(file);
    if (!post || !post->is_object()) continue;
    if (!post_has_video_media(*post) || post_has_transcript(*post)) continue;
    if (is_failed_status(*post)) {
      ++refresh.failed_video_transcriptions;
    } else {
      ++refresh.pending_video_transcriptions;
    }
  }
  if (refresh.pending_video_transcriptions > 0 || refresh.failed_video_transcriptions > 0) {
    refresh.status = refresh.pending_video_transcriptions > 0 ? "waiting_transcription" : "transcription_failed";
    if (auto written = write_account_learning_state(account_dir, refresh, time); !written) return fail(written.error());
    return refresh;
  }
  if (auto learned = refresh_account_learning_artifacts(account_dir, state); !learned) return fail(learned.error());
  auto synced = sync_account_memory_candidates(state, account_dir);
  if (!synced) return fail(synced.error());
  refresh.synced_memory_count = *synced;
  for (AccountSummary& entry : accounts) {
    if (entry.id != account_id) continue;
    entry.last_learned_at = std::string(time);
    entry.updated_at = std::string(time);
  }
  refresh.status = "completed";
  if (auto written = write_account_learning_state(account_dir, refresh, time); !written) return fail(written.error());
  return refresh;
}

std::string sort_time(const Json& item) {
  if (!item.is_object()) return {};
  for (const char* key : {"updatedAt", "capturedAt", "publishedAt", "createdAt"}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) continue;
    std::string_view trimmed = trim_text(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

Json platform_accounts_from_catalog(const std::vector<AccountSummary>& accounts) {
  Json out = Json::object();
  for (const char* platform : {"xiaohongshu", "douyin", "bilibili"}) {
    const AccountSummary* bound = nullptr;
    for (const AccountSummary& entry : accounts) {
      if (entry.platform != platform) continue;
      if (!bound || entry.updated_at >= bound->updated_at) bound = &entry;
    }
    if (!bound) {
      out[platform] = Json{{"bound", false},       {"id", nullptr},     {"platform", platform},
                           {"profileId", nullptr}, {"source", nullptr}, {"username", nullptr}};
    } else {
      out[platform] = Json{{"bound", true},
                           {"id", bound->platform_user_id ? Json(*bound->platform_user_id) : Json(nullptr)},
                           {"platform", bound->platform},
                           {"profileId", bound->id},
                           {"source", "account_profile"},
                           {"username", bound->username}};
    }
  }
  return out;
}

}  // namespace vantor::accounts
