#include "accounts/knowledge_sync.h"

#include <nlohmann/json.hpp>

#include "accounts/catalog.h"
#include "accounts/learning.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "profile_learning/account_files.h"
#include "workspace/json_util.h"

namespace vantor::accounts {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKnowledgePrefix = "knowledge-";

std::set<std::string> note_match_keys(std::string_view note_id, const Json& meta) {
  std::set<std::string> keys;
  push_transcription_candidate(keys, note_id);
  if (note_id.size() >= kKnowledgePrefix.size() && note_id.starts_with(kKnowledgePrefix)) {
    push_transcription_candidate(keys, note_id.substr(kKnowledgePrefix.size()));
  }
  if (meta.is_object()) {
    for (const char* key : {"externalId", "dedupeKey", "sourceUrl", "sourceLink", "videoUrl"}) {
      auto it = meta.find(key);
      if (it != meta.end() && it->is_string()) push_transcription_candidate(keys, it->get_ref<const std::string&>());
    }
  }
  return keys;
}

bool post_matches(const Json& post, const std::set<std::string>& keys) {
  if (!post.is_object() || keys.empty()) return false;
  const auto matches = [&](std::string_view value) {
    value = trim_text(value);
    if (value.empty()) return false;
    return keys.contains(std::string(value)) || keys.contains(helpers::storage_safe_file_stem(value));
  };
  if (matches(post_identifier(post))) return true;
  for (const char* key : {"knowledgeEntryId", "transcriptionSourceNoteId", "url"}) {
    auto it = post.find(key);
    if (it != post.end() && it->is_string() && matches(it->get_ref<const std::string&>())) return true;
  }
  return false;
}

void apply_transcription(Json& post, std::string_view note_id, const std::optional<std::string>& transcript,
                         const std::optional<std::string>& error, const std::string& time) {
  post["requiresTranscript"] = true;
  post["transcriptionSourceNoteId"] = std::string(note_id);
  post["transcriptUpdatedAt"] = time;
  if (transcript) {
    post["transcript"] = *transcript;
    post["transcriptionStatus"] = "completed";
    post["transcriptionError"] = nullptr;
  } else if (error) {
    post["transcriptionStatus"] = "failed";
    post["transcriptionError"] = *error;
  }
}

}  // namespace

void push_transcription_candidate(std::set<std::string>& keys, std::string_view text) {
  text = trim_text(text);
  if (text.empty()) return;
  keys.insert(std::string(text));
  keys.insert(helpers::storage_safe_file_stem(text));
}

Result<Json> sync_knowledge_transcription_to_accounts(AppState& state, std::string_view note_id, const Json& meta,
                                                      const std::optional<std::string>& transcript,
                                                      const std::optional<std::string>& error) {
  const std::set<std::string> keys = note_match_keys(note_id, meta);
  auto root = accounts_root(state);
  if (!root) return fail(root.error());
  std::vector<AccountSummary> accounts;
  {
    auto lock = lock_accounts_root(*root);
    if (auto catalog = load_catalog_for_state(state)) accounts = std::move(catalog->accounts);
  }
  const std::string time = now_iso();

  std::int64_t accounts_updated = 0;
  std::int64_t posts_updated = 0;
  Json refreshed_accounts = Json::array();
  std::vector<AccountSummary> refreshed = accounts;
  for (const AccountSummary& account : accounts) {
    auto dir = account_root(state, account.platform, account.id);
    if (!dir) return fail(dir.error());
    std::int64_t matched = 0;
    for (const fs::path& file : json_files_in_dir(*dir / "posts")) {
      auto seen = workspace::read_json_value(file);
      if (!seen || !post_matches(*seen, keys)) continue;
      // The batch writers change post files under the accounts root lock: the post is
      // read again under it so that a batch landing in between is not undone.
      auto lock = lock_accounts_root(*root);
      auto post = workspace::read_json_value(file);
      if (!post || !post_matches(*post, keys)) continue;
      apply_transcription(*post, note_id, transcript, error, time);
      if (auto written = profile_learning::write_json_replacing(file, *post); !written) return fail(written.error());
      ++matched;
    }
    if (matched == 0) continue;
    posts_updated += matched;
    ++accounts_updated;
    if (transcript) {
      auto refresh = refresh_account_learning_if_ready(state, *dir, refreshed, account.id, time);
      if (!refresh) return fail(refresh.error());
      refreshed_accounts.push_back(Json{
          {"accountId", account.id},
          {"failedVideoTranscriptions", refresh->failed_video_transcriptions},
          {"learningStatus", refresh->status},
          {"pendingVideoTranscriptions", refresh->pending_video_transcriptions},
          {"platform", account.platform},
          {"syncedMemoryCount", refresh->synced_memory_count},
      });
    } else if (auto written = write_account_learning_state(*dir, "transcription_failed", 0, 1, time); !written) {
      return fail(written.error());
    }
  }
  if (!refreshed_accounts.empty()) {
    if (auto saved = save_learning_stamps(state, refreshed); !saved) return fail(saved.error());
  }
  return Json{
      {"accountsUpdated", accounts_updated},
      {"postsUpdated", posts_updated},
      {"refreshedAccounts", std::move(refreshed_accounts)},
      {"success", true},
  };
}

}  // namespace vantor::accounts
