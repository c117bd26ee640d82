#pragma once

// What the account import needs of the account's import state and learning state: the
// platform check of a request, the post count of the import session, the learning
// refresh once every video post has its transcript, the memory-candidate sync and the
// per-platform view of the catalog.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/catalog.h"
#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::accounts {

// The name an account without one is shown and stored under.
inline constexpr const char* kUnnamedAccount = "未命名账号";

struct AccountLearningRefresh {
  std::string status;  // "waiting_transcription", "transcription_failed" or "completed"
  std::int64_t synced_memory_count = 0;
  std::int64_t pending_video_transcriptions = 0;
  std::int64_t failed_video_transcriptions = 0;
};

// No request platform is accepted; else it must normalise to the account's platform.
Result<void> validate_request_platform(const std::optional<std::string>& request_platform,
                                       std::string_view account_platform);

// Sets importedPostCount and updatedAt (and the extra fields) on the target session of
// import-state.json; nothing when the file does not exist. The caller holds the
// accounts root lock.
Result<void> update_import_state_counts(const std::filesystem::path& account_dir,
                                        const std::optional<std::string>& session_id, std::int64_t post_count,
                                        std::string_view time, const std::optional<Json>& extra_fields = std::nullopt);

// The video transcription state of one stored post: none without video, "ready" with a
// transcript, "failed" when its trimmed transcriptionStatus reads "failed" in any case,
// else "pending".
std::optional<std::string_view> video_transcription_state(const Json& post);

// How many stored posts of the account are in the state ("ready", "failed", "pending").
// Files that cannot be read or parsed are skipped; a missing posts folder counts 0.
std::int64_t video_transcription_count(const std::filesystem::path& account_dir, std::string_view state_name);

struct VideoTranscriptionCounts {
  std::int64_t pending = 0;
  std::int64_t failed = 0;
};
// Both counts in one pass over the posts folder. A post is parsed again only when its
// file changed since it was last looked at (inode, size and times), so each batch of a
// long import reads only the posts it wrote.
VideoTranscriptionCounts video_transcription_counts(const std::filesystem::path& account_dir);

// Waits while video posts lack transcripts; otherwise runs the learning, syncs the memory
// candidates and stamps lastLearnedAt / updatedAt on the entry in `accounts` (which the
// caller saves). The account is the hint when it is not blank, else the id of the
// folder's profile.json. Writes learning-state.json. Takes no catalog lock.
Result<AccountLearningRefresh> refresh_account_learning_if_ready(AppState& state,
                                                                 const std::filesystem::path& account_dir,
                                                                 std::vector<AccountSummary>& accounts,
                                                                 std::string_view account_id, std::string_view time);

// Puts the learning stamps (lastLearnedAt, updatedAt) that a refresh set on `refreshed`
// onto the catalog as stored now, under the accounts root lock, and saves it. The list
// was copied before the refresh ran, so the other fields of the stored entries win.
Result<void> save_learning_stamps(AppState& state, const std::vector<AccountSummary>& refreshed);

// Rebuilds the account's learned creator profile.
Result<void> refresh_account_learning_artifacts(const std::filesystem::path& account_dir, AppState& state);

// Adds each memory candidate of the folder's memory-candidates.json that has no live
// memory yet as a long-term memory, marks every carried candidate synced and writes the
// file back. Gives the number of memories added. Runs for one account folder wait for
// each other and for its learning runs, so overlapping runs never add a memory twice.
Result<std::int64_t> sync_account_memory_candidates(AppState& state, const std::filesystem::path& account_dir);

// The only writer of learning-state.json.
Result<void> write_account_learning_state(const std::filesystem::path& account_dir, std::string_view status,
                                          std::int64_t pending, std::int64_t failed, std::string_view time);

// The first non-blank of "updatedAt", "capturedAt", "publishedAt", "createdAt", trimmed.
std::string sort_time(const Json& item);

// {xiaohongshu, douyin, bilibili} each {bound, id, platform, profileId, source, username}
// for the catalog account of that platform with the greatest updatedAt (the later one
// in the catalog on a tie); unbound entries carry nulls.
Json platform_accounts_from_catalog(const std::vector<AccountSummary>& accounts);

}  // namespace vantor::accounts
